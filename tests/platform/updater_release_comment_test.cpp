// The signed comment of a release against the release the manifest announced: only the exact
// product, version and platform, and a version newer than the running one, pass.

#include <gtest/gtest.h>

#include "platform/updater/release_comment.h"

namespace tolmare::platform::updater {
namespace {

// Pins the exact text, with its field order and single spaces. The check below accepts only this
// form, so a change here would also turn away comments signed in the old one.
TEST(ReleaseComment, NamesProductVersionAndPlatform) {
    EXPECT_EQ(release_comment("1.3.0", "linux-x86_64"), "product:tolmare-client version:1.3.0 platform:linux-x86_64");
}

TEST(ReleaseComment, OnlyTheAnnouncedNewerReleasePasses) {
    // The running version is the same for all rows, so 1.3.0 counts as newer, while 1.2.4 and
    // 1.0.0 do not.
    const Version running = *parse_version("1.2.4");
    struct Case {
        const char* comment;
        const char* version;  // the manifest's
        const char* error;    // empty: accepted
    };
    // The rows also fix which refusal wins. Version 1.0.0 announced as 9.9.9 is older than the
    // running 1.2.4 too, yet the mismatch is what gets reported. With 1.3 both texts agree, so the
    // check goes on and finds that it is no valid version. An equal version, 1.2.4, is refused
    // just like an older one.
    const Case cases[] = {
        {"product:tolmare-client version:1.3.0 platform:linux-x86_64", "1.3.0", ""},
        {"product:tolmare-client version:1.3.0-rc.1+b7 platform:linux-x86_64", "1.3.0-rc.1+b7", ""},
        {"product:tolmare-client version:1.0.0 platform:linux-x86_64", "9.9.9",
         "Het installatieprogramma is geweigerd: het is ondertekend als versie 1.0.0, niet als 9.9.9."},
        // The same precedence is not the same version: build metadata counts.
        {"product:tolmare-client version:1.3.0+b1 platform:linux-x86_64", "1.3.0+b2",
         "Het installatieprogramma is geweigerd: het is ondertekend als versie 1.3.0+b1, niet als 1.3.0+b2."},
        {"product:tolmare-client version:1.3.0 platform:linux-aarch64", "1.3.0",
         "Het installatieprogramma is geweigerd: het is ondertekend voor linux-aarch64, niet voor linux-x86_64."},
        {"product:tolmare-client version:1.2.4 platform:linux-x86_64", "1.2.4",
         "Het installatieprogramma is geweigerd: versie 1.2.4 is niet nieuwer dan deze."},
        {"product:tolmare-client version:1.0.0 platform:linux-x86_64", "1.0.0",
         "Het installatieprogramma is geweigerd: versie 1.0.0 is niet nieuwer dan deze."},
        {"product:tolmare-client version:1.3 platform:linux-x86_64", "1.3",
         "Het installatieprogramma is geweigerd: versie 1.3 is geen geldige versie."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        const auto r = check_release_comment(c.comment, c.version, "linux-x86_64", running);
        // Looks at the text through a view, since comparing the pointer with a literal would
        // compare addresses.
        if (std::string_view(c.error).empty()) {
            EXPECT_TRUE(r.ok()) << r.error().full();
        } else {
            // Ends the test here if the comment was accepted, because there would be no error to
            // read below.
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().full(), c.error);
            // The type matters beside the text: a caller can recognise this refusal without
            // comparing Dutch sentences.
            EXPECT_TRUE(r.error().is<NotTheRelease>());
        }
    }
}

// The version, platform and running version passed here are those of the first accepted row above,
// so only the form of the comment can cause the refusal. A doubled space, a space at the end,
// swapped fields or an empty version is enough, and all of them get the same message.
TEST(ReleaseComment, AnythingButTheThreeFieldsNamesNoRelease) {
    const Version running = *parse_version("1.2.4");
    const char* comments[] = {
        "",
        "zolk-dev",
        "timestamp:1718000000\tfile:tolmare-installer\thashed",  // the tool's default
        "product:other-product version:1.3.0 platform:linux-x86_64",
        "version:1.3.0 product:tolmare-client platform:linux-x86_64",
        "product:tolmare-client version:1.3.0",
        "product:tolmare-client  version:1.3.0 platform:linux-x86_64",
        "product:tolmare-client version:1.3.0 platform:linux-x86_64 ",
        "product:tolmare-client version:1.3.0 platform:linux-x86_64 extra:1",
        "product:tolmare-client version: platform:linux-x86_64",
    };
    for (const char* comment : comments) {
        SCOPED_TRACE(comment);
        const auto r = check_release_comment(comment, "1.3.0", "linux-x86_64", running);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full(), "Het installatieprogramma is geweigerd: de handtekening noemt geen release van de Tolmare-client.");
        EXPECT_TRUE(r.error().is<NotTheRelease>());
    }
}

}  // namespace
}  // namespace tolmare::platform::updater
