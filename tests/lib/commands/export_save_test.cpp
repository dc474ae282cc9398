/*
 * Checks how the bytes of an export become a file: save_export_in cleans the name, picks a free
 * one in a given folder and writes it, platform::downloads_dir finds or makes the user's folder,
 * and bewaar_export joins the two. The tests run in a temporary home and look at the folder as
 * well as the result, so that a stray or half-written file shows. Environment, umask and file-size
 * limit belong to the whole process: the environment is changed only after the TempHome is made,
 * the umask is put back at once, and the limit is set in a child.
 */
#include "lib/commands/export_save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/downloads.h"
#include "support/temp_home.h"

namespace tolmare::lib {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempHome;
using test::write_file;

// Copies the bytes, so a view of a temporary string is fine as an argument.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Sorted, as the order of directory_iterator is unspecified, and without a filter, so that
// comparing with the one expected name also rules out temporary files.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// For characters of more than one byte, which the count constructor of std::string cannot repeat.
// n counts repetitions, not bytes: 80 euro signs are 240 bytes.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Either file or error is filled, and an empty file field is what sends a case to the refusal
// checks.
struct NameCase {
    std::string naam;
    std::string file;   // the saved name, empty when an error is expected
    std::string error;  // the error's full text
};

TEST(ExportSave, CleansTheNameOrRefusesIt) {
    // Also the answer when the extension is there but nothing stands before it, at once (".pdf")
    // or after cleaning ("<>.pdf"). "...pdf" gets the other error: before its last dot stands
    // "..", which is not empty but leaves nothing once leading dots go.
    const std::string no_ext = "de bestandsnaam heeft geen extensie";
    // The 150 characters count the stem without its extension. The byte limit leaves room for "_",
    // " (10000)" and the extension: with ".pdf" that is 1 + 8 + 4 = 13 of 255, so 242 bytes
    // remain, or 80 euro signs of 3 bytes. With ".md" 243 remain, 121 times a 2-byte é, and with
    // ".docx" 241, so 120 fit and are kept whole. The extension itself is written in lower case
    // and has to be one of the accepted types.
    const std::vector<NameCase> cases = {
        {"Verslag.PDF", "Verslag.pdf", ""},
        {"brief.DocX", "brief.docx", ""},
        {"rapport", "", no_ext},
        {".pdf", "", no_ext},
        {"rapport.", "", no_ext},
        {"<>.pdf", "", no_ext},
        {" \t.pdf", "", no_ext},
        {"...pdf", "", "ongeldige bestandsnaam"},
        {"a:b*c?.txt", "abc.txt", ""},
        {"\"x*/:<>?\\|y.md", "xy.md", ""},
        {"data.exe", "", "bestandstype .exe wordt niet opgeslagen"},
        {"foto.JPG ", "", "bestandstype .jpg wordt niet opgeslagen"},
        {"data.tar.csv", "data.tar.csv", ""},
        // Device names get a "_" in front, tested on the part before the first dot.
        {"aux.txt", "_aux.txt", ""},
        {"AUX .txt", "_AUX.txt", ""},
        {"aux .verslag.pdf", "_aux .verslag.pdf", ""},
        {"lpt1.pdf", "_lpt1.pdf", ""},
        {"con.verslag.pdf", "_con.verslag.pdf", ""},
        {"CONOUT$.csv", "_CONOUT$.csv", ""},
        {"Nul.md", "_Nul.md", ""},
        {"com10.pdf", "com10.pdf", ""},
        {"console.pdf", "console.pdf", ""},
        {"lpt.pdf", "lpt.pdf", ""},
        // Control characters (U+0085, tab, U+0001, U+007F, U+009F) go; U+00A0 inside stays.
        {"ver\u0085sl\tag\x01\x7f\u009f.pdf", "verslag.pdf", ""},
        {"a\u00a0b.pdf", "a\u00a0b.pdf", ""},
        // Bidirectional controls go, so that no name shows another extension than its own (the
        // first would show as "rapporttxt.pdf").
        {"rapport\u202efdp.txt", "rapportfdp.txt", ""},
        {"\u2066verslag\u2069.pdf", "verslag.pdf", ""},
        {"a\u200eb\u200f.md", "ab.md", ""},
        {"x\u202a\u202b\u202c\u202d.csv", "x.csv", ""},
        {"notulen.\u2067txt\u2068", "notulen.txt", ""},
        // So does every other format character, at both ends of each of its ranges: the Arabic
        // letter mark, zero-width spaces and joiners, the word joiner, the byte order mark,
        // the soft hyphen, tags, and those of other scripts and planes.
        {"a\u061cb.txt", "ab.txt", ""},
        {"\u200bver\u200cs\u200dlag.pdf", "verslag.pdf", ""},
        {"a\u2060b\u2064c\u206ad\u206fe.md", "abcde.md", ""},
        {"\ufeffnotulen.txt", "notulen.txt", ""},
        {"ver\u00adslag.pdf", "verslag.pdf", ""},
        {"a\u0600\u0605\u06dd\u070f\u0890\u0891\u08e2\u180eb.csv", "ab.csv", ""},
        {"a\ufff9\ufffbb.txt", "ab.txt", ""},
        {"a\U000110bd\U000110cd\U00013430\U0001343f\U0001bca0\U0001bca3b.md", "ab.md", ""},
        {"a\U0001d173\U0001d17a\U000e0001\U000e0020\U000e007fb.pdf", "ab.pdf", ""},
        {"rapport.\u200dpdf\u2063", "rapport.pdf", ""},
        {"\u200b\u2060.pdf", "", no_ext},
        // Their neighbours that are no format characters stay: unassigned U+2065, U+0606,
        // U+FFFC, U+1D17B, U+E0080.
        {"a\u2065\u0606\ufffc\U0001d17b\U000e0080b.txt", "a\u2065\u0606\ufffc\U0001d17b\U000e0080b.txt", ""},
        // White space (Unicode) around the name and its parts, dots at the end.
        {"  verslag.pdf.. ", "verslag.pdf", ""},
        {"\u3000rapport .PDF . ", "rapport.pdf", ""},
        {" ..notulen.txt", "notulen.txt", ""},
        // 150 characters at most; a cut that ends in a blank loses it.
        {std::string(200, 'x') + ".txt", std::string(150, 'x') + ".txt", ""},
        {std::string(148, 'a') + "  " + std::string(50, 'b') + ".pdf", std::string(148, 'a') + ".pdf", ""},
        {std::string(140, 'a') + " ." + std::string(20, 'b') + ".pdf",
         std::string(140, 'a') + " ." + std::string(8, 'b') + ".pdf", ""},
        // Multibyte stems are cut further so that "_stem (10000).ext" stays within 255 bytes.
        {repeat("\u20ac", 150) + ".pdf", repeat("\u20ac", 80) + ".pdf", ""},
        {repeat("\u00e9", 150) + ".md", repeat("\u00e9", 121) + ".md", ""},
        {repeat("\u00e9", 120) + ".docx", repeat("\u00e9", 120) + ".docx", ""},
    };

    TempHome home;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("naam: " + c.naam);
        // A folder for each case, because several names clean to the same "verslag.pdf" and would
        // be numbered in a shared one.
        const fs::path dir = home.home() / std::to_string(index++);
        fs::create_directories(dir);
        // The content holds the name as given, so it differs from case to case and shows that
        // cleaning touches the name only.
        const auto content = bytes("inhoud van " + c.naam);

        auto saved = save_export_in(dir, c.naam, content);
        if (c.file.empty()) {
            ASSERT_FALSE(saved.ok()) << saved->string();
            EXPECT_EQ(saved.error().full(), c.error);
            // A refused name must not leave even an empty file.
            EXPECT_TRUE(entries(dir).empty());
        } else {
            ASSERT_TRUE(saved.ok()) << saved.error().full();
            EXPECT_EQ(*saved, dir / c.file);
            // The whole listing is compared, so the file must be there under this name and be the
            // only one.
            EXPECT_EQ(entries(dir), std::vector<std::string>{c.file});
            EXPECT_EQ(read_file(dir / c.file), "inhoud van " + c.naam);
        }
    }
}

TEST(ExportSave, NumbersTheCopiesOfATakenName) {
    TempHome home;
    const fs::path dir = home.home() / "Downloads";
    fs::create_directories(dir);

    // The first copy gets number 2, placed before the extension so that the file type stays
    // recognisable.
    const std::vector<std::string> expected = {"verslag.pdf", "verslag (2).pdf", "verslag (3).pdf"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto saved = save_export_in(dir, "verslag.pdf", bytes("versie " + std::to_string(i)));
        ASSERT_TRUE(saved.ok()) << saved.error().full();
        EXPECT_EQ(*saved, dir / expected[i]);
    }
    // Read back only after all three saves, so that a later save overwriting an earlier file would
    // show.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(read_file(dir / expected[i]), "versie " + std::to_string(i));
    EXPECT_EQ(entries(dir).size(), 3u);
}

// A report export is as private as the decrypted recordings: 0600 whatever the umask lets through.
TEST(ExportSave, TheFileIsForItsUserAlone) {
    TempHome home;
    // With a umask of 0 nothing is filtered out, so the 0600 has to come from the save itself. The
    // old mask is put back before the first ASSERT, which could leave the test early and let the
    // rest of the process run without a mask.
    const mode_t old_mask = ::umask(0);
    auto saved = save_export_in(home.home(), "verslag.pdf", bytes("inhoud"));
    ::umask(old_mask);
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_EQ(fs::status(*saved).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// No bytes is a valid export, not an error: the file is made with length 0.
TEST(ExportSave, EmptyDataGivesAnEmptyFile) {
    TempHome home;
    auto saved = save_export_in(home.home(), "leeg.csv", {});
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_EQ(*saved, home.home() / "leeg.csv");
    std::error_code ec;
    // With an error code file_size does not throw but returns the largest value on failure, so a
    // missing file cannot pass for an empty one.
    EXPECT_EQ(fs::file_size(*saved, ec), 0u);
    EXPECT_FALSE(ec);
}

// A link takes the name whether or not its target exists. The dangling one is the harder case: an
// existence check that follows links calls the name free, and an ordinary create would then make
// the target, outside the folder.
TEST(ExportSave, NeverWritesThroughASymlink) {
    for (bool target_exists : {true, false}) {
        SCOPED_TRACE(target_exists ? "link to an existing file" : "dangling link");
        TempHome home;
        const fs::path dir = home.home() / "Downloads";
        fs::create_directories(dir);
        const fs::path target = home.home() / "elders.pdf";
        if (target_exists) write_file(target, "oud");
        fs::create_symlink(target, dir / "verslag.pdf");

        auto saved = save_export_in(dir, "verslag.pdf", bytes("nieuw"));
        ASSERT_TRUE(saved.ok()) << saved.error().full();
        // The link counts as the first file of that name, so the save goes on to number 2.
        EXPECT_EQ(*saved, dir / "verslag (2).pdf");
        EXPECT_EQ(read_file(*saved), "nieuw");
        // The link must also not be replaced by a file.
        EXPECT_TRUE(fs::is_symlink(dir / "verslag.pdf"));
        if (target_exists)
            EXPECT_EQ(read_file(target), "oud");
        else
            EXPECT_FALSE(fs::exists(target));
    }
}

TEST(ExportSave, LastNumberStillFitsThenGivesUp) {
    TempHome home;
    const fs::path dir = home.home() / "Downloads";
    fs::create_directories(dir);
    // The longest stem a multibyte name keeps, so the widest numbered name is tried for real.
    const std::string stem = repeat("\u20ac", 80);
    write_file(dir / (stem + ".pdf"), "");
    // With the unnumbered file this makes 9,999 files and leaves 10000 as the only number still
    // free.
    for (int n = 2; n < 10000; ++n) write_file(dir / (stem + " (" + std::to_string(n) + ").pdf"), "");

    // The 150 euro signs are cut to the 80 of stem, so this name runs into the files above. With "
    // (10000).pdf" it takes 240 + 12 = 252 bytes, within the 255 a file name may have.
    auto last = save_export_in(dir, repeat("\u20ac", 150) + ".pdf", bytes("laatste"));
    ASSERT_TRUE(last.ok()) << last.error().full();
    EXPECT_EQ(*last, dir / (stem + " (10000).pdf"));
    EXPECT_EQ(read_file(*last), "laatste");

    auto refused = save_export_in(dir, repeat("\u20ac", 150) + ".pdf", bytes("te veel"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(), "te veel bestanden met deze naam");
    // The 9,999 files and the last save; the refused one added nothing.
    EXPECT_EQ(entries(dir).size(), 10000u);
}

// save_export_in does not make a missing folder, so its caller has to. The error names the step,
// then the system's text and the errno, here ENOENT.
TEST(ExportSave, CreationErrorCarriesTheSystemCause) {
    TempHome home;
    auto saved = save_export_in(home.home() / "ontbreekt", "verslag.pdf", bytes("x"));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().full(), "bestand aanmaken: No such file or directory (os error 2)");
}

// The file-size limit makes the second write fail with EFBIG; it is set in a child so the
// test process keeps its own limits.
TEST(ExportSave, WriteErrorRemovesTheHalfWrittenFile) {
    TempHome home;
    const fs::path dir = home.home() / "Downloads";
    fs::create_directories(dir);

    // The child has its own copy of the memory, so its result has to come back through a pipe, as
    // text.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG, the error
        // under test.
        std::signal(SIGXFSZ, SIG_IGN);
        // Of the 4096 bytes the first 16 fit, so the file exists with part of its content when the
        // next write fails. The limit holds for regular files, not for pipes, so the longer answer
        // still gets through.
        const rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto saved = save_export_in(dir, "groot.txt", bytes(std::string(4096, 'g')));
        const std::string answer = saved.ok() ? "ok " + saved->string() : saved.error().full();
        const ssize_t ignored = write(fds[1], answer.data(), answer.size());
        (void)ignored;
        // Ends the child without destructors or exit handlers, so that it neither runs on into the
        // rest of the test nor destroys its copy of home.
        _exit(0);
    }
    // The parent has to close its own write end, or read would never see the end of the pipe and
    // the loop would hang.
    close(fds[1]);
    std::string answer;
    char buf[256];
    // Reads until the child's exit closes the pipe; the answer may arrive in more than one piece.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    EXPECT_EQ(answer, "bestand schrijven: File too large (os error 27)");
    // The child has failed and ended by now, so what is in the folder is what the save itself
    // left.
    EXPECT_TRUE(entries(dir).empty());
}

// user-dirs.dirs contents ("@HOME@" stands for the home folder) and the folder they give.
struct DirsCase {
    std::string label;
    std::optional<std::string> user_dirs;  // nullopt: no file
    std::string expected;                  // relative to the home folder
};

TEST(DownloadsDir, FollowsTheUserDirsFileAndCreatesTheFolder) {
    // A value counts only when quoted and either absolute or starting with $HOME/; the key has to
    // match whole, and a slash at the end is dropped. A value that does not count, or that names
    // the home folder itself, gives Downloads.
    const std::vector<DirsCase> cases = {
        {"no file", std::nullopt, "Downloads"},
        {"below home", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", "Dl"},
        {"other lines and blanks",
         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureaublad\"\n  XDG_DOWNLOAD_DIR = \"$HOME/Mijn downloads/\"\n",
         "Mijn downloads"},
        {"absolute", "XDG_DOWNLOAD_DIR=\"@HOME@/abs/dl\"\n", "abs/dl"},
        {"escaped quote", "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\"\n", "a\"b"},
        {"last line wins", "XDG_DOWNLOAD_DIR=\"$HOME/een\"\nXDG_DOWNLOAD_DIR=\"$HOME/twee\"\n", "twee"},
        {"home itself means unset", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", "Downloads"},
        {"home with slash means unset", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "Downloads"},
        {"absolute home means unset", "XDG_DOWNLOAD_DIR=\"@HOME@\"\n", "Downloads"},
        {"relative value ignored", "XDG_DOWNLOAD_DIR=\"Dl\"\n", "Downloads"},
        {"unquoted value ignored", "XDG_DOWNLOAD_DIR=$HOME/Dl\n", "Downloads"},
        {"commented out", "#XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", "Downloads"},
        {"other key", "XDG_DOWNLOAD_DIRS=\"$HOME/Dl\"\n", "Downloads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempHome home;
        if (c.user_dirs) {
            std::string content = *c.user_dirs;
            // The path of the home is known only once TempHome exists, so the marker is filled in
            // here; 6 is its length.
            for (std::size_t at; (at = content.find("@HOME@")) != std::string::npos;)
                content.replace(at, 6, home.home().string());
            write_file(home.config_home() / "user-dirs.dirs", content);
        }
        auto dir = platform::downloads_dir();
        ASSERT_TRUE(dir.ok()) << dir.error().full();
        EXPECT_EQ(*dir, home.home() / c.expected);
        // The test makes none of these folders, so downloads_dir must have.
        EXPECT_TRUE(fs::is_directory(home.home() / c.expected));
    }
}

TEST(DownloadsDir, UserDirsFileBelowHomeWhenConfigHomeIsUnset) {
    TempHome home;
    // After TempHome, so that the variable is gone when downloads_dir looks it up. The file then
    // has to be found in .config below home, the default of the XDG base directories.
    unsetenv("XDG_CONFIG_HOME");
    write_file(home.home() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Binnen\"\n");
    auto dir = platform::downloads_dir();
    ASSERT_TRUE(dir.ok()) << dir.error().full();
    // A name other than Downloads, so the default cannot pass for a file that was read.
    EXPECT_EQ(*dir, home.home() / "Binnen");
}

// Both halves at once: the folder from user-dirs.dirs, made on the way, and the extension in lower
// case from the cleaning of the name.
TEST(BewaarExport, SavesInTheDownloadsFolder) {
    TempHome home;
    write_file(home.config_home() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
    auto saved = bewaar_export("Verslag.PDF", bytes("%PDF-1.7"));
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_EQ(*saved, home.home() / "Dl" / "Verslag.pdf");
    EXPECT_EQ(read_file(*saved), "%PDF-1.7");
}

// Each block has its own TempHome, as the second needs a usable HOME again after the first has
// unset it.
TEST(BewaarExport, FailsWhenTheDownloadsFolderCannotBeHad) {
    {
        SCOPED_TRACE("no HOME");
        TempHome home;
        unsetenv("HOME");
        auto saved = bewaar_export("verslag.pdf", bytes("x"));
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().full(), "Downloads-map niet gevonden: geen bruikbare HOME");
    }
    {
        SCOPED_TRACE("a file in the way");
        TempHome home;
        // Without a user-dirs file the folder is Downloads, and a file of that name keeps it from
        // being made.
        write_file(home.home() / "Downloads", "geen map");
        auto saved = bewaar_export("verslag.pdf", bytes("x"));
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().full(), "Downloads-map niet gevonden: map aanmaken " +
                                            (home.home() / "Downloads").string() +
                                            ": Not a directory (os error 20)");
        // The file in the way is the user's and has to survive the failure unchanged.
        EXPECT_EQ(read_file(home.home() / "Downloads"), "geen map");
    }
}

}  // namespace
}  // namespace tolmare::lib
