#include "platform/folders.h"

#include <cstdlib>
#include <optional>

#include <tolmare/version.h>

namespace tolmare::platform {

namespace {

// XDG: a relative path in one of these variables is invalid and is ignored.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    std::filesystem::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

Result<std::filesystem::path> base_home(const char* xdg_name, const char* below_home) {
    if (auto xdg = absolute_env(xdg_name)) return *xdg;
    // No getpwuid fallback: a start without any usable home must stop, not guess.
    if (auto home = absolute_env("HOME")) return *home / below_home;
    return Error("geen bruikbare HOME");
}

}  // namespace

Result<std::filesystem::path> user_data_home() { return base_home("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> user_config_home() { return base_home("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> data_folder_location() {
    auto base = user_data_home();
    if (!base) return Error("kan lokale app-datamap niet bepalen");
    return *base / app_identifier;
}

Result<std::filesystem::path> old_data_folder_location() {
    auto base = user_config_home();
    if (!base) return std::move(base).error();
    return *base / app_identifier;
}

}  // namespace tolmare::platform
