#pragma once
// Whether this device is paired, and forgetting the pairing.

#include "common/error.h"

namespace tolmare::lib {
class App;
}

namespace tolmare::pairing {

// A command that arrived before the application state was registered.
inline constexpr const char* state_unavailable_text = "de toepassing is nog niet klaar met starten";

// The `is_paired` command: config.json reads and names a server. Never fails.
bool is_paired(lib::App& app);

// The `unpair` command: stops the gateway, deletes the device token at both of its addresses
// and from the cache, then removes config.json and ca-cert.pem, in that order. Recordings,
// notes and the vault identity stay.
Status unpair(lib::App& app);

}  // namespace tolmare::pairing
