/*
 * Checks how recording ids turn into folder names, how such folders are listed and how a new id is
 * picked. An id is trimmed and then accepted or refused as a whole, and the notes path is built
 * from that checked id, so a bad one gives an error instead of a path. Listing and picking run
 * against real entries in a temporary home, because they treat links and plain files differently:
 * a listing leaves out a plain file or a dangling link, while a new id counts it as taken.
 */
#include "vault/layout.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace tolmare::vault {
namespace {

TEST(Layout, CheckRecordingIdTrimsAndRefuses) {
    struct Case {
        std::string input;
        std::optional<std::string> expected;  // nullopt: refused
    };
    // Literals are split where an escape would swallow the digits after it: \0 followed directly
    // by 12 would read as the single octal escape \012. The explicit length 5 keeps the zero byte
    // in the string; without it the text would stop at 17, which is a valid id.
    const std::vector<Case> cases = {
        {"  1712345678901\n", "1712345678901"},
        {"Test_id-1", "Test_id-1"},
        {"\xC2\xA0" "1712\xE3\x80\x80", "1712"},  // no-break space and ideographic space
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"17123.5", std::nullopt},
        {"../x", std::nullopt},
        {"a b", std::nullopt},
        {"opname-\xC3\xA9", std::nullopt},
        {"a/b", std::nullopt},
        {"a\\b", std::nullopt},
        {"c:x", std::nullopt},
        {"\xE2\x80\x8B" "1712", std::nullopt},  // a zero-width space is no white space
        {std::string("17\0" "12", 5), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto got = check_recording_id(c.input);
        if (c.expected) {
            ASSERT_TRUE(got.ok()) << got.error().full();
            EXPECT_EQ(got.value(), *c.expected);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().full(), "ongeldige opname-id");
        }
    }
}

TEST(Layout, NoteDirUsesTheCheckedId) {
    const auto ok = note_dir("/data", " 1712345678901\t");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value(), std::filesystem::path("/data/notities/1712345678901"));

    // Joined unchecked, this id would lead out of notities to /data/vault.
    const auto refused = note_dir("/data", "../vault");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(), "ongeldige opname-id");
}

TEST(Layout, ListSubfoldersKeepsFoldersAndLinksToFolders) {
    test::TempHome home;
    const fs::path vault = home.data_dir() / vault_dir_name;
    const fs::path elsewhere = home.home() / "elsewhere";
    fs::create_directories(elsewhere);
    for (const char* name : {"1712345678902", "1712345678901", "B"}) fs::create_directories(vault / name);
    test::write_file(vault / "1712345678900", "a file");
    test::write_file(elsewhere / "file", "x");
    fs::create_directory_symlink(elsewhere, vault / "1712345678903");
    fs::create_symlink(elsewhere / "file", vault / "1712345678904");
    fs::create_symlink(home.home() / "missing", vault / "1712345678905");

    const auto got = list_subfolders(vault);

    ASSERT_TRUE(got.ok());
    // Sorted by name, digits before letters, although 902 was made before 901. The link to a
    // folder appears under its own path, not its target's; the links to a file and to nothing drop
    // out without an error.
    const std::vector<fs::path> expected = {vault / "1712345678901", vault / "1712345678902",
                                            vault / "1712345678903", vault / "B"};
    EXPECT_EQ(got.value(), expected);
}

TEST(Layout, ListSubfoldersReportsAnUnlistableFolder) {
    test::TempHome home;
    test::write_file(home.home() / "file", "x");
    // Both must give an error, not an empty list, so that a caller can tell a folder it cannot
    // list from one without recordings.
    for (const fs::path& dir : {home.home() / "missing", home.home() / "file"}) {
        SCOPED_TRACE(dir.string());
        EXPECT_FALSE(list_subfolders(dir).ok());
    }
}

TEST(LocalId, SkipsEveryIdentityAlreadyInUse) {
    test::TempHome home;
    const fs::path data = home.data_dir();
    fs::create_directories(data / "recordings" / "1700000000000");
    fs::create_directories(data / "vault" / "1700000000001");
    fs::create_directories(data / "notities" / "1700000000002");
    fs::create_directories(data / "vault" / "0");
    fs::create_directories(data / "recordings");
    fs::create_symlink(data / "nergens", data / "recordings" / "1");  // a dangling link is taken too
    test::write_file(data / "vault" / "2", "");                        // so is a plain file

    // From 1700000000000 the search meets a number taken in recordings, one in vault and one in
    // notities, and stops at 1700000000003. From 0 it passes a folder, a dangling link and a plain
    // file to reach 3. The largest 64-bit value is itself free, so no step past it is needed.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {1700000000000, "1700000000003"},
        {1700000000001, "1700000000003"},
        {1700000000003, "1700000000003"},
        {1699999999999, "1699999999999"},
        {0, "3"},
        {5, "5"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
    };
    for (const auto& [millis, expected] : cases) EXPECT_EQ(make_local_id(millis, data), expected) << millis;

    // Without any recording folder yet, the start time itself.
    EXPECT_EQ(make_local_id(42, home.home() / "leeg"), "42");
}

}  // namespace
}  // namespace tolmare::vault
