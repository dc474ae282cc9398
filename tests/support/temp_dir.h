#pragma once
// Fresh folders under the system's temporary folder for tests.

#include <filesystem>
#include <string_view>

namespace tolmare::test {

namespace fs = std::filesystem;

// Makes a new, empty folder "<prefix>-XXXXXX" (mode 0700) under the temporary folder.
fs::path make_temp_dir(std::string_view prefix);

// A folder of its own that is removed with everything in it at the end of the test.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "tolmare-test", fs::perms perms = fs::perms::owner_all);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

private:
    fs::path path_;
};

}  // namespace tolmare::test
