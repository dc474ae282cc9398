#pragma once
// Forgetting the pairing of this device.

#include <filesystem>
#include <functional>

#include "common/error.h"

namespace tolmare::pairing {

// Removes config.json first: from then on the device is unpaired, whatever happens next. Then
// it deletes the device token at both of its addresses and from the cache, and removes
// ca-cert.pem; what an interruption leaves of those goes at the next start (pair.h). A token
// the store could not delete keeps ca-cert.pem beside it, so that the next start asks again.
// `changed` runs first and again once config.json is gone, so that a gateway that read the
// pairing stops. Recordings, notes and the vault identity stay.
Status unpair(const std::filesystem::path& data_dir, const std::function<void()>& changed);

// What became of the device token.
struct TokenForgotten {
    bool deleted = false;     // an entry was deleted
    bool maybe_left = false;  // the store failed at an address: an entry may still be there
};

// Deletes the device token at both of its addresses and empties its cache.
TokenForgotten forget_device_token();

}  // namespace tolmare::pairing
