// The stored pairing: config.json reading and byte-exact writing, ca-cert.pem, the fingerprint
// and address normalisation.

#include <gtest/gtest.h>

#include "config/client_config.h"
#include "support/temp_home.h"

namespace tolmare::config {
namespace {

using test::read_file;
using test::write_file;

TEST(NormalizeZolkUrl, GivesTheStoredForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" https://192.168.1.10/ ", "https://192.168.1.10:8443"},
        {"https://192.168.1.10:9000//", "https://192.168.1.10:9000"},
        {"https://192.168.1.10/base/", "https://192.168.1.10:8443/base"},
        {"https://zolk.local/a/b?x=1", "https://zolk.local:8443/a/b?x=1"},
        {"https://zolk.local?x=1#y", "https://zolk.local?x=1#y:8443"},  // only "/" ends the authority
        {"https://[fe80::1]", "https://[fe80::1]"},
        {"HTTPS://192.168.1.10", "HTTPS://192.168.1.10"},
        {"http://192.168.1.10/", "http://192.168.1.10"},
        {"https://", "https:"},
        {"https:///x", "https:///x"},
        {"\u00a0\u3000https://zolk\u2003\n", "https://zolk:8443"},
        {"zolk.local", "zolk.local"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_zolk_url(in), out) << in;
}

// The exact text matters: the expected fingerprint below is taken over these base64 lines, so
// changing one character in them means computing it again.
const std::string test_ca =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBgzCCASmgAwIBAgIUENdg1mT5hT7f2W6xdlnvL4c8NOcwCgYIKoZIzj0EAwIw\n"
    "FzEVMBMGA1UEAwwMWm9sayBUZXN0IENBMB4XDTI2MTIxNTEwMzcxN1oXDTM2MTIx\n"
    "MjEwMzcxN1owFzEVMBMGA1UEAwwMWm9sayBUZXN0IENBMFkwEwYHKoZIzj0CAQYI\n"
    "KoZIzj0DAQcDQgAEPAsD6TOKcQM/BoKCDEUQyfLTk9sjDmcD+wC2zcQBa0SO/Rjb\n"
    "iV2X/uUjm2w6be+zUtVkrk1PtHV4ypLGB0MBWaNTMFEwHQYDVR0OBBYEFCkiRe6b\n"
    "az+wVxM6o2m2EPqeh8EeMB8GA1UdIwQYMBaAFCkiRe6baz+wVxM6o2m2EPqeh8Ee\n"
    "MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIgOo4yQc+DHcXQ7VXH\n"
    "OOGIVITSGuv0h6m345UxnTCCcTICIQDolpCNrdfcwF/lR56AV3z5vS1zuA13wwx3\n"
    "zIT7K5fNzQ==\n"
    "-----END CERTIFICATE-----\n";
// A second body, different from the first, for the case where one PEM text holds several
// certificates.
const std::string second_ca =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBhzCCAS2gAwIBAgIUX7E9zFc69W4ETGqCDrz44/hu/S8wCgYIKoZIzj0EAwIw\n"
    "GTEXMBUGA1UEAwwOWm9sayBUZXN0IENBIDIwHhcNMjYxMjE1MTAzNzE3WhcNMzYx\n"
    "MjEyMTAzNzE3WjAZMRcwFQYDVQQDDA5ab2xrIFRlc3QgQ0EgMjBZMBMGByqGSM49\n"
    "AgEGCCqGSM49AwEHA0IABBFHFVXl3XvAq+H/3teuUAcFNR3Wf+PCONnbqFywy4CP\n"
    "e2b7+bLXJfUmg9sE/a2bxgGe7TeD1/EU09xpNqwJrRKjUzBRMB0GA1UdDgQWBBQF\n"
    "Zx5zIaPsLtDn7yRxvXMY1DJxEzAfBgNVHSMEGDAWgBQFZx5zIaPsLtDn7yRxvXMY\n"
    "1DJxEzAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIHvpd+dmk95t\n"
    "rZkrQyvhIVGtJOGrRfC5+TGHJZ4OX88fAiEAvXom5GqkRGDcqVcRUEugQ3BQ0zyb\n"
    "iEgpKYa6FweSGBI=\n"
    "-----END CERTIFICATE-----\n";
// sha256 over the base64 lines joined, computed outside the program.
const std::string test_ca_fingerprint = "ee08f38c5556da6a75ac911ed403bf0be8139f47b5b9b87734378cc29a802079";

// The search goes on after the inserted text. Replacing "\n" by "\r\n" puts a new "\n" in place,
// and starting again at the same index would find it without end. The text to search for must not
// be empty, since an empty one matches everywhere.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
        s.replace(i, from.size(), to);
    return s;
}

// The same certificate has to give the same fingerprint after a copy through another system or
// editor, so line endings, indentation, blank lines and white space at line ends must drop out
// before hashing.
TEST(CaFingerprint, DependsOnTheBodyTextOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"unix line endings", test_ca},
        {"windows line endings", replace_all(test_ca, "\n", "\r\n")},
        {"trailing spaces and tabs", replace_all(test_ca, "\n", " \t\n")},
        {"no final line feed", test_ca.substr(0, test_ca.size() - 1)},
        {"blank lines and indentation", "\n\n  " + replace_all(test_ca, "\n", "\n\n   ")},
    };
    for (const auto& [name, pem] : cases) EXPECT_EQ(ca_fingerprint(pem), test_ca_fingerprint) << name;

    // The lines are joined with nothing between them: QUJD and REVG become QUJDREVG. The digest is
    // taken over this text, not over the bytes it encodes.
    EXPECT_EQ(pem_body("-----BEGIN X-----\nQUJD\nREVG\n-----END X-----\n"), "QUJDREVG");
    EXPECT_EQ(pem_body("a-----b\nkeep\n"), "keep");  // "-----" anywhere drops the line
    // No body at all: the digest of zero bytes.
    EXPECT_EQ(ca_fingerprint("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Several certificates: their bodies joined.
    EXPECT_EQ(ca_fingerprint(test_ca + second_ca), "5c5add36c3a8f2f7d34168ac6420f1024481ce9c4983f2a1afd0d5abb3fd52a0");
}

// read_ca_cert answers with an error that names the file, while current_ca_fingerprint folds its
// failures into "no fingerprint".
TEST(CaCert, IsReadAsTextAndFingerprintedFromTheDataFolder) {
    test::TempHome home;
    const auto dir = home.data_dir();
    const auto missing = read_ca_cert(dir);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().short_text(), "CA-cert lezen: " + (dir / "ca-cert.pem").string());
    EXPECT_EQ(current_ca_fingerprint(dir), std::nullopt);

    write_file(dir / "ca-cert.pem", replace_all(test_ca, "\n", "\r\n"));
    // Reading gives the file back as it is, with its Windows line endings; only the fingerprint
    // looks past them.
    EXPECT_EQ(*read_ca_cert(dir), replace_all(test_ca, "\n", "\r\n"));
    EXPECT_EQ(current_ca_fingerprint(dir), test_ca_fingerprint);

    // These bytes are not valid UTF-8. The file is there, but it cannot be read as text, so there
    // is still no fingerprint.
    write_file(dir / "ca-cert.pem", "\xff\xfe");
    EXPECT_EQ(current_ca_fingerprint(dir), std::nullopt);
}

// One stored config.json and what reading it must give.
struct ReadCase {
    std::string name;
    std::string file;
    std::optional<ClientConfig> expected;  // none: "config parsen"
};

// Only base_url is required, and it may be empty but not null; for the other three members null
// means the same as absent. Unknown members are ignored, yet naming one twice at the top level is
// an error, while a duplicate inside an ignored object ("extra":{"a":1,"a":2}) is not looked at.
// user_id must be written as an integer within 64 signed bits, so 17.0 and 1e3 are refused.
TEST(ReadClientConfig, FollowsTheReadingRules) {
    const std::vector<ReadCase> cases = {
        {"full", R"({"base_url":"https://z:8443","user_id":17,"device_name":"Laptop","relay_url":"https://r"})",
         ClientConfig{"https://z:8443", 17, "Laptop", "https://r"}},
        {"only base_url", R"({"base_url":"https://z:8443"})", ClientConfig{"https://z:8443", {}, {}, {}}},
        {"nulls and any order", R"({"relay_url":null,"device_name":null,"user_id":null,"base_url":""})",
         ClientConfig{}},
        {"negative id, other members ignored", R"({"base_url":"x","user_id":-5,"extra":{"a":1,"a":2}})",
         ClientConfig{"x", -5, {}, {}}},
        {"largest id", R"({"base_url":"x","user_id":9223372036854775807})",
         ClientConfig{"x", 9223372036854775807, {}, {}}},
        {"smallest id", R"({"base_url":"x","user_id":-9223372036854775808})",
         ClientConfig{"x", std::numeric_limits<std::int64_t>::min(), {}, {}}},
        {"id with fraction", R"({"base_url":"x","user_id":17.0})", std::nullopt},
        {"id with exponent", R"({"base_url":"x","user_id":1e3})", std::nullopt},
        {"id as string", R"({"base_url":"x","user_id":"17"})", std::nullopt},
        {"id above the range", R"({"base_url":"x","user_id":9223372036854775808})", std::nullopt},
        {"id below the range", R"({"base_url":"x","user_id":-9223372036854775809})", std::nullopt},
        {"second base_url", R"({"base_url":"x","base_url":"y"})", std::nullopt},
        {"second unknown member", R"({"base_url":"x","extra":1,"extra":2})", std::nullopt},
        {"no base_url", R"({"user_id":1})", std::nullopt},
        {"base_url null", R"({"base_url":null})", std::nullopt},
        {"device_name a number", R"({"base_url":"x","device_name":5})", std::nullopt},
        {"relay_url an object", R"({"base_url":"x","relay_url":{}})", std::nullopt},
        {"an array", R"([{"base_url":"x"}])", std::nullopt},
        {"not json", "base_url=x", std::nullopt},
        {"empty", "", std::nullopt},
        {"trailing garbage", R"({"base_url":"x"} x)", std::nullopt},
    };
    // The cases share one folder, and each of them replaces config.json before it is read.
    test::TempHome home;
    const auto dir = home.data_dir();
    for (const auto& c : cases) {
        write_file(dir / "config.json", c.file);
        const auto read = read_client_config(dir);
        if (c.expected) {
            ASSERT_TRUE(read) << c.name << ": " << read.error().full();
            EXPECT_EQ(*read, *c.expected) << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            // The outer text is the same for each way the parsing can fail; the detail is in the
            // cause, which must therefore not be empty.
            EXPECT_EQ(read.error().short_text(), "config parsen") << c.name;
            EXPECT_FALSE(read.error().cause().empty()) << c.name;
            // A file that cannot be parsed counts as not paired, so this check gives a plain false
            // where the read gives an error.
            EXPECT_FALSE(config_has_pairing(dir)) << c.name;
        }
    }
}

// A missing file is a normal state and gives an empty config. A file that is present but cannot be
// read is an error, so that a damaged pairing is not mistaken for a fresh start.
TEST(ReadClientConfig, MissingUnreadableAndNonUtf8Files) {
    test::TempHome home;
    const auto dir = home.data_dir();
    const auto missing = read_client_config(dir);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, ClientConfig{});

    // The byte e9 opens a sequence of three in UTF-8 and here a quote follows it, so the text is
    // invalid. This is found while reading, before the JSON parser, hence "config lezen" and not
    // "config parsen".
    write_file(dir / "config.json", "{\"base_url\":\"caf\xe9\"}");
    const auto latin1 = read_client_config(dir);
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().short_text(), "config lezen: " + (dir / "config.json").string());

    // The file has to go first, because a folder cannot be made under a name that a file holds.
    std::filesystem::remove(dir / "config.json");
    // A folder in the place of the file does exist, so it must be a failure to read and not pass
    // for a missing config.
    std::filesystem::create_directories(dir / "config.json");
    const auto folder = read_client_config(dir);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().short_text(), "config lezen: " + (dir / "config.json").string());
    EXPECT_FALSE(config_has_pairing(dir));
}

// Only a truly empty base_url means no pairing. Two spaces count as an address here, since nothing
// is trimmed at this point.
TEST(ConfigHasPairing, TestsTheUntrimmedAddress) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"base_url":""})", false},
        {R"({"base_url":"  "})", true},
        {R"({"base_url":"https://z:8443"})", true},
    };
    test::TempHome home;
    // Nothing has been written yet, so this is the case without a file.
    EXPECT_FALSE(config_has_pairing(home.data_dir()));
    for (const auto& [file, paired] : cases) {
        write_file(home.data_dir() / "config.json", file);
        EXPECT_EQ(config_has_pairing(home.data_dir()), paired) << file;
    }
}

// The file is compared byte for byte: four members in a fixed order, unset ones written as null
// instead of left out, and no line feed at the end. An empty device_name stays "" and is kept
// apart from null. Text outside ASCII is written as it is; only quotes, backslashes and control
// characters are escaped.
TEST(WriteClientConfig, WritesTheFixedIndentedForm) {
    const std::vector<std::pair<ClientConfig, std::string>> cases = {
        {ClientConfig{"https://z:8443", {}, {}, {}},
         "{\n  \"base_url\": \"https://z:8443\",\n  \"user_id\": null,\n  \"device_name\": null,\n"
         "  \"relay_url\": null\n}"},
        {ClientConfig{"https://z:8443", -42, "Zoë's \"laptop\" \\ – 💻", "https://r/x/"},
         "{\n  \"base_url\": \"https://z:8443\",\n  \"user_id\": -42,\n"
         "  \"device_name\": \"Zoë's \\\"laptop\\\" \\\\ – 💻\",\n  \"relay_url\": \"https://r/x/\"\n}"},
        {ClientConfig{"a\tb\nc\x01\x1f/", 9223372036854775807, "", {}},
         "{\n  \"base_url\": \"a\\tb\\nc\\u0001\\u001f/\",\n  \"user_id\": 9223372036854775807,\n"
         "  \"device_name\": \"\",\n  \"relay_url\": null\n}"},
    };
    test::TempHome home;
    // Neither of the two folders exists, so the first write has to make both of them.
    const auto dir = home.data_dir() / "nieuw" / "diep";  // missing folders are created
    for (const auto& [config, text] : cases) {
        // From the second case on the file already exists, so this also tests that a write
        // replaces the old content completely.
        ASSERT_TRUE(write_client_config(dir, config));
        EXPECT_EQ(read_file(dir / "config.json"), text);
        // Reading back must give an equal config, which ties the written form to the reading rules
        // tested above.
        EXPECT_EQ(*read_client_config(dir), config);
    }
    // The name of the temporary file must be free again after the writes; a leftover would mean
    // that the last step was not finished.
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json.tmp"));
}

// A regular file stands where the folder should be, so neither the folder nor anything in it can
// be made. The error still names the full path of the config.json that was meant.
TEST(WriteClientConfig, NamesThePathWhenTheWriteFails) {
    test::TempHome home;
    const auto blocker = home.data_dir() / "geen-map";
    write_file(blocker, "een bestand");
    const auto written = write_client_config(blocker, ClientConfig{"x", {}, {}, {}});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().short_text(), "config schrijven: " + (blocker / "config.json").string());
}

}  // namespace
}  // namespace tolmare::config
