/*
 * Reads the machine id from the first usable file and answers the microphone consent query, each
 * through a replaceable source. An override is stored under one mutex and goes before the system's
 * own answer; without one, machine_id reads its files and the consent value is none.
 */
#include "platform/system_values.h"

#include <fstream>
#include <mutex>

#include "common/text.h"

namespace tolmare::platform {

namespace {

// machine-id(5) holds 32 hex digits and a line feed; anything much longer is not one.
constexpr std::size_t max_machine_id_bytes = 4096;

std::mutex seam_mutex;
std::function<std::optional<std::string>()> machine_id_seam;                  // guarded by seam_mutex
std::function<std::optional<std::string>(ConsentPlace)> consent_seam;         // guarded by seam_mutex

}  // namespace

std::optional<std::string> read_machine_id(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& path : candidates) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::string content;
        content.resize(max_machine_id_bytes + 1);
        in.read(content.data(), static_cast<std::streamsize>(content.size()));
        // A file shorter than the buffer sets eof and fail, which is normal here; only bad means
        // that the read itself broke.
        if (in.bad()) continue;
        content.resize(static_cast<std::size_t>(in.gcount()));
        // Only the test trims; the content goes back with its line feed.
        if (text::trim(content).empty()) continue;
        return content;
    }
    return std::nullopt;
}

std::optional<std::string> machine_id() {
    {
        std::lock_guard lock(seam_mutex);
        // The source runs under the lock, so it must not call a function that takes seam_mutex,
        // which is not recursive.
        if (machine_id_seam) return machine_id_seam();
    }
    return read_machine_id({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

std::optional<std::string> microphone_consent_value(ConsentPlace place) {
    std::lock_guard lock(seam_mutex);
    if (consent_seam) return consent_seam(place);
    return std::nullopt;
}

void override_machine_id(std::function<std::optional<std::string>()> source) {
    std::lock_guard lock(seam_mutex);
    machine_id_seam = std::move(source);
}

void override_microphone_consent(std::function<std::optional<std::string>(ConsentPlace)> source) {
    std::lock_guard lock(seam_mutex);
    consent_seam = std::move(source);
}

}  // namespace tolmare::platform
