#pragma once
// The user's base folders after the XDG Base Directory rules, and the client's own folders
// below them.

#include <filesystem>

#include "common/error.h"

namespace tolmare::platform {

// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share. Fails when neither is usable.
Result<std::filesystem::path> user_data_home();
// $XDG_CONFIG_HOME when set and absolute, else $HOME/.config.
Result<std::filesystem::path> user_config_home();

// The data folder (<data home>/nl.dravoli.tolmare); fails with "kan lokale app-datamap niet bepalen".
Result<std::filesystem::path> data_folder_location();
// The folder older versions used (<config home>/nl.dravoli.tolmare).
Result<std::filesystem::path> old_data_folder_location();

}  // namespace tolmare::platform
