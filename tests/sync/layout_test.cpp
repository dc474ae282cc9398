/*
 * Checks how recording ids are validated, how a note folder is built from one, and how the
 * subfolders of a folder are listed. The id tests compare both the trimmed result and the exact
 * error text. The listing tests build real files, folders and symbolic links in a temporary home,
 * because the outcome depends on what each entry turns out to be on disk.
 */
#include "sync/layout.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace tolmare::sync {
namespace {

TEST(Layout, CheckRecordingIdTrimsAndRefuses) {
    struct Case {
        std::string input;
        std::optional<std::string> expected;  // nullopt: refused
    };
    // Some literals are split so that an escape does not swallow the digits after it: "\xA01712"
    // would be read as one hex escape and "\012" as a single octal one. The last case passes its
    // length, 5, because a plain C string would end at the zero byte and leave "17", a valid id.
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
    // The space and the tab must not reach the path, or one recording could get two different
    // folders.
    const auto ok = note_dir("/data", " 1712345678901\t");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value(), std::filesystem::path("/data/notities/1712345678901"));

    // Joined unchecked, this id would give /data/notities/../vault, which is /data/vault and lies
    // outside the notes folder.
    const auto refused = note_dir("/data", "../vault");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(), "ongeldige opname-id");
}

TEST(Layout, ListSubfoldersKeepsFoldersAndLinksToFolders) {
    test::TempHome home;
    const fs::path vault = home.data_dir() / vault_dir_name;
    const fs::path elsewhere = home.home() / "elsewhere";
    fs::create_directories(elsewhere);
    // Made out of order, so that the comparison below also proves that the result is sorted.
    for (const char* name : {"1712345678902", "1712345678901", "B"}) fs::create_directories(vault / name);
    test::write_file(vault / "1712345678900", "a file");
    test::write_file(elsewhere / "file", "x");
    // Of the three links only this one leads to a folder; the next leads to a file and the last to
    // nothing, so both must be left out.
    fs::create_directory_symlink(elsewhere, vault / "1712345678903");
    fs::create_symlink(elsewhere / "file", vault / "1712345678904");
    fs::create_symlink(home.home() / "missing", vault / "1712345678905");

    const auto got = list_subfolders(vault);

    ASSERT_TRUE(got.ok());
    // Names compare as text, in which digits come before letters, so "B" is last. The link is
    // listed under its own path in the vault and not under its target's.
    const std::vector<fs::path> expected = {vault / "1712345678901", vault / "1712345678902",
                                            vault / "1712345678903", vault / "B"};
    EXPECT_EQ(got.value(), expected);
}

TEST(Layout, ListSubfoldersReportsAnUnlistableFolder) {
    test::TempHome home;
    test::write_file(home.home() / "file", "x");
    // A missing folder and a plain file must both give an error, so that a caller can tell them
    // from an empty folder.
    for (const fs::path& dir : {home.home() / "missing", home.home() / "file"}) {
        SCOPED_TRACE(dir.string());
        EXPECT_FALSE(list_subfolders(dir).ok());
    }
}

}  // namespace
}  // namespace tolmare::sync
