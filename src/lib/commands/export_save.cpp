/*
 * Writes an export under a cleaned name that does not exist yet, and takes it away again unless it
 * was completed. clean_name splits the given name into a stem and an allowed extension, create
 * claims the first free numbered variant, write appends while counting against the limit, and
 * finish flushes and closes. done_ ties these together: once a file is finished, discarded or
 * moved from, further writes are refused and the destructor leaves the disk alone.
 */
#include "lib/commands/export_save.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <unistd.h>

#include "common/files.h"
#include "common/text.h"
#include "platform/downloads.h"

namespace tolmare::lib {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_stem_chars = 150;
// A number of more than five digits would need a longer widest_number, or a numbered name could
// pass NAME_MAX.
constexpr int max_tries = 10000;
// The widest number suffix a name can get, kept free when the stem is cut to NAME_MAX.
constexpr std::string_view widest_number = " (10000)";
constexpr std::array<std::string_view, 5> allowed_extensions = {"pdf", "docx", "md", "txt", "csv"};
// Names Windows reserves for devices; a file saved here may well be copied there later.
constexpr std::array<std::u32string_view, 6> device_names = {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$",
                                                             U"CONOUT$"};

// Control characters, the characters Windows refuses in names, and every format character
// (the bidirectional controls among them), with which a name can show another extension than
// the one it has, or look like another name.
bool is_removed(char32_t c) {
    constexpr std::u32string_view punctuation = U"\"*/:<>?\\|";
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || text::is_format_char(c) ||
           punctuation.find(c) != std::u32string_view::npos;
}

std::u32string_view trim(std::u32string_view s) {
    while (!s.empty() && text::is_white_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && text::is_white_space(s.back())) s.remove_suffix(1);
    return s;
}

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }


// Only the part before the first dot counts, without trailing blanks and in any ASCII case:
// "con.verslag" and "nul .x" match. "COM7" matches by its length of four, "COM10" does not.
bool is_device_name(std::u32string_view stem) {
    std::u32string_view base = stem.substr(0, stem.find(U'.'));
    while (!base.empty() && text::is_white_space(base.back())) base.remove_suffix(1);
    std::u32string upper(base);
    for (char32_t& c : upper) c = text::ascii_upper(c);
    if (std::find(device_names.begin(), device_names.end(), upper) != device_names.end()) return true;
    return upper.size() == 4 && (upper.starts_with(U"COM") || upper.starts_with(U"LPT")) && upper[3] >= U'0' &&
           upper[3] <= U'9';
}

struct CleanName {
    std::string stem;
    std::string ext;
};

// Unwanted characters go first, so that the later steps see the name as it will be written. "
// ..Verslag.PDF. " loses its outer blanks and last dot, splits at the last dot left, and ends as
// stem "Verslag" and extension "pdf".
Result<CleanName> clean_name(std::string_view naam) {
    std::u32string chars = text::decode_utf8(naam);
    std::erase_if(chars, is_removed);

    std::u32string_view name = trim(chars);
    while (name.ends_with(U'.')) name.remove_suffix(1);

    const std::size_t dot = name.rfind(U'.');
    if (dot == std::u32string_view::npos || trim(name.substr(0, dot)).empty())
        return Error("de bestandsnaam heeft geen extensie");

    std::u32string ext(trim(name.substr(dot + 1)));
    for (char32_t& c : ext) c = text::ascii_lower(c);

    // Leading dots would make the file hidden on Linux. A stem of dots alone, as in "...pdf", ends
    // up empty and is refused below.
    std::u32string_view stem = trim(name.substr(0, dot));
    while (stem.starts_with(U'.')) stem.remove_prefix(1);
    stem = trim(stem);
    if (stem.empty()) return Error("ongeldige bestandsnaam");

    std::string ext_utf8 = text::encode_utf8(ext);
    if (std::find(allowed_extensions.begin(), allowed_extensions.end(), ext_utf8) == allowed_extensions.end())
        return Error("bestandstype ." + ext_utf8 + " wordt niet opgeslagen");

    // Trimmed again after this cut and the next, as either can leave a blank at the end.
    stem = trim(stem.substr(0, max_stem_chars));

    // 150 characters of a non-Latin script can pass NAME_MAX bytes, which Linux refuses: cut
    // further at a character boundary, leaving room for "_", the widest number and ".ext".
    const std::size_t budget = NAME_MAX - widest_number.size() - 1 - ext_utf8.size() - 1;
    // With a NAME_MAX of 255 and "pdf" the budget is 255 - 8 - 1 - 3 - 1 = 242 bytes. Of 150
    // characters of three bytes each, 80 are kept (240 bytes), since one more would make 243.
    std::size_t bytes = 0;
    std::size_t keep = 0;
    while (keep < stem.size() && bytes + utf8_length(stem[keep]) <= budget) bytes += utf8_length(stem[keep++]);
    stem = trim(stem.substr(0, keep));

    std::string stem_utf8 = text::encode_utf8(stem);
    // Tested on the final stem, because trimming and cutting can themselves produce a device name.
    // "con.pdf" is saved as "_con.pdf".
    if (is_device_name(stem)) stem_utf8.insert(0, "_");
    return CleanName{std::move(stem_utf8), std::move(ext_utf8)};
}

}  // namespace

// Only the address of hooks is kept, so the object must outlive the ExportFile.
ExportFile::ExportFile(files::Fd fd, fs::path path, std::uint64_t limit, const files::Hooks& hooks)
    : fd_(std::move(fd)), path_(std::move(path)), limit_(limit), hooks_(&hooks) {}

ExportFile::ExportFile(ExportFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      limit_(other.limit_),
      hooks_(other.hooks_),
      written_(other.written_),
      done_(other.done_) {
    // The file now belongs to the new object; without this the destructor of the old one would
    // unlink it.
    other.done_ = true;
}

ExportFile::~ExportFile() { discard(); }

void ExportFile::discard() {
    if (done_) return;
    // Set before the cleanup, so that a discard after a failed write is not repeated by the
    // destructor.
    done_ = true;
    (void)fd_.close();
    // A half-written export is worse than none; the save leaves the folder as it was.
    ::unlink(path_.c_str());
}

Result<ExportFile> ExportFile::create(const fs::path& dir, std::string_view naam, std::uint64_t limit,
                                     const files::Hooks& hooks) {
    auto name = clean_name(naam);
    if (!name) return std::move(name).error();

    // The first try has no number and the second is " (2)", so "rapport.pdf" is followed by
    // "rapport (2).pdf".
    for (int n = 1; n <= max_tries; ++n) {
        const std::string file_name = n == 1 ? name->stem + "." + name->ext
                                             : name->stem + " (" + std::to_string(n) + ")." + name->ext;
        const fs::path path = dir / file_name;
        // O_EXCL never opens an existing name, a symbolic link included, so nothing is replaced.
        auto created = files::create_file(path, files::Existing::refuse, export_file_mode, hooks);
        if (created) return ExportFile(std::move(created).value(), path, limit, hooks);
        // Only a taken name is worth another number; other errors, such as a missing folder, end
        // the search at once.
        if (created.error().code() != std::errc::file_exists)
            return std::move(created).error().context("bestand aanmaken");
    }
    return Error("te veel bestanden met deze naam");
}

Status ExportFile::write(std::span<const std::uint8_t> piece) {
    if (done_) return Error("het bestand is al afgesloten").context("bestand schrijven");
    // written_ never exceeds limit_, so the subtraction cannot wrap, whereas adding the sizes
    // could. With a limit of 100 and 90 written, a piece of 10 still fits and one of 11 discards
    // the file.
    if (piece.size() > limit_ - written_) {
        discard();
        return Error(too_large_text).mark<ExportTooLarge>();
    }
    if (auto wrote = files::write_all(fd_, path_, piece, *hooks_); !wrote) {
        discard();
        return std::move(wrote).error().context("bestand schrijven");
    }
    written_ += piece.size();
    return {};
}

Status ExportFile::write(std::string_view piece) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
}

Result<fs::path> ExportFile::finish() {
    if (done_) return Error("het bestand is al afgesloten").context("bestand schrijven");
    if (auto flushed = files::flush_and_close(fd_, path_, *hooks_); !flushed) {
        discard();
        return std::move(flushed).error().context("bestand schrijven");
    }
    // Set only after the flush succeeded; from here on the destructor keeps the file.
    done_ = true;
    return path_;
}

Result<fs::path> save_export_in(const fs::path& dir, std::string_view naam, std::span<const std::uint8_t> data) {
    auto file = ExportFile::create(dir, naam);
    if (!file) return std::move(file).error();
    if (auto wrote = file->write(data); !wrote) return std::move(wrote).error();
    return file->finish();
}

Result<fs::path> export_dir() {
    auto dir = platform::downloads_dir();
    if (!dir) return std::move(dir).error().context("Downloads-map niet gevonden");
    return dir;
}

Result<fs::path> bewaar_export(std::string_view naam, std::span<const std::uint8_t> data) {
    auto dir = export_dir();
    if (!dir) return std::move(dir).error();
    return save_export_in(*dir, naam, data);
}

}  // namespace tolmare::lib
