#pragma once
// The user's base folders after the XDG Base Directory rules.

#include <filesystem>

#include "common/error.h"

namespace tolmare::platform {

// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share. Fails when neither is usable.
Result<std::filesystem::path> user_data_home();
// $XDG_CONFIG_HOME when set and absolute, else $HOME/.config.
Result<std::filesystem::path> user_config_home();

}  // namespace tolmare::platform
