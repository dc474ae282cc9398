/*
 * Runs the preparation of the client's data folder on real temporary folders and compares what is
 * on disk and in the log afterwards. Most tests walk a table of cases: a Tree is written out with
 * make_tree, the code under test runs, and read_tree turns the result back into a Tree that can be
 * compared whole. File system errors and rival processes are brought in through hooks that see a
 * step and its path and answer 0 to let it happen or an errno to make it fail. Environment
 * variables and the log capture have to be in place before the call. The two-process tests fork
 * and use pipes, closed at set moments, to keep parent and child in step.
 */
#include "lib/start/data_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/log.h"
#include "platform/folders.h"
#include "support/file_faults.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace tolmare::lib {
namespace {

namespace fs = std::filesystem;
using files::Step;
using test::read_file;
using test::TempHome;

// A folder's whole content: "dir/" for a folder, "->target" for a symbolic link, else the
// file's bytes.
using Tree = std::map<std::string, std::string>;

// Makes `root` even for an empty tree, so a case can ask for an empty folder. Entries are added to
// what is already there, which lets a test use it to play a second process writing into the data
// folder.
void make_tree(const fs::path& root, const Tree& tree) {
    fs::create_directories(root);
    for (const auto& [name, value] : tree) {
        const fs::path p = root / name;
        if (name.ends_with('/')) {
            fs::create_directories(p);
        } else if (value.starts_with("->")) {
            // A symbolic link is not created in a folder that does not exist, so its parent comes
            // first.
            fs::create_directories(p.parent_path());
            fs::create_symlink(value.substr(2), p);
        } else {
            test::write_file(p, value);
        }
    }
}

// Answers nullopt when `root` is missing or is itself a symbolic link, and an empty Tree when it
// is an empty folder; the tests rely on that difference. Folders get entries of their own, so a
// tree made from just "vault/rec1/a" reads back as "vault/", "vault/rec1/" and "vault/rec1/a".
std::optional<Tree> read_tree(const fs::path& root) {
    if (!fs::is_directory(fs::symlink_status(root))) return std::nullopt;
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().lexically_relative(root).string();
        // Links are sorted out first because is_directory() follows them: a link to a folder would
        // otherwise be recorded as a folder.
        if (e.is_symlink())
            tree[name] = "->" + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            tree[name + "/"] = "";
        else
            tree[name] = read_file(e.path());
    }
    return tree;
}

// Replaces each occurrence of `key`. The search goes on behind the inserted value, so a value that
// contains the key is not expanded again. `key` must not be empty, since an empty text is found at
// each position and the loop would not end.
std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// Fills in the folder paths of an expected log line. They differ per TempHome, so the tables can
// hold just the placeholders {old} and {data}.
std::vector<std::string> expand(const std::vector<std::string>& texts, const TempHome& home) {
    std::vector<std::string> out;
    for (const auto& t : texts)
        out.push_back(replaced(replaced(t, "{old}", home.old_dir().string()), "{data}", home.data_dir().string()));
    return out;
}

// Compares paths by their text, without looking at the disk. With dir /h/c, the path /h/c/vault
// becomes "vault" and is inside, while /h/c2 becomes "../c2" and is not, where a plain prefix
// comparison would accept it. The folder itself becomes "." and counts as inside.
bool inside(const fs::path& p, const fs::path& dir) {
    const auto rel = p.lexically_relative(dir);
    return !rel.empty() && *rel.begin() != "..";
}

// Follows symbolic links, and includes the set-id and sticky bits, so an unexpected one makes the
// comparison fail. When stat fails the test is marked failed and the answer is 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Content long enough to need several reads, and different at every offset.
std::string long_content() {
    std::string s;
    // The letters repeat every 23 bytes. No power of two is a multiple of 23, so a block of such a
    // size that is lost or written twice shifts the letters after it and shows up in the
    // comparison.
    for (int i = 0; i < 200000; ++i) s += static_cast<char>('a' + i % 23);
    return s;
}

// --- location ---

struct LocationCase {
    std::string name;
    std::optional<std::string> home, xdg_data, xdg_config;  // nullopt unsets; "{home}" is the temp home
    std::optional<std::string> data, old;                   // nullopt: no folder can be determined
};

// An empty string is set as an empty variable, which is another case than an unset one. A value
// without the placeholder, such as "rel/d", stays relative.
void set_env(const char* key, const std::optional<std::string>& value, const std::string& home) {
    if (value)
        setenv(key, replaced(*value, "{home}", home).c_str(), 1);
    else
        unsetenv(key);
}

// Asks for the current and the old location under each environment and checks that the preparation
// stops with the same error when the first cannot be determined.
TEST(DataFolderLocation, FollowsXdgThenHomeAndStopsWithoutEither) {
    // The two locations are decided apart from each other. In "xdg without home" the data folder
    // follows from XDG_DATA_HOME, but with neither XDG_CONFIG_HOME nor HOME there is no old
    // folder. In "relative home" a relative HOME is turned down just like a relative XDG path, so
    // nothing is left to go by.
    const std::vector<LocationCase> cases = {
        {"xdg", "{home}", "{home}/d", "{home}/c", "{home}/d/nl.dravoli.tolmare", "{home}/c/nl.dravoli.tolmare"},
        {"home only", "{home}", std::nullopt, std::nullopt, "{home}/.local/share/nl.dravoli.tolmare",
         "{home}/.config/nl.dravoli.tolmare"},
        {"relative xdg is ignored", "{home}", "rel/d", "rel/c", "{home}/.local/share/nl.dravoli.tolmare",
         "{home}/.config/nl.dravoli.tolmare"},
        {"empty xdg is ignored", "{home}", "", "", "{home}/.local/share/nl.dravoli.tolmare",
         "{home}/.config/nl.dravoli.tolmare"},
        {"xdg without home", std::nullopt, "{home}/d", std::nullopt, "{home}/d/nl.dravoli.tolmare", std::nullopt},
        {"nothing usable", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"relative home", "rel", "rel/d", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const std::string h = home.home().string();
        // The environment belongs to the whole process, so the three variables are set or unset
        // for each case and nothing of the previous case shines through.
        set_env("HOME", c.home, h);
        set_env("XDG_DATA_HOME", c.xdg_data, h);
        set_env("XDG_CONFIG_HOME", c.xdg_config, h);

        auto data = platform::data_folder_location();
        auto old = platform::old_data_folder_location();
        if (c.data) {
            ASSERT_TRUE(data.ok()) << data.error().full();
            EXPECT_EQ(data->string(), replaced(*c.data, "{home}", h));
        } else {
            ASSERT_FALSE(data.ok());
            EXPECT_EQ(data.error().full(), "kan lokale app-datamap niet bepalen");
            // An undeterminable data folder makes the preparation itself fail. A folder that
            // cannot be created does not: the last case of MigratesTheOldFolder still gets a
            // result, with warnings.
            auto prepared = prepare_data_folder(test::quiet_hooks());
            ASSERT_FALSE(prepared.ok());
            EXPECT_EQ(prepared.error().full(), "kan lokale app-datamap niet bepalen");
        }
        if (c.old) {
            ASSERT_TRUE(old.ok()) << old.error().full();
            EXPECT_EQ(old->string(), replaced(*c.old, "{home}", h));
        } else {
            EXPECT_FALSE(old.ok());
        }
    }
}

// --- migration through the whole preparation ---

struct PrepareCase {
    std::string name;
    std::optional<Tree> old_before{};  // nullopt: there is no old folder
    // When empty, the data folder is not made beforehand and the preparation has to create it.
    Tree data_before{};
    // Points the config home at the data home, so that both locations come out as the same folder.
    bool old_is_data = false;
    bool cross_volume = false;  // every rename out of the old folder fails with EXDEV
    // The errno that making the data folder fails with; 0 lets it succeed.
    int data_mkdir_fault = 0;
    std::optional<Tree> data_after{};  // nullopt: the data folder does not exist
    std::optional<Tree> old_after{};   // nullopt: the old folder is gone
    // Compared as a complete list in order, so an extra warning fails the case as much as a
    // missing one.
    std::vector<std::string> warnings{};
    std::vector<std::string> infos{};
    std::vector<std::string> old_unlinks{};  // removals inside the old folder, in order
    // Whether a lock file is held afterwards. This is apart from being primary, which the test
    // expects in each case, even where the lock could not be opened.
    bool locked = true;
};

// Checks both folders, the log lines and the order of removals after one full preparation per
// case.
TEST(PrepareDataFolder, MigratesTheOldFolder) {
    const std::string big = long_content();
    // An entry that exists on both sides keeps the new version, and the old one stays behind with
    // a warning. In "vault in both" config.json and rec1/manifest.json clash and stay. mic.wav.age
    // moves into the existing rec1, and rec2 moves as a whole because nothing stands in its place,
    // which makes the 2 items of the info line. The old folder remains because it still holds the
    // two clashing files.
    const std::vector<PrepareCase> cases = {
        {.name = "no old folder",
         .old_before = std::nullopt,
         .data_after = Tree{{"single-instance.lock", ""}}},
        {.name = "old folder is the data folder",
         .old_before = std::nullopt,
         .data_before = {{"config.json", "nieuw"}},
         .old_is_data = true,
         .data_after = Tree{{"config.json", "nieuw"}, {"single-instance.lock", ""}}},
        {.name = "config only in old",
         .old_before = Tree{{"config.json", "oud"}},
         .data_after = Tree{{"config.json", "oud"}, {"single-instance.lock", ""}},
         .infos = {"datamap: 1 item(s) verhuisd naar {data}"},
         .old_unlinks = {"single-instance.lock"}},
        {.name = "vault in both",
         .old_before = Tree{{"config.json", "oud"},
                            {"vault/rec1/manifest.json", "oud-m"},
                            {"vault/rec1/mic.wav.age", "oud-mic"},
                            {"vault/rec2/manifest.json", "r2"}},
         .data_before = {{"config.json", "nieuw"}, {"vault/rec1/manifest.json", "nieuw-m"}},
         .data_after = Tree{{"config.json", "nieuw"},
                            {"single-instance.lock", ""},
                            {"vault/", ""},
                            {"vault/rec1/", ""},
                            {"vault/rec1/manifest.json", "nieuw-m"},
                            {"vault/rec1/mic.wav.age", "oud-mic"},
                            {"vault/rec2/", ""},
                            {"vault/rec2/manifest.json", "r2"}},
         .old_after = Tree{{"config.json", "oud"},
                           {"vault/", ""},
                           {"vault/rec1/", ""},
                           {"vault/rec1/manifest.json", "oud-m"}},
         .warnings = {"datamap: {data}/config.json bestaat al; het oude item blijft staan",
                      "datamap: {data}/vault/rec1/manifest.json bestaat al; het oude item blijft staan"},
         .infos = {"datamap: 2 item(s) verhuisd naar {data}"},
         .old_unlinks = {"single-instance.lock"}},
        {.name = "old lock is deleted, not moved",
         .old_before = Tree{{"single-instance.lock", "oud-lock"}, {"config.json", "oud"}},
         .data_after = Tree{{"config.json", "oud"}, {"single-instance.lock", ""}},
         .infos = {"datamap: 1 item(s) verhuisd naar {data}"},
         .old_unlinks = {"single-instance.lock"}},
        {.name = "other volume",
         .old_before = Tree{{"config.json", "oud"},
                            {"vault/rec1/link", "->mic.wav.age"},
                            {"vault/rec1/manifest.json", "m"},
                            {"vault/rec1/mic.wav.age", big},
                            {"vault/rec1/system.wav.age", "sys"}},
         .data_before = {{"config.json.tmp", "half"}},
         .cross_volume = true,
         .data_after = Tree{{"config.json", "oud"},
                            {"single-instance.lock", ""},
                            {"vault/", ""},
                            {"vault/rec1/", ""},
                            {"vault/rec1/link", "->mic.wav.age"},
                            {"vault/rec1/manifest.json", "m"},
                            {"vault/rec1/mic.wav.age", big},
                            {"vault/rec1/system.wav.age", "sys"}},
         .infos = {"datamap: 2 item(s) verhuisd naar {data}"},
         .old_unlinks = {"single-instance.lock", "config.json", "vault/rec1/link", "vault/rec1/mic.wav.age",
                         "vault/rec1/system.wav.age", "vault/rec1/manifest.json"}},
        {.name = "data folder cannot be made",
         .old_before = Tree{{"config.json", "oud"}},
         .data_mkdir_fault = EACCES,
         .data_after = std::nullopt,
         .old_after = Tree{{"config.json", "oud"}},
         .warnings = {"datamap: {data} niet aan te maken (Permission denied (os error 13)); verhuizen overgeslagen",
                      "datamap-rechten niet te beperken (No such file or directory (os error 2)); overgeslagen",
                      "single-instance-lock niet te openen (No such file or directory (os error 2)); ga door als "
                      "primair"},
         .locked = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        // home.old_dir() does not follow this variable: it still names the usual old location,
        // which stays absent here, so the case expects no old tree.
        if (c.old_is_data) setenv("XDG_CONFIG_HOME", home.data_home().c_str(), 1);
        if (c.old_before) make_tree(home.old_dir(), *c.old_before);
        if (!c.data_before.empty()) make_tree(home.data_dir(), c.data_before);

        std::vector<std::string> old_unlinks;
        auto hooks = test::quiet_hooks([&](Step step, const fs::path& p) {
            // Notes the attempt and lets it go ahead. The old lock file shows up in the expected
            // lists even for cases that have none, because the hook sees the step and not its
            // outcome.
            if (step == Step::unlink && inside(p, home.old_dir()))
                old_unlinks.push_back(p.lexically_relative(home.old_dir()).string());
            // Just renames out of the old folder fail, since a copy is finished by a rename from
            // its .tmp name inside the data folder, and that has to work. In "other volume"
            // config.json and vault are then copied and counted as 2 items. The manifest is the
            // last file removed from rec1, so while other files of that recording remain in the
            // old folder, its manifest is there too.
            if (step == Step::rename && c.cross_volume && inside(p, home.old_dir())) return EXDEV;
            // Without a data folder nothing may leave the old one: the case expects no removals
            // and an untouched old tree.
            if (step == Step::mkdir && p == home.data_dir()) return c.data_mkdir_fault;
            return 0;
        });
        test::LogCapture logs("tolmare_client_lib");
        auto prepared = prepare_data_folder(hooks);

        // Trouble with migrating, narrowing the rights or locking ends up as a warning and not as
        // an error.
        ASSERT_TRUE(prepared.ok()) << prepared.error().full();
        EXPECT_EQ(prepared->data_dir, home.data_dir());
        EXPECT_TRUE(prepared->primary);
        EXPECT_EQ(prepared->lock_file.has_value(), c.locked);
        EXPECT_EQ(read_tree(home.data_dir()), c.data_after);
        // The preparation also removes the old folder once it is empty, hence nullopt and not an
        // empty Tree in the cases where everything moved.
        EXPECT_EQ(read_tree(home.old_dir()), c.old_after);
        if (c.data_after) {
            // This holds for a folder that was already there as well as for a new one.
            EXPECT_EQ(mode_of(home.data_dir()), 0700u);
        }
        EXPECT_EQ(logs.warnings(), expand(c.warnings, home));
        EXPECT_EQ(logs.infos(), expand(c.infos, home));
        EXPECT_EQ(old_unlinks, c.old_unlinks);
    }
}

// --- migration faults ---

struct RaceCase {
    std::string name;
    // The name directly under the old folder that is moved by a single rename.
    std::string entry;
    Tree old_before;
    Tree data_after;
};

// When the source vanishes because another process moved it, the loser must neither count it nor
// touch what has arrived in the data folder; it just logs a warning.
TEST(MigrateDataFolder, KeepsWhatACompetitorMovedInFirst) {
    const std::vector<RaceCase> cases = {
        {"folder", "vault",
         {{"vault/rec1/manifest.json", "m"}, {"vault/rec1/mic.wav.age", "mic"}},
         {{"vault/", ""}, {"vault/rec1/", ""}, {"vault/rec1/manifest.json", "m"}, {"vault/rec1/mic.wav.age", "mic"}}},
        {"file", "config.json", {{"config.json", "cfg"}}, {{"config.json", "cfg"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        make_tree(home.old_dir(), c.old_before);
        fs::create_directories(home.data_dir());
        const fs::path source = home.old_dir() / c.entry;
        auto hooks = test::quiet_hooks([&](Step step, const fs::path& p) {
            if (step != Step::rename || p != source) return 0;
            // The other process wins the rename an instant before this one.
            EXPECT_EQ(::rename(source.c_str(), (home.data_dir() / c.entry).c_str()), 0);
            return ENOENT;
        });
        test::LogCapture logs("tolmare_client_lib");

        // The item was moved, but not by this call, so it is not counted here.
        EXPECT_EQ(migrate_data_folder(home.old_dir(), home.data_dir(), hooks), 0u);
        EXPECT_EQ(read_tree(home.data_dir()), c.data_after);
        EXPECT_EQ(read_tree(home.old_dir()), Tree{});
        EXPECT_EQ(logs.warnings(), std::vector<std::string>{"datamap: " + source.string() +
                                                            " niet te verhuizen (No such file or directory (os "
                                                            "error 2)); blijft in de oude map"});
    }
}

struct CopyFaultCase {
    std::string name;
    std::string entry;
    Tree old_before;
    Tree competitor;           // put into the data folder just before the rename fails
    fs::path faulty;           // relative to the data folder
    // This step fails with `fault` when it reaches the faulty path, after the rename of the entry
    // has already been refused.
    Step faulty_step;
    int fault;
    Tree data_after;
    // The text of `fault` as the log shows it; the EXDEV that led to the copy is not what gets
    // reported.
    std::string error;
};

// The refused rename forces a copy, which then breaks off halfway. The old folder must still be
// complete and the data folder must hold nothing but what others put there.
TEST(MigrateDataFolder, FailedCopyRemovesOnlyWhatItCreated) {
    const Tree vault = {{"vault/rec1/a.wav.age", "a"},
                        {"vault/rec1/b.wav.age", long_content()},
                        {"vault/rec1/c.wav.age", "c"},
                        {"vault/rec1/manifest.json", "m"},
                        {"vault/rec2/manifest.json", "m2"}};
    const std::string no_space = "No space left on device (os error 28)";
    // In the second case the other process has put ander.txt into vault/rec1 before the copy
    // starts. The clean-up takes away the copied files, but vault and rec1 stay because they hold
    // a file that is not this process's own. In the first case the same fault leaves the data
    // folder empty.
    const std::vector<CopyFaultCase> cases = {
        {"disk full in the middle of a folder", "vault", vault, {}, "vault/rec1/b.wav.age.tmp", Step::write, ENOSPC,
         {}, no_space},
        {"another process made the folder meanwhile", "vault", vault, {{"vault/rec1/ander.txt", "van de ander"}},
         "vault/rec1/b.wav.age.tmp", Step::write, ENOSPC,
         {{"vault/", ""}, {"vault/rec1/", ""}, {"vault/rec1/ander.txt", "van de ander"}}, no_space},
        {"file flush fails", "config.json", {{"config.json", "cfg"}}, {}, "config.json.tmp", Step::sync, EIO, {},
         "Input/output error (os error 5)"},
        {"file rename fails", "config.json", {{"config.json", "cfg"}}, {}, "config.json.tmp", Step::rename, EIO, {},
         "Input/output error (os error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        make_tree(home.old_dir(), c.old_before);
        fs::create_directories(home.data_dir());
        const fs::path source = home.old_dir() / c.entry;
        auto hooks = test::quiet_hooks([&](Step step, const fs::path& p) {
            // Matches the first rename of the entry itself. The rename of the finished .tmp file
            // has another path, so the "file rename fails" case gets its own error from the return
            // below.
            if (step == Step::rename && p == source) {
                make_tree(home.data_dir(), c.competitor);
                return EXDEV;
            }
            return step == c.faulty_step && p == home.data_dir() / c.faulty ? c.fault : 0;
        });
        test::LogCapture logs("tolmare_client_lib");

        EXPECT_EQ(migrate_data_folder(home.old_dir(), home.data_dir(), hooks), 0u);
        EXPECT_EQ(read_tree(home.data_dir()), c.data_after);
        // The table names files without their folders, while read_tree lists folders too. Writing
        // the same tree to a separate folder and reading it back gives a comparable expectation.
        make_tree(home.home() / "expected", c.old_before);
        EXPECT_EQ(read_tree(home.old_dir()), read_tree(home.home() / "expected"));
        EXPECT_EQ(logs.warnings(), std::vector<std::string>{"datamap: " + source.string() + " niet te verhuizen (" +
                                                            c.error + "); blijft in de oude map"});
    }
}

// Not being able to tell whether the target exists is handled as if it does: the item stays where
// it is and a warning says why.
TEST(MigrateDataFolder, KeepsItemWhenTargetCannotBeInspected) {
    TempHome home;
    make_tree(home.old_dir(), {{"config.json", "oud"}});
    // A file where the data folder should be: lstat of anything inside it fails with ENOTDIR.
    test::write_file(home.data_dir(), "geen map");
    int renames = 0;
    auto hooks = test::quiet_hooks([&](Step step, const fs::path&) {
        // The comparison adds 1 for a rename and 0 for another step.
        renames += step == Step::rename;
        return 0;
    });
    test::LogCapture logs("tolmare_client_lib");

    EXPECT_EQ(migrate_data_folder(home.old_dir(), home.data_dir(), hooks), 0u);
    // A target that may exist is never moved onto, not even tried.
    EXPECT_EQ(renames, 0);
    EXPECT_EQ(read_tree(home.old_dir()), (Tree{{"config.json", "oud"}}));
    EXPECT_EQ(read_file(home.data_dir()), "geen map");
    EXPECT_EQ(logs.warnings(), std::vector<std::string>{"datamap: " + (home.old_dir() / "config.json").string() +
                                                        " niet te verhuizen (Not a directory (os error 20)); "
                                                        "blijft in de oude map"});
}

// Blocks until the last write end of the pipe is closed, or reading fails, and throws away what it
// reads. The tests use it to wait for a signal that consists of closing the pipe.
void read_all(int fd) {
    char c;
    while (::read(fd, &c, 1) > 0) {
    }
}

// Two processes migrate the same old folder at the same moment. Together they must move
// everything, and each item may be counted by just one of them.
TEST(MigrateDataFolder, TwoProcessesAtOnceLoseNothing) {
    Tree old_tree;
    Tree expected;
    for (int i = 0; i < 50; ++i) old_tree["f" + std::to_string(i)] = "inhoud " + std::to_string(i);
    for (int d = 0; d < 10; ++d) {
        // Folders are entered in the expectation alone: make_tree makes them along with their
        // files, but read_tree reports them separately.
        expected["d" + std::to_string(d) + "/"] = "";
        for (int i = 0; i < 5; ++i)
            old_tree["d" + std::to_string(d) + "/g" + std::to_string(i)] = std::to_string(d) + "-" + std::to_string(i);
    }
    for (const auto& [k, v] : old_tree) expected[k] = v;

    // The two processes interleave differently from run to run, so several rounds give a clash
    // more chances to appear.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempHome home;
        make_tree(home.old_dir(), old_tree);
        fs::create_directories(home.data_dir());
        test::LogCapture logs("tolmare_client_lib");

        int barrier[2];
        // Both children wait on this pipe. A child has to close its own copy of the write end
        // first, or its read would not come to an end.
        ASSERT_EQ(::pipe2(barrier, O_CLOEXEC), 0);
        std::vector<pid_t> children;
        for (int k = 0; k < 2; ++k) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(barrier[1]);
                read_all(barrier[0]);
                // The child reports its count as its exit status, which carries 8 bits; at most 60
                // items fit easily. It leaves through _exit, so the destructors of the objects
                // copied by the fork, such as `home`, do not run in the child.
                const auto moved = migrate_data_folder(home.old_dir(), home.data_dir(), test::quiet_hooks());
                ::_exit(static_cast<int>(moved));
            }
            children.push_back(pid);
        }
        ::close(barrier[0]);
        ::close(barrier[1]);  // both start now
        int total = 0;
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            total += WEXITSTATUS(status);
        }
        // 50 loose files and 10 folders make 60 items; a folder moved as a whole counts once,
        // whatever it holds.
        EXPECT_EQ(total, 60);
        EXPECT_EQ(read_tree(home.data_dir()), expected);
        // Calling the migration directly leaves the emptied old folder standing, unlike the full
        // preparation.
        EXPECT_EQ(read_tree(home.old_dir()), Tree{});
    }
}

// --- access ---

struct AccessCase {
    std::string name;
    std::function<void(const TempHome&)> setup;  // makes the data folder
    // "data" stands for the data folder; another value is a path under the temporary home.
    fs::path checked;                            // whose mode is looked at afterwards
    mode_t mode;
    std::vector<std::string> warnings;
};

// The checked folder starts at 0755, so 0700 afterwards means it was narrowed and 0755 means it
// was left alone. For the link it is the folder behind it that must keep its rights.
TEST(NarrowDataFolderAccess, OwnerOnlyAndNeverThroughALink) {
    const std::vector<AccessCase> cases = {
        {"own folder", [](const TempHome& h) { fs::create_directories(h.data_dir()); }, "data", 0700, {}},
        {"symbolic link",
         [](const TempHome& h) {
             fs::create_directories(h.home() / "elders");
             fs::create_directory_symlink(h.home() / "elders", h.data_dir());
         },
         "elders", 0755,
         {"datamap-rechten niet te beperken (Not a directory (os error 20)); overgeslagen"}},
        {"another user's folder",
         [](const TempHome& h) {
             fs::create_directories(h.data_dir());
             // Giving a folder to another user takes root rights. Root could also change the mode
             // of that folder, so the unchanged 0755 comes from the ownership check and not from a
             // refusal by the system.
             ASSERT_EQ(::chown(h.data_dir().c_str(), 65534, 65534), 0);
         },
         "data", 0755, {"datamap-rechten niet te beperken (map is van een andere gebruiker); overgeslagen"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        c.setup(home);
        const fs::path checked = c.checked == "data" ? home.data_dir() : home.home() / c.checked;
        // Set explicitly, so the starting mode does not depend on the umask.
        ASSERT_EQ(::chmod(checked.c_str(), 0755), 0);
        test::LogCapture logs("tolmare_client_lib");

        narrow_data_folder_access(home.data_dir());
        EXPECT_EQ(mode_of(checked), c.mode);
        EXPECT_EQ(logs.warnings(), c.warnings);
    }
}

// --- single-instance lock ---

struct LockCase {
    std::string name;
    std::function<std::unique_ptr<test::Process>(const TempHome&)> setup;  // answers a lock holder, if any
    // Being primary does not require a lock: in "folder missing" the client goes on as primary
    // without one. Just a lock held by another makes it secondary.
    bool primary;
    bool locked;
    std::vector<std::string> warnings;
};

TEST(SingleInstanceLock, DecidesPrimaryFromTheLock) {
    const std::vector<LockCase> cases = {
        {"free",
         [](const TempHome& h) {
             // The lock file already has content, which must survive: opening it for the lock may
             // not truncate it.
             test::write_file(h.data_dir() / "single-instance.lock", "inhoud");
             return std::unique_ptr<test::Process>();
         },
         true, true, {}},
        {"held by the flock tool",
         [](const TempHome& h) {
             fs::create_directories(h.data_dir());
             // flock keeps the lock for as long as the shell it starts is running. The shell
             // prints "vast" when the lock is already held, then waits in `read` until its input
             // is closed.
             auto holder = std::make_unique<test::Process>(
                 "/usr/bin/flock", std::vector<std::string>{"-n", (h.data_dir() / "single-instance.lock").string(),
                                                            "sh", "-c", "echo vast; read x; exit 0"});
             // Waiting for this line makes sure the lock is taken before the code under test
             // tries.
             EXPECT_EQ(holder->read_line(), "vast");
             return holder;
         },
         false, false, {"er draait al een Tolmare-instantie — deze doet geen crash-herstel/synclus"}},
        {"folder missing", [](const TempHome&) { return std::unique_ptr<test::Process>(); }, true, false,
         {"single-instance-lock niet te openen (No such file or directory (os error 2)); ga door als primair"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        // The holder has to stay alive until after the attempt, so it is kept here and ended at
        // the bottom of the loop.
        auto holder = c.setup(home);
        test::LogCapture logs("tolmare_client_lib");

        auto outcome = take_single_instance_lock(home.data_dir());
        EXPECT_EQ(outcome.primary, c.primary);
        ASSERT_EQ(outcome.lock_file.has_value(), c.locked);
        EXPECT_EQ(logs.warnings(), c.warnings);
        if (outcome.lock_file) {
            // An inherited descriptor would keep the lock alive in a child after we end.
            EXPECT_NE(::fcntl(outcome.lock_file->fd(), F_GETFD) & FD_CLOEXEC, 0);
            EXPECT_EQ(read_file(home.data_dir() / "single-instance.lock"), "inhoud");
        }
        if (holder) {
            holder->close_stdin();
            EXPECT_EQ(holder->wait(), 0);
        }
    }
}

// The child takes the lock and keeps it while the parent tries, then ends so the parent can try
// again. `report` carries the child's verdict to the parent; closing `release` tells the child to
// stop.
TEST(SingleInstanceLock, OnlyOneOfTwoProcessesIsPrimary) {
    TempHome home;
    fs::create_directories(home.data_dir());
    int report[2];
    int release[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(report[0]);
        ::close(release[1]);
        // `outcome` owns the descriptor and stays in scope until the child exits, so the lock is
        // held all that time.
        auto outcome = take_single_instance_lock(home.data_dir());
        // 'p' needs both the primary role and a real lock, because a client that could not open
        // the lock file is primary too.
        const char verdict = outcome.primary && outcome.lock_file ? 'p' : 's';
        if (::write(report[1], &verdict, 1) != 1) ::_exit(2);
        read_all(release[0]);
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    char verdict = 0;
    // Blocks until the child has made its attempt, which fixes the order of the two. Had the child
    // died first, the read would return 0, as the parent has closed its own write end.
    ASSERT_EQ(::read(report[0], &verdict, 1), 1);
    EXPECT_EQ(verdict, 'p');
    test::LogCapture logs("tolmare_client_lib");

    auto second = take_single_instance_lock(home.data_dir());
    EXPECT_FALSE(second.primary);
    EXPECT_FALSE(second.lock_file.has_value());
    EXPECT_EQ(logs.warnings(),
              std::vector<std::string>{"er draait al een Tolmare-instantie — deze doet geen crash-herstel/synclus"});

    ::close(release[1]);
    int status = 0;
    // The child must have ended before the next attempt, or its lock could still be in force.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(report[0]);
    // The system drops the lock with the process that held it.
    auto after = take_single_instance_lock(home.data_dir());
    EXPECT_TRUE(after.primary);
    EXPECT_TRUE(after.lock_file.has_value());
}

}  // namespace
}  // namespace tolmare::lib
