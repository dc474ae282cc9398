#pragma once

#include <filesystem>

#include "common/error.h"

namespace tolmare::platform {

// The user's Downloads folder: XDG_DOWNLOAD_DIR from the XDG user dirs, else ~/Downloads.
Result<std::filesystem::path> downloads_dir();

}  // namespace tolmare::platform
