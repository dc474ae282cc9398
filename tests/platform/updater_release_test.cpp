// Release manifests and the version order that decides whether a release is newer.

#include <gtest/gtest.h>

#include "platform/updater/release.h"
#include "platform/updater/semver.h"

namespace tolmare::platform::updater {
namespace {

// Reduces the comparison to -1, 0 or 1, so that a table can hold the expected result and a swapped
// pair can be checked by negating it. Both texts have to be valid versions.
int order(const char* a, const char* b) {
    const auto x = parse_version(a);
    const auto y = parse_version(b);
    EXPECT_TRUE(x && y) << a << " " << b;
    const auto c = compare_precedence(*x, *y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST(Versions, FollowSemanticVersionPrecedence) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Numeric identifiers compare as numbers, so beta.2 ranks below beta.11, although as text "2"
    // comes after "11". In "alpha-1" the second hyphen is part of the identifier: it is one longer
    // text that starts with "alpha", and therefore ranks higher.
    const std::vector<Case> cases = {
        {"1.2.4", "1.2.4", 0},
        {"1.2.5", "1.2.4", 1},
        {"1.10.0", "1.9.9", 1},  // numbers, not text
        {"2.0.0", "1.99.99", 1},
        {"1.2.4+build.7", "1.2.4", 0},  // build metadata does not count
        {"1.2.5-rc.1", "1.2.5", -1},    // a pre-release ranks below its release
        {"1.2.5-rc.1", "1.2.4", 1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric below alphanumeric
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta.11", "1.0.0-rc.1", -1},
        {"1.0.0-alpha-1", "1.0.0-alpha", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(order(c.a, c.b), c.order);
        // The swapped pair must give the opposite sign, which catches a comparison that treats its
        // two sides differently. Equal versions stay 0 either way.
        EXPECT_EQ(order(c.b, c.a), -c.order);
    }
}

TEST(Versions, OnlyTheExactFormIsAVersion) {
    // Besides wrong shapes, the list has leading zeros, empty identifiers, a space in front and a
    // major number of twenty nines, which is more than 64 bits can hold. That last one must be
    // refused, not wrapped round to a smaller version.
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                             "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", " 1.2.3", "1.2.-3", "99999999999999999999.0.0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_version(text));
    }
    const auto v = parse_version("10.20.30-rc.1+sha.5114f85");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 10u);
    // The pre-release is split at its dots, while the build metadata below stays one string. The
    // outer parentheses keep the macro from taking the comma between the braces as the start of
    // another argument.
    EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(v->build, "sha.5114f85");
}

TEST(Manifests, GiveTheReleaseFlatOrUnderItsPlatform) {
    // The unknown field "extra" must not get in the way of reading the rest.
    const char* flat = R"({"version":"1.3.0","notes":"Nieuw","pub_date":"2025-06-02T09:00:00Z",
                          "url":"https://z/x","signature":"sig","extra":1})";
    const auto a = parse_release(flat, "linux-x86_64");
    ASSERT_TRUE(a.ok()) << a.error().full();
    EXPECT_EQ(a->version, "1.3.0");
    EXPECT_EQ(a->notes, "Nieuw");
    EXPECT_EQ(a->pub_date, "2025-06-02T09:00:00Z");
    EXPECT_EQ(a->url, "https://z/x");
    EXPECT_EQ(a->signature, "sig");

    // The wanted platform comes second, so taking simply the first entry would fail. A null
    // "notes" and an absent "pub_date" both come out as no value.
    const char* nested = R"({"version":"1.3.0","notes":null,"platforms":{
        "windows-x86_64":{"url":"https://z/w","signature":"w"},
        "linux-x86_64":{"url":"https://z/l","signature":"l"}}})";
    const auto b = parse_release(nested, "linux-x86_64");
    ASSERT_TRUE(b.ok()) << b.error().full();
    EXPECT_EQ(b->notes, std::nullopt);
    EXPECT_EQ(b->pub_date, std::nullopt);
    EXPECT_EQ(b->url, "https://z/l");
    EXPECT_EQ(b->signature, "l");
}

TEST(Manifests, ABodyThatIsNoManifestIsAnError) {
    struct Case {
        const char* body;
        const char* error;
    };
    // Each row has one fault, and the message must name the field concerned. Inside "platforms" it
    // names the whole path, so a missing signature there can be told from one missing at the top.
    const std::vector<Case> cases = {
        {R"([1])", "invalid type: the manifest must be a JSON object"},
        {R"({"url":"u","signature":"s"})", "missing field `version`"},
        {R"({"version":5,"url":"u","signature":"s"})", "invalid type: field `version` must be a string"},
        {R"({"version":"latest","url":"u","signature":"s"})", "invalid version `latest`: not a semantic version"},
        {R"({"version":"1.3.0","notes":3,"url":"u","signature":"s"})", "invalid type: field `notes` must be a string"},
        {R"({"version":"1.3.0","signature":"s"})", "missing field `url`"},
        {R"({"version":"1.3.0","url":"u"})", "missing field `signature`"},
        {R"({"version":"1.3.0","platforms":[]})", "invalid type: field `platforms` must be an object"},
        {R"({"version":"1.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         "the platform `linux-x86_64` is missing from `platforms`"},
        {R"({"version":"1.3.0","platforms":{"linux-x86_64":{"url":"u"}}})",
         "missing field `signature` of `platforms.linux-x86_64`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto r = parse_release(c.body, "linux-x86_64");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full(), c.error);
    }
    // For these two only the failure counts, and no message is compared. The first body breaks off
    // after a key.
    EXPECT_FALSE(parse_release("{\"version\":", "linux-x86_64").ok());
    // 200 arrays inside one another are well-formed JSON, but the manifest must be an object; such
    // deep nesting has to come back as an ordinary error too.
    EXPECT_FALSE(parse_release(std::string(200, '[') + std::string(200, ']'), "linux-x86_64").ok());
}

}  // namespace
}  // namespace tolmare::platform::updater
