// Update signatures against the minisign command: both signature kinds it writes verify, and a
// changed file, a changed trusted comment or another key's signature do not; the key setting's
// format is checked.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "platform/updater/minisign.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace tolmare::platform::updater {
namespace {

namespace fs = std::filesystem;

// The braces choose the vector's range constructor, because iterators do not convert to bytes.
// Each char becomes its unsigned value, also where char is signed.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Packs up to three bytes into 24 bits and writes them as four digits of 6 bits. A lone "a" (0x61)
// becomes 0x610000, whose first two digits are 24 and 16, so the result is "YQ==".
std::string base64(std::string_view text) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, text.size() - i);
        std::uint32_t v = 0;
        // Absent bytes are shifted in as zeros, which keeps the real ones at the top of the 24
        // bits. Without the cast, a negative char would be sign-extended and overwrite the bytes
        // already in v.
        for (std::size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<std::uint8_t>(text[i + k]) : 0);
        // n bytes fill n + 1 digits, hence k <= n; the remaining places get '='. The shifts run
        // 18, 12, 6, 0.
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// A key pair made by the minisign command, without a password.
struct MinisignKey {
    explicit MinisignKey(const fs::path& dir) : pub(dir / "key.pub"), sec(dir / "key.sec") {
        // -W leaves the secret key without a password, so the command does not stop to ask for
        // one.
        EXPECT_EQ(test::run("/usr/bin/minisign", {"-G", "-W", "-p", pub.string(), "-s", sec.string()}), 0);
        // Kept exactly as written, line breaks included, because the tests cut this text into
        // lines and encode it again.
        text = test::read_file(pub);
        auto parsed = parse_public_key_file(text);
        EXPECT_TRUE(parsed.ok()) << parsed.error().full();
        key = *parsed;
    }
    // The signature file the command writes for `file`; `legacy` signs the file itself.
    std::string sign(const fs::path& file, bool legacy, const std::string& comment = "release") const {
        std::vector<std::string> args = {"-S", "-s", sec.string(), "-m", file.string(), "-t", comment};
        // Goes in right behind "-S", ahead of the options that carry a value, so no option is
        // parted from its argument.
        if (legacy) args.insert(args.begin() + 1, "-l");
        EXPECT_EQ(test::run("/usr/bin/minisign", args), 0);
        // The command puts the signature beside the file. Signing the same file again replaces it,
        // so the text is returned rather than the path.
        return test::read_file(file.string() + ".minisig");
    }
    fs::path pub;
    fs::path sec;
    std::string text;
    PublicKey key;
};

// One folder and two key pairs serve the whole suite: signer_ makes the signatures and other_ is
// the key they must not verify with. The tests share them, so a test has to leave the keys as they
// are and use a file name of its own, as "installer" and "small" are.
class Signatures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder comes first because both keys build their paths from it.
        dir_ = new test::TempDir("tolmare-minisign");
        signer_ = new MinisignKey(dir_->path() / "a");
        other_ = new MinisignKey(dir_->path() / "b");
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the folder that holds the key files goes last.
        delete other_;
        delete signer_;
        delete dir_;
    }
    void SetUp() override {
        fs::create_directories(dir_->path() / "a");
        fs::create_directories(dir_->path() / "b");
    }
    // Static because gtest makes a new fixture object for each test, and because the suite-wide
    // set-up has no object to store anything in.
    static inline test::TempDir* dir_ = nullptr;
    static inline MinisignKey* signer_ = nullptr;
    static inline MinisignKey* other_ = nullptr;
};

// Runs the same four checks on both signature kinds: the intact input, then three inputs with one
// thing wrong. Comparing the full error text shows that each is refused for its own reason and not
// for an earlier one.
TEST_F(Signatures, BothKindsTheCommandWritesVerifyAndNothingElseDoes) {
    const std::string content = "#!/bin/sh\necho installatie\n";
    const fs::path file = dir_->path() / "installer";
    test::write_file(file, content);
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "Ed (the file itself)" : "ED (its BLAKE2b-512 digest)");
        const std::string sig = signer_->sign(file, legacy);
        EXPECT_EQ(sig.substr(0, 19), "untrusted comment: ");

        const auto good = verify(signer_->key, sig, bytes_of(content));
        ASSERT_TRUE(good.ok()) << good.error().full();
        EXPECT_EQ(*good, "release") << "the verified trusted comment is answered";

        // Only the content grows by one byte. The signature file is intact, so the refusal must
        // come from the signature over the file.
        const auto changed = verify(signer_->key, sig, bytes_of(content + " "));
        ASSERT_FALSE(changed.ok());
        EXPECT_EQ(changed.error().full(), "the signature does not match the file");

        std::string other_comment = sig;
        // The search text includes "release" because "trusted comment: " alone would already match
        // inside the "untrusted comment: " of the first line. The 24 characters replaced are that
        // whole search text. The file's own signature still fits, which leaves the one over the
        // comment to fail.
        other_comment.replace(other_comment.find("trusted comment: release"), 24, "trusted comment: released");
        const auto comment = verify(signer_->key, other_comment, bytes_of(content));
        ASSERT_FALSE(comment.ok());
        EXPECT_EQ(comment.error().full(), "the trusted comment's signature does not match");

        // Signature and content belong together here, so only the key differs. The message names
        // the id in the signature first and the id of the given key second.
        const auto wrong_key = verify(other_->key, sig, bytes_of(content));
        ASSERT_FALSE(wrong_key.ok());
        EXPECT_EQ(wrong_key.error().full(), "the signature was made with another key (key id " +
                                                key_id_text(signer_->key.key_id) + ", expected " +
                                                key_id_text(other_->key.key_id) + ")");
    }
}

TEST_F(Signatures, KeyIdsReadAsTheCommandPrintsThem) {
    // The comment line of the command's public-key file ends in the id it shows.
    const std::string first_line = signer_->text.substr(0, signer_->text.find('\n'));
    EXPECT_EQ(first_line, "untrusted comment: minisign public key " + key_id_text(signer_->key.key_id));

    // A random key has a leading zero digit about one time in sixteen; the tool leaves it out.
    struct Case {
        std::array<std::uint8_t, 8> id;
        const char* text;
    };
    // The id's bytes are read from last to first: 0x10 ... 0xFE prints as "FEDC...3210". In the
    // second row the last byte is 0x01, which would print as "01", and the zero is dropped.
    const Case cases[] = {
        {{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}, "FEDCBA9876543210"},
        {{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, "123456789ABCDEF"},
        {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "1"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_id_text(c.id), c.text);
}

// Takes a real signature file apart and puts it together again with one line missing or altered,
// so every refusal but that of the empty text can be traced to a single change.
TEST_F(Signatures, ASignatureFileOfAnotherShapeIsRefused) {
    const std::string content = "x";
    const fs::path file = dir_->path() / "small";
    test::write_file(file, content);
    const std::string sig = signer_->sign(file, false);
    std::istringstream in(sig);
    std::vector<std::string> lines;
    // getline drops the line breaks, and join puts one back behind each line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    const auto join = [](std::vector<std::string> l) {
        std::string out;
        for (const auto& x : l) out += x + "\n";
        return out;
    };
    // Works on a copy, since the other cases and the final check need the original lines.
    auto unknown_algorithm = lines;
    // "ED" becomes "ET": the second Base64 digit holds the second letter's high bits.
    unknown_algorithm[1][1] = 'V';
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Faults of form share this one text. An unknown algorithm has a message of its own, because
    // that file can be read but names a kind that verify does not support.
    const std::string shape = "the signature is not a minisign signature file";
    const std::vector<Case> cases = {
        {"empty", "", shape},
        {"three lines", join({lines[0], lines[1], lines[2]}), shape},
        {"no trusted comment", join({lines[0], lines[1], "comment: x", lines[3]}), shape},
        {"signature not Base64", join({lines[0], "!!!!", lines[2], lines[3]}), shape},
        {"global signature cut", join({lines[0], lines[1], lines[2], lines[3].substr(0, 40)}), shape},
        {"unknown algorithm", join(unknown_algorithm), "the signature uses an unsupported algorithm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = verify(signer_->key, c.text, bytes_of(content));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full(), c.error);
    }
    // Rebuilding from unchanged lines must still verify. Without this, a mistake in the splitting
    // or joining could cause all the refusals above unnoticed.
    EXPECT_TRUE(verify(signer_->key, join(lines), bytes_of(content)).ok()) << "the pieces themselves are sound";
}

TEST_F(Signatures, TheKeySettingIsTheBase64OfAWholePublicKeyFile) {
    const std::string file = signer_->text;
    const std::string setting = base64(file);
    // minisign names the key id without leading zeros, so the file's first line, and with it
    // the setting, is shorter for a key id that starts with a zero digit.
    EXPECT_LE(setting.size(), 152u);
    // With a 16-digit id the file has 56 + 57 = 113 characters, which is 38 groups of three and
    // 152 digits. With a one-digit id it has 98 characters, 33 groups and 132 digits.
    EXPECT_GE(setting.size(), 132u);
    const auto decoded = decode_public_key(setting);
    ASSERT_TRUE(decoded.ok()) << decoded.error().full();
    EXPECT_EQ(decoded->key_id, signer_->key.key_id);
    EXPECT_EQ(decoded->key, signer_->key.key);

    // The + 1 keeps the line break with the comment, so key_line starts exactly at the second line
    // and ends in its own break.
    const std::string comment = file.substr(0, file.find('\n') + 1);
    const std::string key_line = file.substr(comment.size());
    // An Ed25519 key with the "ED" algorithm bytes: "Ed" Base64-encodes to "RW", "ED" to "RU".
    std::string wrong_algorithm = key_line;
    wrong_algorithm[1] = 'U';
    struct Case {
        const char* name;
        std::string setting;
        std::string error;
    };
    // Each row breaks one layer: the outer Base64, the two-line form, the first line, or the key
    // inside. "key cut short" keeps 52 of the 56 digits, which is still valid Base64 but gives 39
    // bytes instead of 42, so it fails as a key and not as an encoding.
    const std::vector<Case> cases = {
        {"not Base64", "not base64!", "the public key setting is not valid Base64"},
        {"Base64 with a line break", setting.substr(0, 76) + "\n" + setting.substr(76),
         "the public key setting is not valid Base64"},
        {"no line break at the end", base64(file.substr(0, file.size() - 1)),
         "the public key file must end with a line break"},
        {"the key line alone", base64(key_line), "the public key file must have exactly two lines"},
        {"a third line", base64(file + "x\n"), "the public key file must have exactly two lines"},
        {"another first line", base64("comment: x\n" + key_line),
         "the public key file must start with \"untrusted comment: \""},
        {"key not Base64", base64(comment + "RWQ*\n"), "the public key is not valid Base64"},
        {"key cut short", base64(comment + key_line.substr(0, 52) + "\n"),
         "the public key is not an Ed25519 minisign key"},
        {"another algorithm", base64(comment + wrong_algorithm), "the public key is not an Ed25519 minisign key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = decode_public_key(c.setting);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full(), c.error);
    }
}

}  // namespace
}  // namespace tolmare::platform::updater
