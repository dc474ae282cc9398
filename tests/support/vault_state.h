#pragma once
// What a test sees of a recording in the data folder once it is stopped.

#include <filesystem>
#include <string>

#include "vault/manifest.h"

namespace tolmare::test {

// Whether recording `id` is finished in the vault: its manifest reads and is complete, its
// microphone track is there and its plain folder is gone.
inline bool finished_in_vault(const std::filesystem::path& data, const std::string& id) {
    const auto manifest = vault::read_manifest(data / "vault" / id);
    return manifest && !manifest->bezig && std::filesystem::exists(data / "vault" / id / "mic.wav.age") &&
           !std::filesystem::exists(data / "recordings" / id);
}

}  // namespace tolmare::test
