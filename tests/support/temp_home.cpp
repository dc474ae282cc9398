/*
 * Gives a test a home folder of its own by changing the environment of the whole process, and
 * offers small file helpers beside it. The constructor makes the folders, saves the old value of
 * each variable in env() and then overwrites it; the destructor puts those values back before it
 * removes the folder. Homes whose lives overlap must end in reverse order, or a variable ends up
 * pointing at a removed home.
 */
#include "support/temp_home.h"

#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tolmare::test {

TempHome::TempHome() {
    home_ = make_temp_dir("tolmare-home");
    fs::create_directories(data_home());
    fs::create_directories(config_home());
    fs::create_directories(home_ / "run");
    // The XDG base directory rules want the runtime folder open to its owner only.
    fs::permissions(home_ / "run", fs::perms::owner_all);
    for (const auto& [key, value] : env()) {
        const char* old = std::getenv(key.c_str());
        // The marker keeps an unset variable apart from an empty one: the destructor unsets the
        // first and restores the second.
        saved_[key] = old ? old : std::string("\x01unset");
        setenv(key.c_str(), value.c_str(), 1);
    }
}

TempHome::~TempHome() {
    for (const auto& [key, value] : saved_) {
        if (value == "\x01unset")
            unsetenv(key.c_str());
        else
            setenv(key.c_str(), value.c_str(), 1);
    }
    std::error_code ec;
    fs::permissions(home_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(home_, ec);
}

std::map<std::string, std::string> TempHome::env() const {
    return {{"HOME", home_.string()},
            {"XDG_DATA_HOME", data_home().string()},
            {"XDG_CONFIG_HOME", config_home().string()},
            {"XDG_RUNTIME_DIR", (home_ / "run").string()}};
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tolmare::test
