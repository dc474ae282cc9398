#pragma once
// Installer folders that an update left in the temporary folder. An install writes its
// installer into a fresh folder of its own, "<temp>/tolmare-update-XXXXXX/tolmare-installer"
// (mode 0700), and starts it; the installer removes the folder when it is done. A kill between
// writing and starting, or an installer that never got to its end, leaves the folder and the
// installer's full size behind for good. A start of the primary instance removes such a folder
// once it is plainly ours and stale: this user's, as the install made it, unchanged for a while
// (a younger one may be another client's install between writing and starting), and held by
// no running process (a running installer among them).

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tolmare::lib {

namespace fs = std::filesystem;

inline constexpr std::string_view installer_folder_prefix = "tolmare-update-";
inline constexpr std::string_view installer_file_name = "tolmare-installer";
inline constexpr std::chrono::minutes installer_folder_settle{10};

// What the temporary folder shows of one of its entries.
struct TempEntry {
    std::string name;
    bool is_folder = false;  // the folder itself, not a link to one
    bool ours = false;       // owned by this process's user
    unsigned mode = 0;       // its permission bits
    // What is in it, and whether each is a plain file (not a link, not a folder).
    std::vector<std::pair<std::string, bool>> contents;
    // The latest change of the folder and of what is in it.
    std::chrono::system_clock::time_point changed;
};

// Whether `entry` is an installer folder as an install of ours makes it ("tolmare-update-"
// and six letters or digits, mode 0700, holding nothing but the installer file or nothing at
// all), unchanged since `installer_folder_settle` before `now`.
bool is_stale_installer_folder(const TempEntry& entry, std::chrono::system_clock::time_point now);

// Whether `folder` or anything in it is among `used` (absolute, resolved paths).
bool is_in_use(const fs::path& folder, const std::vector<fs::path>& used);

// Removes from `temp_dir` every stale installer folder that no running process of this user
// uses, and answers the folders removed. An entry that cannot be read, or a folder that cannot
// be removed, is passed over. Errors: "tijdelijke map lezen: <temp_dir>: …", those of
// platform::paths_used_by_own_processes (then nothing is removed).
Result<std::vector<fs::path>> remove_stale_installer_folders(const fs::path& temp_dir,
                                                             std::chrono::system_clock::time_point now);

// At a start of the primary instance: the above for the system's temporary folder, each
// removal and a failure logged.
void remove_stale_update_folders();

}  // namespace tolmare::lib
