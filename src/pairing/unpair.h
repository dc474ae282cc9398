#pragma once
// Forgetting the pairing of this device.

#include <filesystem>
#include <functional>

#include "common/error.h"

namespace tolmare::pairing {

// Removes config.json first: from then on the device is unpaired, whatever happens next. Then
// it deletes the device token at both of its addresses and from the cache, and removes
// ca-cert.pem; what an interruption leaves of those goes at the next start (pair.h).
// `changed` runs first and again once config.json is gone, so that a gateway that read the
// pairing stops. Recordings, notes and the vault identity stay.
Status unpair(const std::filesystem::path& data_dir, const std::function<void()>& changed);

// Deletes the device token at both of its addresses and empties its cache; failures (a store
// that cannot be reached, no entry) are ignored. Whether an entry was deleted.
bool forget_device_token();

}  // namespace tolmare::pairing
