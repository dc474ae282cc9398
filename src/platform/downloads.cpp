// The Downloads folder after the XDG user directories: user-dirs.dirs holds lines such as
//   XDG_DOWNLOAD_DIR="$HOME/Downloads"
// whose value is quoted and either "$HOME" followed by a relative part or an absolute path;
// a backslash takes the next character literally. A value that is $HOME itself means the
// folder is disabled, so the usual ~/Downloads is used instead.

#include "platform/downloads.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/folders.h"

namespace tolmare::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view download_key = "XDG_DOWNLOAD_DIR";

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

fs::path without_trailing_slash(const fs::path& p) {
    return p.has_filename() || !p.has_parent_path() || p == p.root_path() ? p : p.parent_path();
}

// The folder one line names, nullopt when the line is not a usable XDG_DOWNLOAD_DIR line.
std::optional<fs::path> parse_line(std::string_view line, const fs::path& home) {
    line = skip_blanks(line);
    if (!line.starts_with(download_key)) return std::nullopt;
    line = skip_blanks(line.substr(download_key.size()));
    if (!line.starts_with('=')) return std::nullopt;
    line = skip_blanks(line.substr(1));
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);

    bool relative_to_home = false;
    if (line.starts_with("$HOME") && (line.size() == 5 || line[5] == '/' || line[5] == '"')) {
        relative_to_home = true;
        line.remove_prefix(5);
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }

    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            closed = true;
            break;
        }
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value.push_back(line[i]);
    }
    if (!closed) return std::nullopt;

    fs::path dir = relative_to_home ? fs::path(home.string() + value) : fs::path(value);
    dir = without_trailing_slash(dir.lexically_normal());
    if (dir == home) return std::nullopt;
    return dir;
}

// The last XDG_DOWNLOAD_DIR line wins, as with any shell-style assignment file.
std::optional<fs::path> configured_download_dir(const fs::path& home) {
    const auto config = user_config_home();
    if (!config) return std::nullopt;
    // An unreadable or missing file is the normal case on many systems: fall back quietly.
    std::ifstream in(*config / "user-dirs.dirs");
    if (!in) return std::nullopt;
    std::optional<fs::path> found;
    std::string line;
    while (std::getline(in, line)) {
        if (auto dir = parse_line(line, home)) found = std::move(dir);
    }
    return found;
}

}  // namespace

Result<fs::path> downloads_dir() {
    const char* home_env = std::getenv("HOME");
    if (!home_env || home_env[0] != '/') return Error("geen bruikbare HOME");
    const fs::path home = without_trailing_slash(fs::path(home_env).lexically_normal());

    fs::path dir = configured_download_dir(home).value_or(home / "Downloads");
    // A fresh account has no Downloads folder yet; saving there must still work.
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && !fs::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return Error::from_code(ec).context("map aanmaken " + dir.string());
    return dir;
}

}  // namespace tolmare::platform
