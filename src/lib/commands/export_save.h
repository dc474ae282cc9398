#pragma once
// bewaar_export: saves a file the web interface fetched (a report or a log export) into the
// user's Downloads folder under a cleaned name, never replacing an existing file.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/error.h"

namespace tolmare::lib {

// Saves `data` under a cleaned, numbered name in `dir`; answers the full path.
Result<std::filesystem::path> save_export_in(const std::filesystem::path& dir, std::string_view naam,
                                             std::span<const std::uint8_t> data);
// The command body: the Downloads folder, then save_export_in.
Result<std::filesystem::path> bewaar_export(std::string_view naam, std::span<const std::uint8_t> data);

}  // namespace tolmare::lib
