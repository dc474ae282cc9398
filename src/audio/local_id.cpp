#include "audio/local_id.h"

#include <limits>
#include <system_error>

#include "sync/layout.h"

namespace tolmare::audio {

namespace fs = std::filesystem;

namespace {

// Any entry there, a dangling link included, makes the name taken. A folder that cannot be
// searched counts as free: every name would fail alike, and creating the recording folder
// then reports the cause.
bool taken(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

std::string make_local_id(std::uint64_t millis, const fs::path& data_dir) {
    const fs::path recordings = data_dir / sync::recordings_dir_name;
    const fs::path vault = data_dir / sync::vault_dir_name;
    const fs::path notes = data_dir / sync::notes_dir_name;
    for (;;) {
        std::string id = std::to_string(millis);
        if (millis == std::numeric_limits<std::uint64_t>::max()) return id;
        if (!taken(recordings / id) && !taken(vault / id) && !taken(notes / id)) return id;
        ++millis;
    }
}

}  // namespace tolmare::audio
