#pragma once
// A temporary HOME with its own XDG folders, removed again at the end of the test. The
// process environment is pointed at it while it lives, so code that reads HOME/XDG_* and child
// processes started without an explicit environment both see it.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tolmare::test {

namespace fs = std::filesystem;

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const fs::path& home() const { return home_; }
    fs::path data_home() const { return home_ / ".local/share"; }
    fs::path config_home() const { return home_ / ".config"; }
    // The client's data folder and the old folder it migrates from.
    fs::path data_dir() const { return data_home() / "nl.dravoli.tolmare"; }
    fs::path old_dir() const { return config_home() / "nl.dravoli.tolmare"; }
    fs::path log_file() const { return data_dir() / "logs" / "tolmare-client.log"; }

    // HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR of this home.
    std::map<std::string, std::string> env() const;

private:
    fs::path home_;
    std::map<std::string, std::string> saved_;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);
// The names in a folder, sorted; empty when it does not exist.
std::vector<std::string> names_in(const fs::path& dir);

}  // namespace tolmare::test
