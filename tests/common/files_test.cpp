// The file kit on real files: the write loop against writes the hooks cut short, refuse or
// interrupt, buffered appends, the status read's seam, and a temporary file that is placed or
// dropped.

#include "common/atomic_file.h"
#include "common/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace tolmare::files {
namespace {

using test::read_file;
using test::write_file;

// A view without a copy, so the characters must outlive the span. The calls here pass literals or
// a named string.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

int error_value(const Status& st) { return st ? 0 : st.error().code().value(); }

struct WriteCase {
    const char* name;
    // `call` counts from 0 and `wanted` is what the loop still asks for, so returning `wanted`
    // lets the rest through.
    std::function<std::size_t(std::size_t call, std::size_t wanted)> size;  // none: all
    std::function<int(std::size_t call)> fault;                             // none: no fault
    int expected_errno;
};

// Each case runs through write_all on a new file and through pwrite_all over the middle of an
// existing one.
TEST(FileKit, WriteLoopsTakeShortWritesRetryInterruptionsAndRefuseWritesThatTakeNothing) {
    const std::string data = "0123456789abcdefghij";
    // "Short, then the rest" takes 7 of the 20 bytes and then the remaining 13. EINTR repeats the
    // call without losing data. A write that takes 0 bytes must end in EIO, because a loop that
    // simply went on would never finish.
    const std::vector<WriteCase> cases = {
        {"whole writes", {}, {}, 0},
        {"one byte at a time", [](std::size_t, std::size_t) { return std::size_t{1}; }, {}, 0},
        {"short, then the rest", [](std::size_t call, std::size_t w) { return call == 0 ? std::size_t{7} : w; }, {},
         0},
        {"interrupted twice", {}, [](std::size_t call) { return call < 2 ? EINTR : 0; }, 0},
        {"a write that takes nothing", [](std::size_t, std::size_t) { return std::size_t{0}; }, {}, EIO},
        {"nothing after a short write", [](std::size_t call, std::size_t) { return call == 0 ? std::size_t{3} : 0; },
         {}, EIO},
        {"disk full after a short write",
         [](std::size_t call, std::size_t w) { return call == 0 ? std::size_t{5} : w; },
         [](std::size_t call) { return call == 1 ? ENOSPC : 0; }, ENOSPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // Separate counters, so the size and fault functions each see their own call numbers.
        std::size_t sizes = 0;
        std::size_t faults = 0;
        Hooks hooks;
        hooks.fault = [&](Step step, const fs::path&) {
            return step == Step::write && c.fault ? c.fault(faults++) : 0;
        };
        // Set only when the case has a size function; a wrapper around an empty one would throw
        // when called.
        if (c.size) hooks.write_size = [&](const fs::path&, std::size_t wanted) { return c.size(sizes++, wanted); };

        const fs::path appended = dir / "appended";
        auto file = create_file(appended, Existing::refuse, 0600, hooks);
        ASSERT_TRUE(file);
        const Status written = write_all(*file, appended, data, hooks);
        EXPECT_EQ(error_value(written), c.expected_errno);
        // After a fault part of the data may already be in the file, so content is compared on
        // success only.
        if (c.expected_errno == 0) {
            EXPECT_EQ(read_file(appended), data);
        }

        // Starting again from 0 gives the second loop the same sequence of short writes and faults
        // as the first.
        sizes = faults = 0;
        const fs::path patched = dir / "patched";
        write_file(patched, std::string(30, '.'));
        auto existing = open_file(patched, O_WRONLY, hooks);
        ASSERT_TRUE(existing);
        const Status put = pwrite_all(*existing, patched, bytes(data), 5, hooks);
        EXPECT_EQ(error_value(put), c.expected_errno);
        if (c.expected_errno == 0) {
            // 20 bytes at offset 5 in a file of 30 leave 5 dots on each side, which shows that the
            // offset moves along with short writes and the file does not grow.
            EXPECT_EQ(read_file(patched), "....." + data + ".....");
        }
    }
}

TEST(FileKit, AppenderWritesOncePerFullBufferAndOnFlush) {
    test::TempDir dir;
    const fs::path path = dir / "track";
    std::vector<std::size_t> writes;
    Hooks hooks;
    // Returns the wanted size unchanged, so it shortens nothing and just logs how large each write
    // was.
    hooks.write_size = [&](const fs::path&, std::size_t wanted) {
        writes.push_back(wanted);
        return wanted;
    };
    auto file = create_file(path, Existing::refuse, 0600, hooks);
    ASSERT_TRUE(file);
    {
        // Capacity 8: "abc" and "def" make 6, "gh" fills it and causes a write of 8. The next
        // piece has 12 bytes, more than the buffer holds, and is written directly; "uv" waits for
        // the flush.
        Appender out(*file, path, 8, hooks);
        for (const char* piece : {"abc", "def", "gh", "ijklmnopqrst", "uv"}) ASSERT_TRUE(out.append(bytes(piece)));
        // Counts accepted bytes, buffered ones included: 22 here while the file holds 20.
        EXPECT_EQ(out.appended(), 22u);
        EXPECT_EQ(read_file(path), "abcdefghijklmnopqrst") << "the last piece waits in the buffer";
        ASSERT_TRUE(out.flush());
    }
    EXPECT_EQ(read_file(path), "abcdefghijklmnopqrstuv");
    // "abc", "def" and "gh" fill the buffer; the larger piece goes straight after it.
    EXPECT_EQ(writes, (std::vector<std::size_t>{8, 12, 2}));
}

TEST(FileKit, CreateRefusesAnExistingNameAndTheStatusReadHasItsSeam) {
    test::TempDir dir;
    const fs::path path = dir / "bestand";
    write_file(path, "oud");
    EXPECT_EQ(error_value(create_file(path, Existing::refuse).error()), EEXIST);
    fs::create_symlink(dir / "elders", dir / "link");
    // The link points to a name that does not exist. An open that followed it would create that
    // file, which the next check rules out.
    EXPECT_EQ(error_value(create_file(dir / "link", Existing::truncate).error()), ELOOP) << "never through a link";
    EXPECT_FALSE(fs::exists(dir / "elders"));

    auto st = files::status(path);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->st_size, 3);
    // By default the status describes the link itself; with Links::follow it goes on to the
    // missing target and gives ENOENT.
    EXPECT_TRUE(S_ISLNK(files::status(dir / "link")->st_mode));
    EXPECT_EQ(error_value(files::status(dir / "link", default_hooks(), Links::follow).error()), ENOENT);

    Hooks refusing;
    // Tied to one path, so the same hooks must still let the status of the link through.
    refusing.fault = [&](Step step, const fs::path& p) { return step == Step::stat && p == path ? EACCES : 0; };
    EXPECT_EQ(error_value(files::status(path, refusing).error()), EACCES);
    EXPECT_TRUE(files::status(dir / "link", refusing));
}

TEST(FileKit, FlushAndCloseClosesAlsoWhenTheFlushFails) {
    test::TempDir dir;
    const fs::path path = dir / "bestand";
    Hooks failing;
    failing.fault = [](Step step, const fs::path&) { return step == Step::sync ? EIO : 0; };
    auto file = create_file(path, Existing::refuse, 0600, failing);
    ASSERT_TRUE(file);
    EXPECT_EQ(error_value(flush_and_close(*file, path, failing)), EIO);
    // The descriptor is released even though the sync error is returned, so a failed flush leaves
    // nothing open.
    EXPECT_FALSE(file->is_open());
    // Folders go through the same sync step, so one rule can fail both kinds of flush.
    EXPECT_EQ(error_value(sync_folder(dir.path(), failing)), EIO);
    EXPECT_TRUE(sync_folder(dir.path()));
    EXPECT_EQ(error_value(sync_folder(dir / "weg")), ENOENT);
}

TEST(FileKit, TmpFileIsPlacedWholeOrLeavesNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> old_target;
        TmpFile::Replace replace;
        bool place;
        std::string target_after;  // empty: no target
        int expected_errno;
    };
    const std::vector<Case> cases = {
        {"placed over an old target", "oud", TmpFile::Replace::yes, true, "nieuw", 0},
        {"placed at a free name", std::nullopt, TmpFile::Replace::no, true, "nieuw", 0},
        {"an existing target is kept", "oud", TmpFile::Replace::no, true, "oud", EEXIST},
        {"dropped before placing", "oud", TmpFile::Replace::yes, false, "oud", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path target = dir / "notes.age";
        const fs::path tmp = dir / "notes.age.1-0.tmp";
        if (c.old_target) write_file(target, *c.old_target);
        {
            auto file = TmpFile::create(tmp);
            ASSERT_TRUE(file);
            // The refused second create must also leave the first file alone: the write, finish
            // and place that follow still work on it.
            EXPECT_EQ(error_value(TmpFile::create(tmp).error()), EEXIST);
            ASSERT_TRUE(file->write(bytes("nieuw")));
            ASSERT_TRUE(file->finish());
            if (c.place) {
                EXPECT_EQ(error_value(file->place(target, c.replace)), c.expected_errno);
                // Stays false when the target was refused, in which case the tmp file is still to
                // be cleaned up.
                EXPECT_EQ(file->placed(), c.expected_errno == 0);
            }
        }
        // Checked after the block has ended the TmpFile's life: the tmp name is gone whether the
        // file was placed, refused with EEXIST or never placed.
        EXPECT_FALSE(fs::exists(tmp));
        EXPECT_EQ(fs::exists(target) ? read_file(target) : std::string(), c.target_after);
    }
}

}  // namespace
}  // namespace tolmare::files
