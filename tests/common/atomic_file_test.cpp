/*
 * Runs the atomic write, the no-replace rename, the retried deletes, the ordered folder removal
 * and the sorted listing against real files in a scratch folder. Tests that need failures or
 * counts pass the hooks of a Recorder: its rule turns chosen steps on chosen paths into errno
 * values, and its delay hook stores each wait instead of sleeping, so retry schedules are checked
 * without real time passing. A test first prepares the disk, then makes the call, then compares
 * the returned errno, the recorded steps and sleeps, and what is left on disk.
 */
#include "common/atomic_file.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tolmare::files {
namespace {

using std::chrono::milliseconds;

// Mode 0755, so that an unprivileged child can reach into it.
struct ScratchDir : test::TempDir {
    ScratchDir() : TempDir("tolmare-atomic", fs::perms(0755)) {}
};

using test::read_file;

using test::write_file;

// Looks at the name itself, so a dangling link counts as present, where a plain fs::exists would
// follow it and answer false. The error_code overload makes a missing path come back as false
// instead of an exception.
bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Records every call the code makes through the hooks and fails the ones `rule` picks.
struct Recorder {
    // One step as the hook saw it. The vector of these keeps the order across paths, which the
    // per-path counts lose; the folder removal tests depend on that order.
    struct Call {
        Step step;
        fs::path path;
    };
    // The result is an errno that makes the step fail, or 0 to let it go ahead. An empty rule lets
    // everything through, so a test can record without injecting faults.
    std::function<int(Step, const fs::path&, int nth)> rule;  // nth call of this step on this path
    std::vector<Call> calls;
    std::vector<milliseconds> sleeps;
    // Keyed by step and path together, so retries on one file do not shift the nth value another
    // file or another step receives.
    std::map<std::pair<Step, fs::path>, int> counts;

    // The lambdas hold `this`, so the Recorder has to stay alive and in place for as long as the
    // returned hooks are in use.
    Hooks hooks() {
        return Hooks{
            [this](Step step, const fs::path& path) {
                // Logged before the rule is asked, so attempts that are made to fail appear in
                // calls and counts as well.
                calls.push_back({step, path});
                // The post-increment makes nth start at 0: a rule with `nth < 3` fails calls 0, 1
                // and 2 and lets the fourth through.
                const int nth = counts[{step, path}]++;
                return rule ? rule(step, path, nth) : 0;
            },
            [this](milliseconds delay) { sleeps.push_back(delay); },
            {},
        };
    }
    int count(Step step, const fs::path& path) const {
        // A lookup with find keeps this const and adds no entry; a step that was never reached
        // counts as 0.
        const auto it = counts.find({step, path});
        return it == counts.end() ? 0 : it->second;
    }
    // Adds up the delays that were asked for, not time that passed; with no sleeps the sum is 0
    // ms.
    milliseconds slept() const { return std::accumulate(sleeps.begin(), sleeps.end(), milliseconds(0)); }
};

// Maps success to 0, so one expected errno per case covers both outcomes. Only the number is
// compared, not the category of the code.
int error_value(const Status& status) { return status.ok() ? 0 : status.error().code().value(); }

TEST(AtomicFile, TmpPathAppendsToTheFullFileName) {
    // The suffix goes behind the whole name. Swapping the last extension instead would turn
    // mic.wav.age into mic.wav.tmp, the same tmp name that mic.wav gets.
    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {"manifest.json", "manifest.json.tmp"},
        {"ca-cert.pem", "ca-cert.pem.tmp"},
        {"/data/vault/1712345678901/manifest.json", "/data/vault/1712345678901/manifest.json.tmp"},
        {"mic.wav.age", "mic.wav.age.tmp"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(tmp_path(path), expected);
    }
}

TEST(AtomicFile, WritesExactContentAndLeavesNoTmp) {
    struct Case {
        const char* name;
        // nullopt means the file is not created beforehand, which differs from a file that exists
        // and is empty.
        std::optional<std::string> old_target;
        std::optional<std::string> leftover_tmp;
    };
    const std::vector<Case> cases = {
        {"new file", std::nullopt, std::nullopt},
        {"replaces old content", std::string(5000, 'o'), std::nullopt},
        {"reuses a longer leftover tmp", std::string("old"), std::string(9000, 'x')},
    };
    // The length is given because of the zero byte in the middle: 3 + 1 + 7 + 1 = 12 bytes. Built
    // from the bare literal, the string would stop after "new" and the test would miss content cut
    // at a zero byte.
    const std::string data("new\0content\n", 12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path target = dir / "manifest.json";
        if (c.old_target) write_file(target, *c.old_target);
        // The leftover is 9000 bytes against 12 new ones, so if the tmp file were reused without
        // being emptied, its old tail would end up in the target and the content check would fail.
        if (c.leftover_tmp) write_file(tmp_path(target), *c.leftover_tmp);

        ASSERT_TRUE(write_atomic(target, data).ok());

        EXPECT_EQ(read_file(target), data);
        EXPECT_FALSE(exists_no_follow(tmp_path(target)));
        // Mode 0600 is asserted for the case that starts with neither file. With an older target
        // or tmp in place the test leaves the resulting mode open.
        if (!c.old_target && !c.leftover_tmp) {
            EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

TEST(AtomicFile, RetriesTheWholeWriteOnTransientErrors) {
    struct Case {
        Step step;
        int err;
    };
    // Three different transient errnos at three different steps, all before the rename, so the
    // target must stay untouched until an attempt gets through.
    const std::vector<Case> cases = {{Step::open, EBUSY}, {Step::write, ETXTBSY}, {Step::sync, EAGAIN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        ScratchDir dir;
        const fs::path target = dir / "manifest.json";
        write_file(target, "old");
        Recorder rec;
        // Bound to the tmp path, so the same step on another path, such as a sync of the parent
        // folder, is not disturbed.
        rec.rule = [&](Step step, const fs::path& path, int nth) {
            return step == c.step && path == tmp_path(target) && nth < 3 ? c.err : 0;
        };

        ASSERT_TRUE(write_atomic(target, "new", rec.hooks()).ok());

        EXPECT_EQ(read_file(target), "new");
        // Three failures give three waits, each double the one before; the fourth attempt succeeds
        // and adds none.
        EXPECT_EQ(rec.sleeps, (std::vector<milliseconds>{milliseconds(25), milliseconds(50), milliseconds(100)}));
        // Every retry starts again from the open.
        EXPECT_EQ(rec.count(Step::open, tmp_path(target)), 4);
        // The failed attempts stop before the rename, so it is reached once, by the attempt that
        // wrote everything.
        EXPECT_EQ(rec.count(Step::rename, tmp_path(target)), 1);
    }
}

TEST(AtomicFile, GivesUpAfterTenAttemptsKeepingOldContent) {
    struct Case {
        Step step;
        // Expected number of calls on the tmp path. When the open keeps failing the rename is
        // never reached, hence 10 and 0; when the rename keeps failing the one finished tmp file
        // is kept for all ten tries, hence 1 and 10.
        int open_calls;
        int rename_calls;
    };
    // A failing rename is retried alone: the write is not repeated.
    const std::vector<Case> cases = {{Step::open, 10, 0}, {Step::rename, 1, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        ScratchDir dir;
        const fs::path target = dir / "manifest.json";
        write_file(target, "old");
        Recorder rec;
        // Ignores nth, so the step fails on every attempt and the retry limit alone ends the loop.
        rec.rule = [&](Step step, const fs::path& path, int) {
            return step == c.step && path == tmp_path(target) ? EBUSY : 0;
        };

        const Status st = write_atomic(target, "new", rec.hooks());

        ASSERT_FALSE(st.ok());
        EXPECT_EQ(error_value(st), EBUSY);
        // Waits lie between attempts: ten attempts have nine gaps, and there is no wait after the
        // last failure.
        EXPECT_EQ(rec.sleeps.size(), 9u);
        // The total fits doubling up to a ceiling of 200 ms: 25 + 50 + 100 + 6 x 200 = 1375.
        // Changing the first delay, the ceiling or the number of attempts changes this figure.
        EXPECT_EQ(rec.slept(), milliseconds(1375));
        EXPECT_EQ(rec.count(Step::open, tmp_path(target)), c.open_calls);
        EXPECT_EQ(rec.count(Step::rename, tmp_path(target)), c.rename_calls);
        EXPECT_EQ(read_file(target), "old");
        EXPECT_FALSE(exists_no_follow(tmp_path(target)));
    }
}

TEST(AtomicFile, OtherErrorsFailAtOnceKeepingOldContent) {
    struct Case {
        Step step;
        int err;
    };
    // EACCES, EPERM and EROFS are permission answers on Linux: waiting does not change them.
    const std::vector<Case> cases = {
        {Step::write, ENOSPC}, {Step::rename, EXDEV}, {Step::sync, EIO},
        {Step::open, EACCES},  {Step::open, EPERM},   {Step::open, EROFS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        ScratchDir dir;
        const fs::path target = dir / "manifest.json";
        write_file(target, "old");
        Recorder rec;
        // Fails every call of the step, so a wrongly repeated attempt would show up as a second
        // count and a recorded sleep.
        rec.rule = [&](Step step, const fs::path& path, int) {
            return step == c.step && path == tmp_path(target) ? c.err : 0;
        };

        const Status st = write_atomic(target, "new", rec.hooks());

        EXPECT_EQ(error_value(st), c.err);
        EXPECT_TRUE(rec.sleeps.empty());
        EXPECT_EQ(rec.count(c.step, tmp_path(target)), 1);
        EXPECT_EQ(read_file(target), "old");
        // Holds for failures after the tmp file was created, such as ENOSPC or EXDEV, as well as
        // for a refused open that created nothing.
        EXPECT_FALSE(exists_no_follow(tmp_path(target)));
    }
}

TEST(AtomicFile, MissingParentFolderFailsAtOnce) {
    ScratchDir dir;
    Recorder rec;
    // No rule is set, so the ENOENT comes from the system itself. It must not be retried, and the
    // missing folder must not be created on the way.
    const Status st = write_atomic(dir / "missing" / "manifest.json", "new", rec.hooks());
    EXPECT_EQ(error_value(st), ENOENT);
    EXPECT_TRUE(rec.sleeps.empty());
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(AtomicFile, ReadOnlyFolderFailsAtOnceForUnprivilegedUser) {
    ScratchDir dir;
    const fs::path folder = dir / "readonly";
    fs::create_directory(folder);
    // Set explicitly because create_directory applies the umask. With 0755 the other user can
    // enter the folder and read in it but cannot create the tmp file there.
    fs::permissions(folder, fs::perms(0755));
    const fs::path target = folder / "manifest.json";
    write_file(target, "old");

    // The child has its own copy of memory, so its result has to travel back through a pipe; a
    // failed expectation inside the child would not be seen by the parent.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Dropping the user id cannot be undone for a process that gave up root, so it happens in a
    // child and the test process keeps its rights.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        int answer[2] = {-1, -1};  // errno of write_atomic, number of sleeps
        // The group goes first: after setuid the process no longer has the right to change it. If
        // either call is refused, answer keeps its -1 and the parent stops with the message about
        // uid 65534.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            Recorder rec;
            const Status st = write_atomic(target, "new", rec.hooks());
            answer[0] = error_value(st);
            answer[1] = static_cast<int>(rec.sleeps.size());
        }
        // The child then leaves through _exit, so it neither runs on into the remaining tests nor
        // runs the ScratchDir destructor on the folder the parent still has to inspect.
        const bool sent = ::write(fds[1], answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    int answer[2] = {0, 0};
    // The parent has closed its own write end by now. Otherwise a child that died without
    // answering would leave this read waiting forever instead of returning 0.
    const ssize_t got = ::read(fds[0], answer, sizeof answer);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof answer));
    ASSERT_NE(answer[0], -1) << "could not drop to uid 65534";

    EXPECT_EQ(answer[0], EACCES);
    EXPECT_EQ(answer[1], 0);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_FALSE(exists_no_follow(tmp_path(target)));
}

TEST(AtomicFile, DoesNotWriteThroughLinkAtTmpName) {
    ScratchDir dir;
    const fs::path target = dir / "manifest.json";
    const fs::path elsewhere = dir / "elsewhere.txt";
    write_file(target, "old");
    write_file(elsewhere, "keep");
    // The link occupies the exact name the write will open. An open that followed it would empty
    // elsewhere.txt and put the new content there.
    fs::create_symlink(elsewhere, tmp_path(target));

    const Status st = write_atomic(target, "new");

    // ELOOP is what open gives on Linux for a link in the last position when O_NOFOLLOW is set.
    EXPECT_EQ(error_value(st), ELOOP);
    EXPECT_EQ(read_file(elsewhere), "keep");
    EXPECT_EQ(read_file(target), "old");
    // The cleanup removes the link itself, never what it points to.
    EXPECT_FALSE(exists_no_follow(tmp_path(target)));
}

TEST(AtomicFile, RenameNoReplaceNeverReplaces) {
    struct Case {
        const char* name;
        bool folder;
        bool to_exists;
        bool unsupported;  // the file system answers EINVAL to RENAME_NOREPLACE
        int expected;
    };
    // Without the rename flag a file can still be moved and an existing target still gives EEXIST,
    // but a folder is refused with EINVAL rather than moved without the guarantee.
    const std::vector<Case> cases = {
        {"file to a free name", false, false, false, 0},
        {"file onto an existing one", false, true, false, EEXIST},
        {"folder to a free name", true, false, false, 0},
        {"fallback: file to a free name", false, false, true, 0},
        {"fallback: file onto an existing one", false, true, true, EEXIST},
        {"fallback: folder refused", true, false, true, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path from = dir / "from";
        const fs::path to = dir / "to";
        if (c.folder) {
            fs::create_directory(from);
            // A file inside shows that the folder moved, or stayed, with its content.
            write_file(from / "inside", "from");
        } else {
            write_file(from, "from");
        }
        if (c.to_exists) write_file(to, "to");
        Recorder rec;
        // Fails the rename step on whatever path it is called with, so a file that still arrives
        // in the fallback cases cannot have been moved by that step.
        rec.rule = [&](Step step, const fs::path&, int) { return c.unsupported && step == Step::rename ? EINVAL : 0; };

        const Status st = rename_noreplace_with_retry(from, to, rec.hooks());

        EXPECT_EQ(error_value(st), c.expected);
        const fs::path moved_file = c.folder ? to / "inside" : to;
        if (c.expected == 0) {
            EXPECT_FALSE(exists_no_follow(from));
            EXPECT_EQ(read_file(moved_file), "from");
        } else {
            // A refusal must leave the source complete under its old name, also when the fallback
            // was tried.
            EXPECT_EQ(read_file(c.folder ? from / "inside" : from), "from");
            if (c.to_exists) {
                EXPECT_EQ(read_file(to), "to");
            } else {
                EXPECT_FALSE(exists_no_follow(to));
            }
        }
    }
}

TEST(AtomicFile, RemoveFileCountsMissingAsRemoved) {
    struct Case {
        const char* name;
        bool create;
        // The first this many unlink calls answer EBUSY. With 2 on a missing file, the third call
        // finds nothing there and counts as success after two sleeps; with 10, every attempt is
        // used up and the file stays.
        int busy_times;
        int expected;
        std::size_t sleeps;
    };
    const std::vector<Case> cases = {
        {"existing file", true, 0, 0, 0},
        {"missing file", false, 0, 0, 0},
        {"missing after transient errors", false, 2, 0, 2},
        {"transient error on every attempt", true, 10, EBUSY, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path file = dir / "mic.wav";
        if (c.create) write_file(file, "data");
        Recorder rec;
        rec.rule = [&](Step step, const fs::path&, int nth) { return step == Step::unlink && nth < c.busy_times ? EBUSY : 0; };

        EXPECT_EQ(error_value(remove_file_with_retry(file, rec.hooks())), c.expected);
        EXPECT_EQ(rec.sleeps.size(), c.sleeps);
        // The file may remain in one situation: when an error was returned.
        EXPECT_EQ(exists_no_follow(file), c.expected != 0);
    }
}

TEST(AtomicFile, RemoveFileRefusesAFolder) {
    ScratchDir dir;
    fs::create_directory(dir / "sub");
    Recorder rec;
    // On Linux unlink answers EISDIR for a folder. That is not a transient error, so there is no
    // sleep either.
    EXPECT_EQ(error_value(remove_file_with_retry(dir / "sub", rec.hooks())), EISDIR);
    EXPECT_TRUE(rec.sleeps.empty());
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

// The unlink and rmdir calls remove_dir_all_last made, as "unlink name" / "rmdir name" relative
// to `base`.
std::vector<std::string> removals(const Recorder& rec, const fs::path& base) {
    // Keeps the recorded order and drops other steps such as listings. Failed attempts would
    // appear too, since the Recorder logs a call before its rule decides.
    std::vector<std::string> out;
    for (const auto& call : rec.calls) {
        if (call.step == Step::unlink) out.push_back("unlink " + call.path.lexically_relative(base).string());
        // A path relative to itself is ".", so removing the top folder reads as "rmdir .".
        if (call.step == Step::rmdir) out.push_back("rmdir " + call.path.lexically_relative(base).string());
    }
    return out;
}

TEST(AtomicFile, RemoveDirAllLastRemovesPrefixedEntriesLast) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        // Compared with the start of the name, so "manifest.json" also holds back
        // "manifest.json.tmp".
        std::string prefix;
        std::vector<std::string> expected;
    };
    // Within a folder the other entries go first in name order, then the prefixed ones, then the
    // folder. In the nested case plain order would be a.wav, meta.json, sub, z.wav; the prefix
    // moves meta.json behind z.wav, and sub is emptied by the same rule when its turn comes.
    const std::vector<Case> cases = {
        {"vault folder",
         {"system.wav.age", "manifest.json.tmp", "mic.wav.age", "manifest.json"},
         "manifest.json",
         {"unlink mic.wav.age", "unlink system.wav.age", "unlink manifest.json", "unlink manifest.json.tmp",
          "rmdir ."}},
        {"nested folder keeps its own description last",
         {"meta.json", "sub/meta.json", "sub/b.txt", "a.wav", "z.wav"},
         "meta.json",
         {"unlink a.wav", "unlink sub/b.txt", "unlink sub/meta.json", "rmdir sub", "unlink z.wav",
          "unlink meta.json", "rmdir ."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const fs::path dir = scratch / "1712345678901";
        for (const auto& f : c.files) {
            // For a name without a slash this creates dir itself; for "sub/b.txt" it creates the
            // subfolder as well.
            fs::create_directories((dir / f).parent_path());
            write_file(dir / f, f);
        }
        Recorder rec;

        ASSERT_TRUE(remove_dir_all_last(dir, c.prefix, rec.hooks()).ok());

        auto got = removals(rec, dir);
        EXPECT_EQ(got, c.expected);
        EXPECT_FALSE(exists_no_follow(dir));
    }
}

TEST(AtomicFile, RemoveDirAllLastNeverFollowsLinks) {
    struct Case {
        const char* name;
        bool link_is_dir_itself;
    };
    for (const auto& c : std::vector<Case>{{"link inside the tree", false}, {"the folder is a link", true}}) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const fs::path outside = scratch / "outside";
        fs::create_directory(outside);
        // The names match those used inside the folder, one with the prefix and one without, so a
        // removal that went through the link would be noticed in either phase.
        write_file(outside / "manifest.json", "keep");
        write_file(outside / "mic.wav.age", "keep");
        const fs::path dir = scratch / "1712345678901";
        if (c.link_is_dir_itself) {
            // Here the path handed over is itself a link: the call succeeds by removing the link
            // and leaves the folder behind it alone.
            fs::create_directory_symlink(outside, dir);
        } else {
            fs::create_directory(dir);
            write_file(dir / "mic.wav.age", "x");
            fs::create_directory_symlink(outside, dir / "link");
        }

        ASSERT_TRUE(remove_dir_all_last(dir, "manifest.json").ok());

        EXPECT_FALSE(exists_no_follow(dir));
        EXPECT_EQ(read_file(outside / "manifest.json"), "keep");
        EXPECT_EQ(read_file(outside / "mic.wav.age"), "keep");
    }
}

TEST(AtomicFile, RemoveDirAllLastStopsAtFirstFailure) {
    ScratchDir scratch;
    const fs::path dir = scratch / "1712345678901";
    fs::create_directory(dir);
    for (const char* name : {"mic.wav.age", "system.wav.age", "manifest.json", "manifest.json.tmp"})
        write_file(dir / name, name);
    Recorder rec;
    // The order is mic.wav.age, system.wav.age, then the two manifest names. The fault hits the
    // second, so one file is gone and three must remain.
    rec.rule = [&](Step step, const fs::path& path, int) {
        return step == Step::unlink && path == dir / "system.wav.age" ? EIO : 0;
    };

    EXPECT_EQ(error_value(remove_dir_all_last(dir, "manifest.json", rec.hooks())), EIO);

    EXPECT_FALSE(exists_no_follow(dir / "mic.wav.age"));
    // The manifest files outlive a failed removal, so what is left of the folder still has its
    // description.
    for (const char* name : {"system.wav.age", "manifest.json", "manifest.json.tmp"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(dir / name), name);
    }
    EXPECT_TRUE(rec.sleeps.empty());
}

TEST(AtomicFile, RemoveDirAllLastHandlesMissingAndNonFolders) {
    ScratchDir scratch;
    write_file(scratch / "file", "keep");
    // A missing folder counts as already removed, while a plain file in its place is an error and
    // is kept.
    const std::vector<std::pair<fs::path, int>> cases = {
        {scratch / "missing", 0},
        {scratch / "file", ENOTDIR},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(error_value(remove_dir_all_last(path, "meta.json")), expected);
    }
    EXPECT_EQ(read_file(scratch / "file"), "keep");
}

TEST(AtomicFile, RemoveDirAllLastRetriesTheFolderItself) {
    ScratchDir scratch;
    const fs::path dir = scratch / "1712345678901";
    fs::create_directory(dir);
    Recorder rec;
    // The folder is empty, so rmdir is the one removal needed. Calls 0 and 1 fail and the third
    // succeeds, which gives the two waits below.
    rec.rule = [&](Step step, const fs::path&, int nth) { return step == Step::rmdir && nth < 2 ? EBUSY : 0; };

    ASSERT_TRUE(remove_dir_all_last(dir, "meta.json", rec.hooks()).ok());

    EXPECT_EQ(rec.sleeps, (std::vector<milliseconds>{milliseconds(25), milliseconds(50)}));
    EXPECT_FALSE(exists_no_follow(dir));
}

TEST(AtomicFile, ListDirSortsByNameBytes) {
    ScratchDir dir;
    for (const char* name : {"b", "\xC3\xA9", "a", "Z", "B"}) write_file(dir / name, name);
    fs::create_directory(dir / "m");

    const auto listed = list_dir(dir.path());

    ASSERT_TRUE(listed.ok());
    // Order by unsigned byte: B is 0x42, Z 0x5A, a 0x61, and the two-byte name starts with 0xC3
    // and comes last. Signed chars would put that name first, and locale rules could mix upper and
    // lower case. The folder m takes its place among the files.
    const std::vector<fs::path> expected = {dir / "B", dir / "Z", dir / "a", dir / "b", dir / "m", dir / "\xC3\xA9"};
    EXPECT_EQ(listed.value(), expected);
}

TEST(AtomicFile, ListDirReportsListingErrors) {
    ScratchDir dir;
    write_file(dir / "file", "x");
    Recorder rec;
    // The folder exists and is readable, so its EIO can only come from this rule; the other two
    // errors come from the system.
    rec.rule = [&](Step step, const fs::path& path, int) { return step == Step::list && path == dir / "faulty" ? EIO : 0; };
    fs::create_directory(dir / "faulty");
    const std::vector<std::pair<fs::path, int>> cases = {
        {dir / "missing", ENOENT},
        {dir / "file", ENOTDIR},
        {dir / "faulty", EIO},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path.string());
        const auto listed = list_dir(path, rec.hooks());
        ASSERT_FALSE(listed.ok());
        EXPECT_EQ(listed.error().code().value(), expected);
    }
}

}  // namespace
}  // namespace tolmare::files
