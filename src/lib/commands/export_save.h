#pragma once
// bewaar_export: saves a file from the Zolk (a report or a log export) into the user's
// Downloads folder under a cleaned name, never replacing an existing file. The file is
// readable by its owner only, and never larger than max_export_bytes; a save that fails
// leaves the folder as it was.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <sys/types.h>

#include "common/error.h"
#include "common/files.h"

namespace tolmare::lib {

// Every saved export: a report holds what a conversation held, for its owner only.
inline constexpr mode_t export_file_mode = files::private_file_mode;
// More than this is no report; the save refuses it with too_large_text.
inline constexpr std::uint64_t max_export_bytes = 256ull * 1024 * 1024;
inline constexpr const char* too_large_text = "het bestand is groter dan 256 MB en wordt niet opgeslagen";
// On the Error of a save that passed max_export_bytes.
struct ExportTooLarge {};

// One export being written: created under the first free name (`name`, `name (2)`, …), filled
// piece by piece, and removed again unless finish() succeeded.
class ExportFile {
public:
    // Cleans `naam` and creates the file in `dir`, to hold at most `limit` bytes. Errors: those
    // of the name, "te veel bestanden met deze naam", "bestand aanmaken: …".
    static Result<ExportFile> create(const std::filesystem::path& dir, std::string_view naam,
                                     std::uint64_t limit = max_export_bytes,
                                     const files::Hooks& hooks = files::default_hooks());
    ExportFile(ExportFile&&) noexcept;
    ExportFile& operator=(ExportFile&&) = delete;
    ~ExportFile();

    // "bestand schrijven: …", or too_large_text (ExportTooLarge) past the limit; the file goes
    // either way.
    Status write(std::span<const std::uint8_t> piece);
    Status write(std::string_view piece);
    // Flushes it to disk; answers its path. "bestand schrijven: …", and the file goes.
    Result<std::filesystem::path> finish();
    std::uint64_t written() const { return written_; }

private:
    ExportFile(files::Fd fd, std::filesystem::path path, std::uint64_t limit, const files::Hooks& hooks);
    void discard();

    files::Fd fd_;
    std::filesystem::path path_;
    std::uint64_t limit_;
    const files::Hooks* hooks_;
    std::uint64_t written_ = 0;
    bool done_ = false;
};

// Saves `data` under a cleaned, numbered name in `dir`; answers the full path.
Result<std::filesystem::path> save_export_in(const std::filesystem::path& dir, std::string_view naam,
                                             std::span<const std::uint8_t> data);
// The user's Downloads folder; "Downloads-map niet gevonden: …".
Result<std::filesystem::path> export_dir();
// export_dir, then save_export_in.
Result<std::filesystem::path> bewaar_export(std::string_view naam, std::span<const std::uint8_t> data);

}  // namespace tolmare::lib
