// The age format against the reference `age` tool in both directions, and the refusals of
// malformed keys, headers and payloads. Some files are put together here from the primitives,
// so that payload shapes the tool never writes can be checked too.

#include "vault/age/age.h"
#include "vault/age/base64.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/random.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace tolmare::vault::age {
namespace {

namespace crypto = platform::crypto;
namespace fs = std::filesystem;
using test::read_file;
using test::run;
using test::write_file;
using Bytes = std::vector<std::uint8_t>;

// The seed fixes the result, so a failing size gives the same bytes on the next run. Callers vary
// the seed, often with the size, so that different cases do not share a plaintext. Test data, not
// key material.
Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Runs a program to its end; answers its exit code.
std::string run_output(const std::string& program, const std::vector<std::string>& args) {
    // What comes back is the program's output, its lines joined with nothing added between them,
    // so a one-line answer can be compared directly with a recipient's text. A non-zero exit marks
    // the test as failed, but the output is still returned.
    test::Process p(program, args);
    p.close_stdin();
    std::string out;
    for (const auto& line : p.read_lines()) out += line;
    EXPECT_EQ(p.wait(), 0);
    return out;
}

Identity new_identity() { return Identity::generate().value(); }

// Gathers what the sink receives in `out`, which is declared before the encryptor and so outlives
// it. A `piece` of 0 hands the plaintext over in one write. An empty plaintext skips the loop
// altogether, so its file comes from begin() and finish() alone.
Bytes encrypt(const Bytes& plain, const Bytes32& recipient, std::size_t piece = 0) {
    Bytes out;
    auto enc = Encryptor::begin(recipient, [&](std::span<const std::uint8_t> b) {
        out.insert(out.end(), b.begin(), b.end());
        return Status{};
    });
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(enc.ok()) << enc.error().full();
    // Handed over in pieces of `piece` bytes, so chunk edges fall inside writes too.
    std::span<const std::uint8_t> rest(plain);
    while (!rest.empty()) {
        // The last piece may be shorter. With 65537 bytes and a piece of 1000 there are 65 writes
        // of 1000 and one of 537, and the chunk edge at 65536 falls inside that last write.
        const std::size_t n = piece == 0 ? rest.size() : std::min(piece, rest.size());
        EXPECT_TRUE(enc.value().write(rest.first(n)).ok());
        rest = rest.subspan(n);
    }
    EXPECT_TRUE(enc.value().finish().ok());
    return out;
}

// Holds a reference to `data`, not a copy, so the bytes must outlive the reader and any decryptor
// using it. Reads are answered like a file's: short near the end, zero at or past it. With 100
// bytes of data, a request for 16 at offset 90 gets 10.
ReadAt memory_file(const Bytes& data) {
    return [&data](std::span<std::uint8_t> out, std::uint64_t offset) -> Result<std::size_t> {
        // Must come before the subtraction below, which is unsigned and would wrap to a huge count
        // for an offset past the end.
        if (offset >= data.size()) return std::size_t{0};
        const std::size_t n = std::min<std::size_t>(out.size(), data.size() - static_cast<std::size_t>(offset));
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    };
}

// Which step refused the file.
enum class Failed { none, open, unlock, read };

// `error` is set on a refusal, and `plain` holds bytes when nothing failed. Chunks read before a
// failure are dropped, so a test that counts them has to drive the decryptor itself.
struct Outcome {
    Failed failed = Failed::none;
    std::string error;
    Bytes plain;
};

// Takes the three steps in their required order, open, unlock, read, and reports the first that
// refuses. The tests rely on that distinction: a malformed header has to stop at open, a wrong key
// or MAC at unlock, and a bad payload at read.
Outcome decrypt(const Bytes& file, const Identity& id) {
    Outcome o;
    auto dec = Decryptor::open(memory_file(file), file.size());
    if (!dec) return {Failed::open, dec.error().full(), {}};
    if (auto st = dec.value().unlock(id); !st) return {Failed::unlock, st.error().full(), {}};
    for (;;) {
        auto chunk = dec.value().read_chunk();
        if (!chunk) return {Failed::read, chunk.error().full(), {}};
        // An empty chunk is the end mark, not an error. A file with an empty plaintext gives it on
        // the first call and leaves `plain` empty.
        if (chunk.value().empty()) break;
        o.plain.insert(o.plain.end(), chunk.value().begin(), chunk.value().end());
    }
    return o;
}

// An age file built here from the primitives: any stanzas before one X25519 stanza for
// `recipient`, and the payload as the given chunks with their last flags.
struct Chunk {
    Bytes plain;
    bool last;
};

// Extra stanzas are copied in as they stand, so they must bring their own "-> " and line ends. The
// MAC is computed over the result, malformed or not, so a refusal of such a file comes from its
// shape and not from a broken MAC. Nothing checks that the chunk sizes or last flags make sense,
// which is what lets tests build impossible payloads.
Bytes handmade(const Bytes32& recipient, const std::vector<std::string>& extra_stanzas, const std::vector<Chunk>& chunks) {
    Bytes32 eph{};
    std::array<std::uint8_t, 16> file_key{};
    std::array<std::uint8_t, 16> nonce{};
    EXPECT_TRUE(platform::fill_random(eph).ok());
    EXPECT_TRUE(platform::fill_random(file_key).ok());
    EXPECT_TRUE(platform::fill_random(nonce).ok());
    const Bytes32 share = crypto::x25519_public(eph).value();
    const Bytes32 shared = crypto::x25519(eph, recipient).value();
    // The order counts: the ephemeral share first, then the recipient. Swapped, the derived wrap
    // key would differ and the reader could not open the stanza.
    Bytes salt(share.begin(), share.end());
    salt.insert(salt.end(), recipient.begin(), recipient.end());
    Bytes32 wrap_key{};
    EXPECT_TRUE(crypto::hkdf_sha256(shared, salt, "age-encryption.org/v1/X25519", wrap_key).ok());
    // 16 bytes of file key and a 16-byte tag, which is 43 characters in unpadded base64.
    std::array<std::uint8_t, 32> wrapped{};
    // A fixed nonce does not repeat under one key here, since the wrap key comes from a fresh
    // ephemeral key and seals this one message.
    const std::array<std::uint8_t, 12> zero{};
    EXPECT_TRUE(crypto::Aead::create(wrap_key).value().seal(zero, file_key, wrapped.data()).ok());

    std::string header = "age-encryption.org/v1\n";
    for (const auto& s : extra_stanzas) header += s;
    // The MAC covers the header up to and including "---", without the space after it. That is why
    // the string stops here and the space, the MAC and the line end are added once the MAC is
    // known.
    header += "-> X25519 " + base64_encode(share) + "\n" + base64_encode(wrapped) + "\n---";
    Bytes32 mac_key{};
    EXPECT_TRUE(crypto::hkdf_sha256(file_key, {}, "header", mac_key).ok());
    const auto mac = crypto::hmac_sha256(mac_key, to_bytes(header)).value();
    header += " " + base64_encode(mac) + "\n";

    Bytes out = to_bytes(header);
    // The 16-byte payload nonce follows the header's last line end directly. It is the salt of the
    // payload key, so changing it later makes the first chunk fail to open.
    out.insert(out.end(), nonce.begin(), nonce.end());
    Bytes32 payload_key{};
    EXPECT_TRUE(crypto::hkdf_sha256(file_key, nonce, "payload", payload_key).ok());
    auto aead = crypto::Aead::create(payload_key).value();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // The chunk nonce is an 11-byte big-endian counter and one byte for the last flag. Chunk
        // 300 is 0x012C, so n[9] is 0x01 and n[10] is 0x2C. Two counter bytes are filled in,
        // enough for 65536 chunks.
        std::array<std::uint8_t, 12> n{};
        n[10] = static_cast<std::uint8_t>(i);
        n[9] = static_cast<std::uint8_t>(i >> 8);
        n[11] = chunks[i].last ? 1 : 0;
        // The sealed chunk is 16 bytes longer than its plaintext, for the tag. An empty chunk
        // still takes up 16 bytes.
        Bytes sealed(chunks[i].plain.size() + 16);
        EXPECT_TRUE(aead.seal(n, chunks[i].plain, sealed.data()).ok());
        out.insert(out.end(), sealed.begin(), sealed.end());
    }
    return out;
}

// Gives each test a fresh home directory and key pair. The members initialise one another in the
// order they are declared: `dir` needs `home`, `recipient` needs `id`, and `key_file` needs `dir`,
// so they cannot be reordered freely.
class AgeTool : public ::testing::Test {
protected:
    test::TempHome home;
    fs::path dir = home.home();
    Identity id = new_identity();
    Bytes32 recipient = id.recipient().value();
    fs::path key_file = dir / "key.txt";

    void SetUp() override {
        // The identity goes into a file because the tool takes it by path with -i. The line
        // starting with # is a comment to the tool.
        std::string text = id.text();
        write_file(key_file, "# test key\n" + text + "\n");
        wipe(text);
    }
    // The tool decrypts our `file` back to `plain`.
    void expect_the_tool_reads(const Bytes& file, const Bytes& plain) {
        write_file(dir / "ours.age", to_string(file));
        std::error_code ec;
        // An output left by the previous size must go first, or it could be taken for the result
        // of this run. The error code form keeps remove() from throwing.
        fs::remove(dir / "out", ec);
        ASSERT_EQ(run("/usr/bin/age", {"-d", "-i", key_file.string(), "-o", (dir / "out").string(),
                                       (dir / "ours.age").string()}),
                  0);
        // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(read_file(dir / "out") == to_string(plain));
    }
};

TEST_F(AgeTool, IdentityTextMatchesTheToolBothWays) {
    const std::string text = id.text();
    // 16 characters of prefix, 52 for the 32 key bytes at 5 bits each (256 / 5, rounded up) and 6
    // of checksum make 74. A recipient has the 4-character prefix "age1" instead, which makes 62.
    EXPECT_EQ(text.size(), 74u);
    EXPECT_TRUE(text.starts_with("AGE-SECRET-KEY-1"));
    EXPECT_EQ(text, [&] {
        std::string upper = text;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        return upper;
    }());
    const std::string ours = recipient_text(recipient);
    EXPECT_EQ(ours.size(), 62u);
    EXPECT_EQ(run_output("/usr/bin/age-keygen", {"-y", key_file.string()}), ours);
    EXPECT_EQ(parse_recipient(ours).value(), recipient);

    // A key made by the tool parses here, in upper and lower case, to the tool's recipient.
    const fs::path tool_key = dir / "tool-key.txt";
    ASSERT_EQ(run("/usr/bin/age-keygen", {"-o", tool_key.string()}), 0);
    std::string tool_text;
    // The tool's key file has comment lines beside the key, so the key is picked out by its
    // prefix.
    std::ifstream in(tool_key);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("AGE-SECRET-KEY-")) tool_text = line;
    const std::string tool_recipient = run_output("/usr/bin/age-keygen", {"-y", tool_key.string()});
    std::string lower = tool_text;
    // Bech32 allows text wholly in upper or wholly in lower case. Both forms must give the same
    // key, and text() must write it back in upper case whichever form was parsed.
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (const auto& form : {tool_text, lower}) {
        auto parsed = Identity::parse(form);
        ASSERT_TRUE(parsed.ok()) << parsed.error().full();
        EXPECT_EQ(recipient_text(parsed.value().recipient().value()), tool_recipient);
        EXPECT_EQ(parsed.value().text(), tool_text);
    }
}

TEST(AgeIdentity, RefusesMalformedTextWithoutQuotingIt) {
    const Identity id = new_identity();
    const std::string good = id.text();
    std::string mixed = good;
    // Starts after the 16-character prefix and passes over digits, which have no case: lowering
    // one would leave the text valid. One lowered letter gives the mixed case that Bech32 forbids.
    const std::size_t letter = mixed.find_first_not_of("0123456789", 16);
    mixed[letter] = static_cast<char>(::tolower(mixed[letter]));
    std::string bad_sum = good;
    // Q and P are both in the alphabet, so it is the checksum that must catch the change. Picking
    // P when the character is already Q makes sure that the text really differs.
    bad_sum[40] = bad_sum[40] == 'Q' ? 'P' : 'Q';
    std::string bad_char = good;
    bad_char[30] = 'B';  // not in the Bech32 alphabet
    // Beyond the four prepared above: one character short, one too many, a leading space, a public
    // recipient in place of an identity, a prefix without data, and a foreign prefix on our data.
    // The Bech32 checksum covers the prefix too, so the last cannot match.
    const std::vector<std::string> cases = {
        "",
        mixed,
        bad_sum,
        bad_char,
        good.substr(0, 73),
        good + "Q",
        " " + good,
        recipient_text(id.recipient().value()),
        "AGE-SECRET-KEY-1",
        "AGE-PLUGIN-FOO-1" + good.substr(16),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        const auto parsed = Identity::parse(text);
        ASSERT_FALSE(parsed.ok());
        // Searched below for nine windows of six characters, starting at 16, 22 and so on up to
        // 64. The first 16 characters are left out, since the prefix is the same for every key and
        // a message may name it.
        const std::string message = parsed.error().full();
        EXPECT_FALSE(message.empty());
        // No run of the key's data characters may appear in the message.
        for (std::size_t at = 16; at + 6 <= good.size(); at += 6)
            EXPECT_EQ(message.find(good.substr(at, 6)), std::string::npos);
    }
}

TEST(AgeBase64, DecodesOnlyCanonicalUnpaddedText) {
    // nullopt means that the decoder must refuse the text.
    struct Case {
        std::string text;
        std::optional<Bytes> expected;
    };
    // Two characters carry 12 bits, of which 8 make a byte and 4 are left over. "AQ" is 000000
    // 010000: byte 1 and four zero bits. "AB" is 000000 000001: byte 0 and a leftover 0001,
    // refused because "AA" already stands for that byte. Three characters leave 2 bits over, and a
    // single one cannot fill a byte.
    const std::vector<Case> cases = {
        {"", Bytes{}},
        {"AA", Bytes{0}},
        {"AQ", Bytes{1}},
        {"AB", std::nullopt},  // bits left over that are not zero
        {"AAA", Bytes{0, 0}},
        {"AAE", Bytes{0, 1}},
        {"AAB", std::nullopt},
        {"AAAA", Bytes{0, 0, 0}},
        {"/+/+", Bytes{0xff, 0xef, 0xfe}},
        {"A", std::nullopt},
        {"AA==", std::nullopt},
        {"AA\n", std::nullopt},
        {"A-_A", std::nullopt},  // the URL alphabet is not ours
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_decode(c.text), c.expected);
        // Accepted texts must also come back unchanged from the encoder, which shows that each is
        // the one spelling of its bytes.
        if (c.expected) {
            EXPECT_EQ(base64_encode(*c.expected), c.text);
        }
    }
}

// Sizes around the 64 KiB chunk edge, and one of several megabytes.
const std::vector<std::size_t> interop_sizes = {0, 1, chunk_size - 1, chunk_size, chunk_size + 1, 3 * chunk_size,
                                                5 * 1024 * 1024 + 7};

TEST_F(AgeTool, OurFilesDecryptWithTheTool) {
    for (const std::size_t size : interop_sizes) {
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1000}}) {
            SCOPED_TRACE(testing::Message() << size << " bytes in pieces of " << piece);
            // The largest size is written in one go only; pieces are tried up to 3 chunks, which
            // already puts edges inside writes.
            if (piece != 0 && size > 4 * chunk_size) continue;
            const Bytes plain = random_bytes(size, static_cast<unsigned>(size));
            const Bytes file = encrypt(plain, recipient, piece);
            ASSERT_TRUE(to_string(file).starts_with("age-encryption.org/v1\n-> X25519 "));
            expect_the_tool_reads(file, plain);
        }
    }
}

// Encrypts the file at `path` with write_file; `sink` gets the bytes.
Status encrypt_file(const fs::path& path, const Bytes32& recipient, const Sink& sink) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto enc = Encryptor::begin(recipient, sink);
    // The header goes to the sink during begin(), so a sink that fails on its first call ends
    // here, before the file is read.
    if (!enc) return std::move(enc).error();
    auto st = enc.value().write_file(fd);
    // finish() is called only after a complete write_file(), so the first error is the one
    // returned and no closing chunk follows a failed write.
    if (st) st = enc.value().finish();
    ::close(fd);
    return st;
}

TEST_F(AgeTool, FilesEncryptedFromDiskDecryptWithTheTool) {
    // Chunk edges, and enough chunks to go round the ring of batch slots more than once.
    std::vector<std::size_t> sizes = interop_sizes;
    // A multiple of the chunk size, so the last chunk is a full one.
    sizes.push_back(100 * chunk_size);
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const Bytes plain = random_bytes(size, static_cast<unsigned>(size) + 2);
        write_file(dir / "plain", to_string(plain));
        Bytes file;
        ASSERT_TRUE(encrypt_file(dir / "plain", recipient, [&](std::span<const std::uint8_t> b) {
                        file.insert(file.end(), b.begin(), b.end());
                        return Status{};
                    }).ok());
        // The same payload shape as a stream in one write: same length, and it reads back here.
        EXPECT_EQ(file.size(), encrypt(plain, recipient).size());
        EXPECT_TRUE(decrypt(file, id).plain == plain);
        expect_the_tool_reads(file, plain);
    }
}

TEST_F(AgeTool, AFileThatCannotBeReadOrASinkThatFailsEndsTheEncryptionWithItsOwnError) {
    // Long enough for several sink calls after the header, which the failures on the second and
    // third call below need.
    const Bytes plain = random_bytes(40 * chunk_size + 3, 9);
    write_file(dir / "plain", to_string(plain));
    // A descriptor that cannot be read: the reading's error, marked as the source's.
    const int fd = ::open((dir / "plain").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // This sink accepts everything, so the error that follows can only come from the descriptor.
    auto enc = Encryptor::begin(recipient, [](std::span<const std::uint8_t>) { return Status{}; });
    ASSERT_TRUE(enc.ok());
    const auto unread = enc.value().write_file(fd);
    ::close(fd);
    ASSERT_FALSE(unread.ok());
    // The type tells a caller which side broke: SourceFailed for the file being read, absent when
    // the sink refused, as checked further down.
    EXPECT_TRUE(unread.error().is<SourceFailed>());
    EXPECT_EQ(unread.error().full(), "Bad file descriptor (os error 9)");

    // The sink fails on the header, on the first chunks and on the next: that error, not the
    // source's, and nothing handed over after it.
    for (const int failing : {1, 2, 3}) {
        SCOPED_TRACE(failing);
        int calls = 0, after = 0;
        const auto got = encrypt_file(dir / "plain", recipient, [&](std::span<const std::uint8_t>) -> Status {
            // Counted before the tests on it, so the failing call itself is not "after". With
            // `failing` at 2, the second call returns the error and a third would raise `after` to
            // 1.
            ++calls;
            if (calls > failing) ++after;
            if (calls == failing) return Error("schijf vol");
            return {};
        });
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().full(), "schijf vol");
        EXPECT_FALSE(got.error().is<SourceFailed>());
        EXPECT_EQ(after, 0);
    }
}

TEST_F(AgeTool, ToolFilesDecryptHere) {
    const std::string r = recipient_text(recipient);
    for (const std::size_t size : interop_sizes) {
        SCOPED_TRACE(size);
        const Bytes plain = random_bytes(size, static_cast<unsigned>(size) + 1);
        write_file(dir / "in", to_string(plain));
        std::error_code ec;
        fs::remove(dir / "tool.age", ec);
        ASSERT_EQ(run("/usr/bin/age", {"-r", r, "-o", (dir / "tool.age").string(), (dir / "in").string()}), 0);
        const Outcome got = decrypt(to_bytes(read_file(dir / "tool.age")), id);
        ASSERT_EQ(got.failed, Failed::none) << got.error;
        EXPECT_TRUE(got.plain == plain);
    }

    // Several recipients: the stanza for our key need not be the first.
    const Identity other = new_identity();
    write_file(dir / "in", "voor twee ontvangers");
    // The other recipient is named first, to put a stanza that our key cannot open ahead of ours.
    // Unlocking has to go on past it instead of giving up.
    ASSERT_EQ(run("/usr/bin/age", {"-r", recipient_text(other.recipient().value()), "-r", r, "-o",
                                   (dir / "two.age").string(), (dir / "in").string()}),
              0);
    const Outcome got = decrypt(to_bytes(read_file(dir / "two.age")), id);
    ASSERT_EQ(got.failed, Failed::none) << got.error;
    EXPECT_EQ(to_string(got.plain), "voor twee ontvangers");

    // The armoured form is not ours to read.
    ASSERT_EQ(run("/usr/bin/age", {"-a", "-r", r, "-o", (dir / "armoured.age").string(), (dir / "in").string()}), 0);
    // Refused at open already, because the armoured text does not begin with the version line.
    EXPECT_EQ(decrypt(to_bytes(read_file(dir / "armoured.age")), id).failed, Failed::open);
}

TEST(AgeHeader, SkipsUnknownStanzasAndRefusesMalformedHeaders) {
    const Identity id = new_identity();
    const Bytes32 r = id.recipient().value();
    // One full body line. A stanza's body ends at its first line shorter than 64 characters, so a
    // body of exactly 64 needs an empty line after it, as the "leeg" stanza below has.
    const std::string body64(64, 'A');
    const Bytes one = {7};
    const std::vector<Chunk> payload = {{one, true}};

    // Unknown stanza types, with bodies of one full line and more, are skipped.
    const Outcome skipped = decrypt(
        handmade(r, {"-> ssh-ed25519 abc\n" + body64 + "\nAAAA\n", "-> x-nieuw a b c\n\n", "-> leeg\n" + body64 + "\n\n"},
                 payload),
        id);
    ASSERT_EQ(skipped.failed, Failed::none) << skipped.error;
    EXPECT_EQ(skipped.plain, one);

    const Bytes good = handmade(r, {}, payload);
    const std::string text = to_string(good);
    // Moves past the five characters of the line end, the dashes and the space, to the first
    // character of the MAC.
    const std::size_t mac_at = text.find("\n--- ") + 5;
    std::string bad_mac = text;
    // The first character carries six bits of real data, so the text stays canonical base64 and
    // the header still parses. The last of the 43 characters has two spare bits, and changing that
    // one could fail as bad base64 instead.
    bad_mac[mac_at] = bad_mac[mac_at] == 'A' ? 'B' : 'A';

    struct Case {
        std::string name;
        std::string file;
        Failed failed;
    };
    // substr(22) drops the version line with its line end. Damage to the shape is refused at open,
    // without a key. The wrong MAC gets as far as unlock, because the MAC key is derived from the
    // file key, which is not known before a stanza has been opened.
    const std::vector<Case> cases = {
        {"leeg", "", Failed::open},
        {"andere versie", "age-encryption.org/v2\n" + text.substr(22), Failed::open},
        {"armoured", "-----BEGIN AGE ENCRYPTED FILE-----\nYWdl\n-----END AGE ENCRYPTED FILE-----\n", Failed::open},
        {"geen ontvangers", "age-encryption.org/v1\n--- " + text.substr(mac_at), Failed::open},
        {"geen MAC-regel", "age-encryption.org/v1\n-> X25519 AAAA\nAAAA\n", Failed::open},
        {"te lange stanza-regel", to_string(handmade(r, {"-> x\n" + body64 + "A\n\n"}, payload)), Failed::open},
        {"niet-canonieke inhoud", to_string(handmade(r, {"-> x\nAB\n"}, payload)), Failed::open},
        {"lege stanza-soort", to_string(handmade(r, {"-> \n\n"}, payload)), Failed::open},
        {"dubbele spatie", to_string(handmade(r, {"-> x  y\n\n"}, payload)), Failed::open},
        {"X25519 met extra argument", to_string(handmade(r, {"-> X25519 AAAA b\nAAAA\n"}, payload)), Failed::open},
        {"scrypt naast X25519", to_string(handmade(r, {"-> scrypt c2FsdHNhbHRzYWx0c2FsdA 18\n" + body64.substr(0, 43) + "\n"}, payload)),
         Failed::open},
        {"MAC klopt niet", bad_mac, Failed::unlock},
        {"CR-LF-regels", std::string("age-encryption.org/v1\r\n") + text.substr(22), Failed::open},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = decrypt(to_bytes(c.file), id);
        EXPECT_EQ(got.failed, c.failed) << got.error;
    }

    // Another key finds no stanza of its own.
    EXPECT_EQ(decrypt(good, new_identity()).failed, Failed::unlock);
}

TEST(AgeHeader, RecognisesAPassphraseFile) {
    // The 43-character texts have the length of 32 bytes, which satisfies the parser. The MAC and
    // payload are filler: the test stops after open(), before anything is unlocked.
    const std::string file = "age-encryption.org/v1\n-> scrypt c2FsdHNhbHRzYWx0c2FsdA 18\n" + std::string(43, 'A') +
                             "\n--- " + std::string(43, 'A') + "\n" + std::string(40, 'x');
    const Bytes bytes = to_bytes(file);
    auto dec = Decryptor::open(memory_file(bytes), bytes.size());
    ASSERT_TRUE(dec.ok()) << dec.error().full();
    EXPECT_TRUE(dec.value().passphrase_protected());
}

TEST(AgePayload, RefusesDamagedTruncatedAndMisshapenPayloads) {
    const Identity id = new_identity();
    const Bytes32 r = id.recipient().value();
    const Bytes full = random_bytes(chunk_size, 1);
    const Bytes part = random_bytes(100, 2);
    const Bytes two_chunks = encrypt(random_bytes(chunk_size + 100, 3), r);
    // Counted back from the end, so that the header's length need not be known: the sealed chunks
    // take 65536 + 16 and 100 + 16 bytes, 65668 together. The 16 bytes before them are the nonce.
    const std::size_t payload_at = two_chunks.size() - (chunk_size + 16) - (100 + 16);
    const std::size_t header_size = payload_at - 16;

    auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); };
    // Takes its input by value, as does `append`, so `two_chunks` stays intact for the other
    // cases.
    auto flip = [](Bytes b, std::size_t at) {
        b[at] ^= 0x01;
        return b;
    };
    auto append = [](Bytes b, const Bytes& tail) {
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };

    struct Case {
        std::string name;
        Bytes file;
        Failed failed;
    };
    // Every refusal here comes at read, even with the nonce missing or damaged, because the header
    // and its MAC are whole. A cut exactly after the first chunk is noticed by the absent last
    // flag, which is part of the chunk's nonce. An empty last chunk is accepted when it is the
    // only one and refused after a full chunk.
    const std::vector<Case> cases = {
        {"volledig", two_chunks, Failed::none},
        {"volledig laatste blok", handmade(r, {}, {{full, true}}), Failed::none},
        {"leeg bestand", handmade(r, {}, {{{}, true}}), Failed::none},
        {"zonder nonce", cut(two_chunks, header_size), Failed::read},
        {"halve nonce", cut(two_chunks, header_size + 8), Failed::read},
        {"zonder blokken", cut(two_chunks, payload_at), Failed::read},
        {"afgekapt na het eerste blok", cut(two_chunks, payload_at + chunk_size + 16), Failed::read},
        {"afgekapt in het laatste blok", cut(two_chunks, two_chunks.size() - 1), Failed::read},
        {"afgekapt in het eerste blok", cut(two_chunks, payload_at + 1000), Failed::read},
        {"beschadigd eerste blok", flip(two_chunks, payload_at + 5), Failed::read},
        {"beschadigd laatste blok", flip(two_chunks, two_chunks.size() - 3), Failed::read},
        {"beschadigde nonce", flip(two_chunks, header_size + 1), Failed::read},
        {"data na het laatste blok", append(two_chunks, {0}), Failed::read},
        {"geen laatste-vlag", handmade(r, {}, {{full, false}}), Failed::read},
        {"kort blok zonder laatste-vlag", handmade(r, {}, {{part, false}}), Failed::read},
        {"leeg laatste blok na een vol blok", handmade(r, {}, {{full, false}, {{}, true}}), Failed::read},
        {"laatste-vlag op een eerder blok", handmade(r, {}, {{full, true}, {part, true}}), Failed::read},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = decrypt(c.file, id);
        EXPECT_EQ(got.failed, c.failed) << got.error;
    }
}

// A long payload is read and opened ahead, many chunks at once: what comes out before a bad
// chunk, a failing read or a cut is exactly the chunks before it, and the error is the one of
// reading in order, wherever it falls in the ring of slots, also when the file's length
// changed after it was opened.
TEST(AgePayload, ChunksOpenedAheadComeOutInOrderUpToTheFirstBadOne) {
    const Identity id = new_identity();
    const Bytes32 r = id.recipient().value();
    // 100 full chunks and one of 7 bytes: 101 chunks, numbered 0 to 100.
    const Bytes plain = random_bytes(100 * chunk_size + 7, 6);
    const Bytes file = encrypt(plain, r);
    const std::size_t payload_at = file.size() - 100 * (chunk_size + 16) - (7 + 16);
    auto flip = [](Bytes b, std::size_t at) {
        b[at] ^= 0x01;
        return b;
    };
    std::vector<Chunk> early_last;
    // 40 full chunks with the last flag on number 20, so 19 more follow a chunk that claims to be
    // the end.
    for (int i = 0; i < 40; ++i) early_last.push_back({random_bytes(chunk_size, 10 + i), i == 20});
    const std::size_t chunk_40 = payload_at + 40 * (chunk_size + 16);
    // Answers the read that touches chunk 40 with an error.
    const ReadAt failing_at_40 = [&file, chunk_40, inner = memory_file(file)](std::span<std::uint8_t> out,
                                                                             std::uint64_t offset) -> Result<std::size_t> {
        // Fails a read that covers the byte 5 past the start of chunk 40. A read that ends where
        // chunk 40 begins still succeeds, and so does one that starts beyond that byte, so the
        // result depends on the position and not on how many reads are made.
        if (offset + out.size() > chunk_40 + 5 && offset <= chunk_40 + 5) return Error("leesfout");
        return inner(out, offset);
    };
    // Never more than 1000 bytes at once.
    const ReadAt in_pieces = [inner = memory_file(file)](std::span<std::uint8_t> out, std::uint64_t offset) {
        // A short count is not the end of the file: one sealed chunk of 65552 bytes needs at least
        // 66 of these reads, and the decryptor has to keep asking.
        return inner(out.first(std::min<std::size_t>(out.size(), 1000)), offset);
    };
    const Bytes cut_in_chunk_50(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(payload_at + 50 * (chunk_size + 16) + 1000));
    Bytes grown = file;
    grown.push_back(0);
    // Separates the length told at the opening from the bytes that are really there, so a case can
    // act as a file that grew or shrank in between.
    struct Case {
        std::string name;
        Bytes file;
        std::size_t good_chunks;  // handed out before the error
        std::string error;        // empty: the whole file reads
        ReadAt read_at = {};      // empty: the file's bytes as they are
        std::optional<std::uint64_t> size = {};  // the length known at the opening; empty: the file's
    };
    // `good_chunks` counts what is handed out before the error. The chunk that wrongly carries the
    // last flag is held back as well, giving 20 and not 21. In the last case the length given ends
    // inside chunk 30, yet all 101 chunks must come out: what the reads return decides where the
    // payload ends.
    const std::vector<Case> cases = {
        {"whole", file, 101, ""},
        {"whole, read in small pieces", file, 101, "", in_pieces},
        {"damage in chunk 0", flip(file, payload_at + 3), 0, "blok 0 is beschadigd"},
        {"damage in chunk 17", flip(file, payload_at + 17 * (chunk_size + 16) + 9), 17, "blok 17 is beschadigd"},
        {"damage in chunk 64", flip(file, payload_at + 64 * (chunk_size + 16)), 64, "blok 64 is beschadigd"},
        {"damage in chunk 99's tag", flip(file, payload_at + 100 * (chunk_size + 16) - 1), 99, "blok 99 is beschadigd"},
        {"a last flag on chunk 20", handmade(r, {}, early_last), 20, "er staan nog gegevens na het laatste blok"},
        {"a read that fails in chunk 40", file, 40, "leesfout", failing_at_40},
        {"cut in chunk 50 after the opening", cut_in_chunk_50, 50, "blok 50 is beschadigd of afgekapt", {}, file.size()},
        {"a byte added after the opening", grown, 100, "blok 100 is beschadigd of afgekapt", {}, file.size()},
        {"shorter at the opening", file, 101, "", {}, payload_at + 30 * (chunk_size + 16) + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // memory_file refers to `c.file`, which lives in `cases` and so outlasts the decryptor.
        auto dec = Decryptor::open(c.read_at ? c.read_at : memory_file(c.file), c.size.value_or(c.file.size()));
        ASSERT_TRUE(dec.ok()) << dec.error().full();
        ASSERT_TRUE(dec.value().unlock(id).ok());
        // An empty `expected` marks the hand-made file, whose chunks are compared with
        // `early_last` instead of `plain`.
        const Bytes& expected = c.name == "a last flag on chunk 20" ? Bytes{} : plain;
        std::size_t chunks = 0;
        std::string error;
        for (;;) {
            auto chunk = dec.value().read_chunk();
            if (!chunk) {
                error = chunk.error().full();
                break;
            }
            if (chunk.value().empty()) break;
            // Holds because the chunks before the last are full, so chunk 3 starts at byte 3 *
            // 65536 of the plaintext.
            const std::size_t at = chunks * chunk_size;
            if (!expected.empty())
                ASSERT_TRUE(std::equal(chunk.value().begin(), chunk.value().end(),
                                       expected.begin() + static_cast<std::ptrdiff_t>(at)))
                    << "chunk " << chunks;
            else
                ASSERT_TRUE(std::equal(chunk.value().begin(), chunk.value().end(), early_last[chunks].plain.begin()));
            // Counted after its bytes have matched, so the count compared below covers chunks with
            // the right content in the right order.
            ++chunks;
        }
        EXPECT_EQ(chunks, c.good_chunks);
        EXPECT_EQ(error, c.error);
    }
    // read() in pieces that straddle chunks and batches gives the same bytes.
    auto dec = Decryptor::open(memory_file(file), file.size());
    ASSERT_TRUE(dec.ok());
    ASSERT_TRUE(dec.value().unlock(id).ok());
    Bytes got;
    // 100'003 is no multiple of the chunk size, so the pieces drift across the chunk edges. The
    // 6553607 bytes take 65 full reads and one of 53412.
    for (std::vector<std::uint8_t> piece(100'003);;) {
        auto n = dec.value().read(piece);
        ASSERT_TRUE(n.ok()) << n.error().full();
        // Only the first n bytes are new; the rest of the buffer still holds the previous piece.
        got.insert(got.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n.value()));
        // read() fills the buffer as long as there is data, so a short count is the end. A
        // plaintext that divided evenly would end with a read of 0.
        if (n.value() < piece.size()) break;
    }
    EXPECT_EQ(got, plain);
}

}  // namespace
}  // namespace tolmare::vault::age
