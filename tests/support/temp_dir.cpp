/*
 * Makes uniquely named folders with mkdtemp and ties one to an object's life, contents included.
 */
#include "support/temp_dir.h"

#include <stdexcept>
#include <string>
#include <unistd.h>

namespace tolmare::test {

fs::path make_temp_dir(std::string_view prefix) {
    // mkdtemp replaces the six X's in place, so after the call templ holds the real name.
    std::string templ = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return templ;
}

TempDir::TempDir(std::string_view prefix, fs::perms perms) : path_(make_temp_dir(prefix)) {
    fs::permissions(path_, perms);
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken the owner's rights away somewhere inside.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

}  // namespace tolmare::test
