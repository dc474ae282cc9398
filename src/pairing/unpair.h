#pragma once
// Forgetting the pairing of this device.

#include <filesystem>
#include <functional>

#include "common/error.h"

namespace tolmare::pairing {

// Deletes the device token at both of its addresses and from the cache, then removes
// config.json and ca-cert.pem, in that order. `changed` runs first and again once config.json
// is gone, so that a gateway that read the pairing stops. Recordings, notes and the vault
// identity stay.
Status unpair(const std::filesystem::path& data_dir, const std::function<void()>& changed);

}  // namespace tolmare::pairing
