// The vault identity and vault files over the in-process secret store, with the age tool as
// the peer that reads and writes the same files.

#include "vault/vault_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/credentials.h"
#include "platform/secret_store.h"
#include "support/fake_secret_store.h"
#include "support/file_faults.h"
#include "support/identity_race.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "vault/vault_identity.h"

namespace tolmare::vault {
namespace {

using files::Step;
using test::read_file;
using test::run;
using test::write_file;
using Bytes = std::vector<std::uint8_t>;

// Runs the encryption and decryption of vault files against an in-process keyring and judges them
// by error texts, files on disk and the store's read and write counters. A fixture test starts
// without an identity; the first encryption or creating load makes one, stores it and caches it,
// and later decryption, chunked reading and the age tool rely on that same key. Tests that hand
// the key to the tool or load it without creating must therefore encrypt first. Keyring faults are
// set on the store, while file faults come from hooks that return an errno to fail a step or 0 to
// let it pass.
constexpr const char* missing_key =
    "de sleutel van de lokale opnamekluis ontbreekt in de sleutelbos van dit apparaat; opnames die al "
    "versleuteld wachtten kunnen niet meer worden ontsleuteld (nieuwe opnames werken wel)";

// The output of mt19937 is fixed by the C++ standard, so a size and seed give the same bytes on
// every run. Each byte is the low eight bits of one draw.
Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

std::string to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Sets a file's last-write time `age` before now (negative: in the future).
void set_age(const fs::path& path, std::chrono::seconds age) {
    // Both the access and the modification time get this moment, split into whole seconds and the
    // remaining nanoseconds. A failed ASSERT here returns only from this helper, so the calling
    // test carries on with the file's old time.
    const auto when = std::chrono::system_clock::now() - age;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A fresh data folder, keyring and identity cache for every test.
class Vault : public ::testing::Test {
protected:
    // Members are initialised in declaration order and destroyed in reverse. The vault path is
    // computed from home, so home must stay above it; being first, home also outlives the store
    // and cache scopes.
    test::TempHome home;
    test::FakeSecretStoreScope store;
    test::MachineIdScope machine{std::string("0123456789abcdef0123456789abcdef")};
    test::FreshVaultScope fresh_vault;
    fs::path vault = home.data_dir() / "vault" / "1712345678901";

    void SetUp() override { fs::create_directories(vault); }

    static platform::SecretAddress address() { return config::credential_entry("vault-identity").value(); }
    // Looks in the fixture's own store, past the identity cache, so it shows what was really
    // written. It does not see a second store scope that a test opens for itself.
    std::optional<std::string> stored() { return store->find(address()); }

    // The identity as a key file for the age tool.
    fs::path key_file() {
        // Needs an identity in the store already: value() throws when none has been written, so a
        // test has to encrypt something before it calls this.
        const fs::path path = home.home() / "key.txt";
        write_file(path, stored().value() + "\n");
        return path;
    }

    // Success is turned into the word "gelukt", so that a table of cases can compare one string
    // whether a file should open or be refused.
    std::string decrypt_error(const fs::path& file) {
        const auto got = decrypt_vault_file(file);
        return got ? std::string("gelukt") : got.error().full();
    }
};

TEST_F(Vault, IdentityIsCreatedOnceByTheFirstEncryptionAndReadBackLater) {
    // Reading never creates.
    EXPECT_EQ(decrypt_error(vault / "mic.wav.age"), missing_key);
    // The failed decryption must leave the store empty. A key made at this point could not open
    // any file that already existed and would hide that the real one is gone.
    EXPECT_EQ(store->size(), 0u);

    ASSERT_TRUE(encrypt_to_vault_file(to_bytes("hallo"), vault / "notes.age").ok());
    const auto text = stored();
    ASSERT_TRUE(text.has_value());
    // The length follows from Bech32: 16 characters for "AGE-SECRET-KEY-1", 52 for the 32 key
    // bytes (256 bits in groups of 5, rounded up) and 6 for the checksum, 74 together.
    EXPECT_EQ(text->size(), 74u);
    EXPECT_TRUE(text->starts_with("AGE-SECRET-KEY-1"));
    EXPECT_EQ(store->writes(), 1);

    // Later calls come from the cache.
    const int reads = store->reads();
    // The read counter was sampled after the first encryption, so neither this encryption, which
    // replaces notes.age, nor the decryption below may add to it.
    ASSERT_TRUE(encrypt_to_vault_file(to_bytes("nog eens"), vault / "notes.age").ok());
    EXPECT_EQ(to_string(decrypt_vault_file(vault / "notes.age").value()), "nog eens");
    EXPECT_EQ(store->reads(), reads);
    EXPECT_EQ(store->writes(), 1);

    // A new process reads the same identity back.
    forget_cached_vault_identity();
    EXPECT_EQ(to_string(decrypt_vault_file(vault / "notes.age").value()), "nog eens");
    // Passing false forbids creation, so a matching text can only come from the stored identity
    // and not from a newly made one.
    EXPECT_EQ(load_or_create_vault_identity(false).value().text(), *text);
    EXPECT_EQ(store->writes(), 1);
}

TEST_F(Vault, IdentityUnderTheOlderAddressIsTakenOver) {
    const auto identity = age::Identity::generate().value();
    const platform::SecretAddress legacy = config::legacy_credential_entry("vault-identity").value();
    store->put(legacy, identity.text());

    EXPECT_EQ(load_or_create_vault_identity(true).value().text(), identity.text());
    EXPECT_EQ(stored(), identity.text());
    // The older entry is copied, not moved: after the takeover the same text is present under both
    // addresses.
    EXPECT_EQ(store->find(legacy), identity.text());
}

TEST_F(Vault, KeyringFailuresAreReportedAndNeverLeadToANewIdentity) {
    // A row sets what the keyring refuses and holds before the call. The flag create is true for
    // the encrypting side and false for the decrypting side, and a keyring that cannot be read
    // gives the same error for both.
    struct Case {
        std::string name;
        std::optional<Error> read_error, write_error;
        std::optional<std::string> stored;
        bool create;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"onbereikbaar bij versleutelen", platform::no_storage_access_error("geen bus"), std::nullopt, std::nullopt, true,
         "vault-identity uit sleutelbos lezen: Couldn't access platform secure storage: geen bus"},
        {"onbereikbaar bij ontsleutelen", platform::no_storage_access_error("geen bus"), std::nullopt, std::nullopt,
         false, "vault-identity uit sleutelbos lezen: Couldn't access platform secure storage: geen bus"},
        {"vergrendeld", platform::platform_failure_error("de sleutelbos is vergrendeld"), std::nullopt, std::nullopt,
         true, "vault-identity uit sleutelbos lezen: Platform secure storage failure: de sleutelbos is vergrendeld"},
        {"opslaan geweigerd", std::nullopt, platform::platform_failure_error("geweigerd"), std::nullopt, true,
         "vault-identity in sleutelbos opslaan: Platform secure storage failure: geweigerd"},
        {"onleesbare sleutel", std::nullopt, std::nullopt, "AGE-SECRET-KEY-1QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L", true,
         "vault-identity parsen: controlesom van de Bech32-tekst klopt niet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_cached_vault_identity();
        // Every row gets an empty store of its own, laid over the fixture's, so an entry or
        // refusal from one row cannot reach the next. The checks go through fresh because stored()
        // would still look in the fixture's store.
        test::FakeSecretStoreScope fresh;
        if (c.stored) fresh->put(address(), *c.stored);
        fresh->refuse_reads(c.read_error);
        fresh->refuse_writes(c.write_error);

        const auto got = load_or_create_vault_identity(c.create);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().full(), c.error);
        // An unreadable key must stay where it is, hence one entry in that row. Overwriting it
        // would make files encrypted to it unreadable for good. The rows without a key must end
        // with an empty store.
        EXPECT_EQ(fresh->size(), c.stored ? 1u : 0u);
        if (!c.stored) {
            EXPECT_EQ(fresh->find(address()), std::nullopt);
        }

        // Nothing was cached: once the keyring answers, the next call reaches it.
        fresh->refuse_reads(std::nullopt);
        fresh->refuse_writes(std::nullopt);
        // The row with the unreadable key is left out: its entry is still in the store and would
        // fail to parse again, even with the refusals lifted.
        if (!c.stored) {
            EXPECT_TRUE(load_or_create_vault_identity(true).ok());
        }
    }
}

TEST_F(Vault, ThreadsThatAskAtOnceShareOneNewIdentity) {
    // Equal texts alone would not be enough, since a second thread could overwrite the entry and
    // everyone read it back afterwards. The single write shows that one thread created the key and
    // the others waited for it or found it.
    const auto texts = test::identities_asked_at_once(8);
    EXPECT_EQ(store->writes(), 1);
    for (const auto& t : texts) EXPECT_EQ(t, stored().value());
}

TEST_F(Vault, FilesAreStandardAgeFilesBothWays) {
    // Three MiB is exactly 48 chunks of 65536 bytes, and the 5 extra bytes force a short 49th
    // chunk, so both full chunks and a partial last one are covered.
    const Bytes track = random_bytes(3 * 1024 * 1024 + 5, 11);
    const fs::path plain = home.data_dir() / "recordings" / "1712345678901" / "mic.wav";
    fs::create_directories(plain.parent_path());
    write_file(plain, to_string(track));

    ASSERT_TRUE(encrypt_file_into_vault(plain, vault / "mic.wav.age").ok());
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_TRUE(read_file(vault / "mic.wav.age").starts_with("age-encryption.org/v1\n-> X25519 "));
    const fs::path out = home.home() / "out.wav";
    ASSERT_EQ(run("/usr/bin/age", {"-d", "-i", key_file().string(), "-o", out.string(), (vault / "mic.wav.age").string()}),
              0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(read_file(out) == to_string(track));
    EXPECT_EQ((fs::status(vault / "mic.wav.age").permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);

    // A file the tool made for our recipient reads here, whole and chunk by chunk.
    const std::string recipient = age::recipient_text(load_or_create_vault_identity(false).value().recipient().value());
    write_file(home.home() / "in", to_string(track));
    ASSERT_EQ(run("/usr/bin/age", {"-r", recipient, "-o", (vault / "system.wav.age").string(), (home.home() / "in").string()}),
              0);
    EXPECT_TRUE(decrypt_vault_file(vault / "system.wav.age").value() == track);
    auto reader = open_vault_file(vault / "system.wav.age");
    ASSERT_TRUE(reader.ok()) << reader.error().full();
    Bytes streamed;
    // The buffer is deliberately no multiple of the 65536-byte chunk, so reads have to continue
    // across chunk borders. For 3145733 bytes that means 31 full reads and a last one of 45733.
    Bytes piece(100000);
    for (;;) {
        auto n = reader.value().read(piece);
        ASSERT_TRUE(n.ok()) << n.error().full();
        streamed.insert(streamed.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n.value()));
        // The loop relies on read() filling the buffer unless the content ends, so a short count
        // means the end. For a length that divides evenly, the last read would return 0.
        if (n.value() < piece.size()) break;
    }
    EXPECT_TRUE(streamed == track);
}

TEST_F(Vault, DamagedForeignAndPassphraseFilesAreRefusedWithTheirTexts) {
    // 70000 bytes give chunk 0 with 65536 and chunk 1 with 4464. Each is sealed with a 16-byte
    // tag, so the sealed data takes up the last 65552 + 4480 = 70032 bytes of the file. The
    // offsets below depend on this.
    ASSERT_TRUE(encrypt_to_vault_file(random_bytes(70000, 3), vault / "good.age").ok());
    const std::string good = read_file(vault / "good.age");
    const std::size_t mac_at = good.find("\n--- ") + 5;
    std::string bad_mac = good;
    // Swapping between A and B keeps the MAC valid base64 of the same length, so the header still
    // parses and the refusal comes from the MAC check itself.
    bad_mac[mac_at] = bad_mac[mac_at] == 'A' ? 'B' : 'A';
    std::string bad_chunk = good;
    // This position lies 32 bytes into the sealed data, which is well inside chunk 0, so the error
    // must name block 0 while the header stays intact.
    bad_chunk[good.size() - 70000] ^= 0x40;

    // A file for another key, and one in the armoured form, made by the tool.
    const fs::path other_key = home.home() / "other.txt";
    ASSERT_EQ(run("/usr/bin/age-keygen", {"-o", other_key.string()}), 0);
    write_file(home.home() / "in", "iets");
    // With -e the tool takes the recipient from the key file given by -i, so this file is well
    // formed but meant for a key that is not in our store.
    ASSERT_EQ(run("/usr/bin/age", {"-e", "-i", other_key.string(), "-o", (vault / "foreign.age").string(),
                                   (home.home() / "in").string()}),
              0);
    // The identity can be loaded without creating it because the encryption at the top of this
    // test already made it.
    const std::string recipient = age::recipient_text(load_or_create_vault_identity(false).value().recipient().value());
    ASSERT_EQ(run("/usr/bin/age", {"-a", "-r", recipient, "-o", (vault / "armoured.age").string(), (home.home() / "in").string()}),
              0);

    struct Case {
        std::string name;
        std::optional<std::string> content;  // none: the file of that name as it is
        std::string error;
    };
    // Dropping one byte damages the tag of chunk 1. Dropping 4464 + 16 bytes removes chunk 1
    // entirely and leaves chunk 0 whole, but that chunk is not sealed as the last one, so the cut
    // is still noticed. The scrypt row has a made-up MAC and still gets the passphrase text, so
    // the recipient type has to be judged before the MAC.
    const std::vector<Case> cases = {
        {"good.age", std::nullopt, "gelukt"},
        {"missing.age", std::nullopt,
         "vault-bestand openen: " + (vault / "missing.age").string() + ": No such file or directory (os error 2)"},
        {"mac.age", bad_mac, "ontsleutelen (verkeerde sleutel?): de MAC van de kop klopt niet"},
        {"chunk.age", bad_chunk, "ontsleutelde data lezen: blok 0 is beschadigd"},
        {"truncated.age", good.substr(0, good.size() - 1), "ontsleutelde data lezen: blok 1 is beschadigd of afgekapt"},
        {"cut.age", good.substr(0, good.size() - (70000 - 65536) - 16),
         "ontsleutelde data lezen: bestand is afgekapt: het laatste blok ontbreekt"},
        {"foreign.age", std::nullopt, "ontsleutelen (verkeerde sleutel?): geen ontvanger in de kop past bij deze sleutel"},
        {"armoured.age", std::nullopt,
         "age-decryptor openen: bestand is ASCII-armoured; alleen de binaire vorm wordt gelezen"},
        {"plain.age", "RIFF....WAVE", "age-decryptor openen: geen age-bestand van versie 1"},
        {"scrypt.age",
         "age-encryption.org/v1\n-> scrypt c2FsdHNhbHRzYWx0c2FsdA 18\n" + std::string(43, 'A') + "\n--- " +
             std::string(43, 'A') + "\n" + std::string(48, 'x'),
         "onverwacht passphrase-versleuteld vault-bestand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content) write_file(vault / c.name, *c.content);
        EXPECT_EQ(decrypt_error(vault / c.name), c.error);
    }
}

TEST_F(Vault, StaleTemporariesOfTheSameTargetAreCleanedUp) {
    using std::chrono::hours;
    using std::chrono::minutes;
    struct Case {
        std::string name;
        std::chrono::seconds age;
        bool kept;
    };
    // The plain .tmp name goes even after a minute. A name with two numbers may belong to an
    // encryption that is still running, so it stays at ten minutes and goes at two hours. A time
    // in the future does not count as old, and another target's temporary is left alone whatever
    // its age.
    const std::vector<Case> cases = {
        {"mic.wav.age.tmp", minutes(1), false},
        {"mic.wav.age.99-3.tmp", minutes(10), true},
        {"mic.wav.age.98-1.tmp", hours(2), false},
        {"mic.wav.age.97-1.tmp", -hours(2), true},  // written in the future
        {"mic.wav.age.bak", hours(2), true},
        {"system.wav.age.1-1.tmp", hours(2), true},
        {"mic.wav.age", hours(2), false},  // the target itself is replaced
    };
    // All files are in place before the one encryption below, so a single cleanup has to tell them
    // apart.
    for (const auto& c : cases) {
        write_file(vault / c.name, "oud");
        set_age(vault / c.name, c.age);
    }
    ASSERT_TRUE(encrypt_to_vault_file(to_bytes("nieuw"), vault / "mic.wav.age").ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target is marked as not kept because its old content goes, yet the name must exist
        // again afterwards. The decryption below shows that it holds the new content.
        EXPECT_EQ(fs::exists(vault / c.name), c.kept || c.name == "mic.wav.age");
    }
    EXPECT_EQ(to_string(decrypt_vault_file(vault / "mic.wav.age").value()), "nieuw");
}

TEST(VaultTemporary, NamesItsTargetOnlyInTheEncryptionsOwnForm) {
    // The accepted form is a non-empty target, a dot, digits, a hyphen, digits and .tmp at the
    // very end. Only the last such group is cut off, so "a.b.12-345.tmp" gives "a.b" with its
    // inner dot intact. A missing number, a letter among the digits or a third number makes the
    // name no temporary of ours.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"mic.wav.age.4711-0.tmp", "mic.wav.age"},
        {"a.b.12-345.tmp", "a.b"},
        {"mic.wav.age.tmp", std::nullopt},
        {"mic.wav.age.4711.tmp", std::nullopt},
        {"mic.wav.age.-0.tmp", std::nullopt},
        {"mic.wav.age.4711-.tmp", std::nullopt},
        {"mic.wav.age.47a1-0.tmp", std::nullopt},
        {"mic.wav.age.4711-0-1.tmp", std::nullopt},
        {".4711-0.tmp", std::nullopt},
        {"mic.wav.age.4711-0.tmp.bak", std::nullopt},
        {"mic.wav.age", std::nullopt},
    };
    for (const auto& [name, target] : cases) EXPECT_EQ(encryption_target(name), target) << name;
}

TEST_F(Vault, ConcurrentEncryptionsUseTemporaryNamesOfTheirOwn) {
    // The hook runs on both encrypting threads, so the list needs a lock while they work. It is
    // read without one only after both joins.
    std::mutex mutex;
    std::vector<std::string> names;
    const auto hooks = test::quiet_hooks([&](Step step, const fs::path& path) {
        if (step == Step::open && path.extension() == ".tmp") {
            std::lock_guard lock(mutex);
            names.push_back(path.filename().string());
        }
        return 0;
    });
    // With the identity made beforehand, the two threads compete only over the file and not over
    // creating the key.
    ASSERT_TRUE(load_or_create_vault_identity(true).ok());
    std::thread a([&] { EXPECT_TRUE(encrypt_to_vault_file(random_bytes(200000, 1), vault / "a.age", hooks).ok()); });
    std::thread b([&] { EXPECT_TRUE(encrypt_to_vault_file(random_bytes(200000, 2), vault / "a.age", hooks).ok()); });
    a.join();
    b.join();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    // The process id is the first number in the name, so two threads of one process share this
    // prefix and only the part after the hyphen can keep them apart.
    const std::string prefix = "a.age." + std::to_string(::getpid()) + "-";
    for (const auto& n : names) {
        EXPECT_TRUE(n.starts_with(prefix)) << n;
        EXPECT_EQ(encryption_target(n), "a.age") << n;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(vault)) left.push_back(e.path().filename().string());
    // Both encryptions rename onto the same target, so one file remains. Which of the two contents
    // wins is left open.
    EXPECT_EQ(left, std::vector<std::string>{"a.age"});
}

TEST_F(Vault, FailedEncryptionLeavesTheTargetUntouchedAndNoTemporary) {
    ASSERT_TRUE(encrypt_to_vault_file(to_bytes("oud"), vault / "t.age").ok());
    const std::string before = read_file(vault / "t.age");
    const std::size_t small = 100;
    const std::size_t large = 9 * 1024 * 1024;  // more than one batch of sealed chunks
    struct Case {
        Step step;
        int nth;  // the nth call of that step on the temporary file (on the target for rename)
        std::size_t size;
        std::string error;  // "{tmp}" stands for the temporary file, "{target}" for the target
    };
    // Write 1 is the header. For small content write 2 is the final chunk, made while finishing;
    // for large content it is a batch written while data is still coming in. That is why the same
    // step and count give two different texts depending on the size.
    const std::vector<Case> cases = {
        {Step::open, 1, small, "vault-bestand maken: {tmp}: No space left on device (os error 28)"},
        {Step::write, 1, small, "age-writer openen: No space left on device (os error 28)"},
        {Step::write, 2, large, "versleutelde data schrijven: No space left on device (os error 28)"},
        {Step::write, 2, small, "age-writer afronden: No space left on device (os error 28)"},
        {Step::sync, 1, small, "vault-bestand naar schijf: No space left on device (os error 28)"},
        {Step::rename, 1, small, "vault-bestand plaatsen: {target}: No space left on device (os error 28)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.step) << " #" << c.nth << " " << c.size);
        std::map<Step, int> calls;
        // The temporary name contains a number that is not known in advance, so the hook records
        // the path it sees for use in the expected text and in the check that the file is gone.
        fs::path tmp;
        const auto hooks = test::quiet_hooks([&](Step step, const fs::path& path) {
            if (path.extension() != ".tmp") return 0;
            tmp = path;
            // The count is kept per step and goes up before the comparison. For write number 2,
            // the first write counts 1 and passes, the second counts 2 and gets ENOSPC, and a
            // second call of any other step passes because the step differs.
            return ++calls[step] == c.nth && step == c.step ? ENOSPC : 0;
        });
        const auto got = encrypt_to_vault_file(random_bytes(c.size, 5), vault / "t.age", hooks);
        ASSERT_FALSE(got.ok());
        std::string expected = c.error;
        if (const auto at = expected.find("{tmp}"); at != std::string::npos) expected.replace(at, 5, tmp.string());
        if (const auto at = expected.find("{target}"); at != std::string::npos)
            expected.replace(at, 8, (vault / "t.age").string());
        EXPECT_EQ(got.error().full(), expected);
        // The old content must survive byte for byte, since every row starts from the same target
        // that was encrypted once before the loop.
        EXPECT_EQ(read_file(vault / "t.age"), before);
        EXPECT_FALSE(fs::exists(tmp));
    }
}

TEST_F(Vault, EncryptingAFileDeletesTheSourceOnlyOnceTheTargetIsInPlace) {
    const fs::path plain_dir = home.data_dir() / "recordings" / "1712345678901";
    fs::create_directories(plain_dir);
    const fs::path source = plain_dir / "mic.wav";
    const fs::path target = vault / "mic.wav.age";

    // No source: nothing is made.
    auto missing = encrypt_file_into_vault(source, target);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().full(), "bron lezen: " + source.string() + ": No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(target));

    // The keyring refuses: the source stays.
    write_file(source, "geluid");
    // The refusal only has an effect while no identity is cached, so this part has to come before
    // the first successful encryption in the test.
    store->refuse_reads(platform::no_storage_access_error("geen bus"));
    auto refused = encrypt_file_into_vault(source, target);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(), "vault-identity uit sleutelbos lezen: Couldn't access platform secure storage: geen bus");
    EXPECT_TRUE(fs::exists(source));
    EXPECT_FALSE(fs::exists(target));
    store->refuse_reads(std::nullopt);

    // The source cannot be deleted: both stay.
    const auto held = test::quiet_hooks([&](Step step, const fs::path& path) { return step == Step::unlink && path == source ? EBUSY : 0; });
    // Deleting is the last step, so this failure is reported although the target is already
    // complete and readable. A caller cannot conclude from the error that nothing was made.
    auto kept = encrypt_file_into_vault(source, target, held);
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error().full(), "platte bron wissen: " + source.string() + ": Device or resource busy (os error 16)");
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(to_string(decrypt_vault_file(target).value()), "geluid");

    // Trying again after the failed delete simply encrypts once more over the target that was left
    // behind and then removes the source, so the half-done state needs no cleaning up first.
    ASSERT_TRUE(encrypt_file_into_vault(source, target).ok());
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(to_string(decrypt_vault_file(target).value()), "geluid");
}

TEST_F(Vault, FileSizeAnnouncesThePlainLength) {
    // The sizes lie around the chunk borders because the plain length is what remains after
    // subtracting 16 tag bytes per chunk. For 65537 the sealed data is 65552 + 17 = 65569 bytes,
    // less 32 gives 65537. Exactly 65536 is one chunk with no empty one after it, and empty
    // content is a single chunk of only a tag.
    for (const std::size_t size : {0, 1, 65535, 65536, 65537, 3 * 65536, 3 * 65536 + 17}) {
        SCOPED_TRACE(size);
        const fs::path file = vault / "mic.wav.age";
        ASSERT_TRUE(encrypt_to_vault_file(random_bytes(size, 5), file));
        auto reader = open_vault_file(file);
        ASSERT_TRUE(reader);
        const auto plain = reader.value().plain_size();
        ASSERT_TRUE(plain) << plain.error().full();
        EXPECT_EQ(plain.value(), size);
    }
    // A last chunk shorter than its tag is no chunk at all.
    const fs::path file = vault / "mic.wav.age";
    ASSERT_TRUE(encrypt_to_vault_file(random_bytes(65537, 6), file));
    // The last chunk holds 1 byte plus its 16-byte tag. Cutting 12 of those 17 leaves 5, fewer
    // than a tag. The header is untouched, so opening still succeeds and only the size request
    // fails.
    fs::resize_file(file, fs::file_size(file) - 12);
    auto reader = open_vault_file(file);
    ASSERT_TRUE(reader);
    const auto plain = reader.value().plain_size();
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().full(), "ontsleutelde data lezen: de lengte van het bestand past niet bij zijn inhoud");
}

}  // namespace
}  // namespace tolmare::vault
