#pragma once
// Pairing this device with a Zolk: the first contact without trust, the check number against
// the fingerprint of the authority the server sent, the claim over a client that trusts only
// that authority, and storing the pairing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tolmare::pairing {

// The answer while a recording runs or is being finalized; the command checks that before it
// pairs.
inline constexpr const char* busy_text = "Er loopt een opname — koppelen kan zodra die is afgerond.";

// The page's arguments; absent and null are the same.
struct PairArgs {
    std::string code;
    std::string device_name;
    std::optional<std::string> base_url;
    std::optional<std::string> relay_url;
    std::optional<std::string> fingerprint;  // the check number as typed
};

struct PairResult {
    std::int64_t user_id = 0;
    std::string base_url;  // the address that answered
    std::string device_name;
    std::string route;  // "LAN" or "relay"
};
// The command's answer: user_id, base_url, device_name, route, in that order.
nlohmann::ordered_json to_json(const PairResult& result);

// The addresses to try, in order, and the relay address as typed (trimmed, without trailing
// "/"), when one was given.
struct Candidates {
    std::vector<std::string> list;
    std::optional<std::string> relay;
};
Candidates candidate_list(const std::optional<std::string>& base_url, const std::optional<std::string>& relay_url,
                          std::string_view default_url);
// The first candidate that is not the relay address; the first one when all are.
std::string lan_address(const Candidates& candidates);

// Pairs the device whose data folder is `data_dir`. Only one pairing runs at a time in the
// process; the others wait for it and then find the device paired. `stored` runs once
// ca-cert.pem, the device token and config.json are in place, before the lock is released.
//
// The one-time code is claimed only once the keyring has taken a probe secret; a keyring that
// is locked, refuses or is absent ends the pairing before that, with the code unused and one
// Dutch sentence (the keyring's own text goes to the log).
//
// The pairing is committed by config.json alone: ca-cert.pem and the device token are stored
// first, config.json last (atomically). Before it contacts a server, a pairing removes what an
// interrupted one left, as remove_interrupted_pairing does.
Result<PairResult> pair(const std::filesystem::path& data_dir, const PairArgs& args,
                        const std::function<void()>& stored);

// Without config.json, removes what an interrupted pairing or unpairing left: ca-cert.pem and
// the temporary files of both pairing files, and, when any of those was there, the device
// token, first; a token the store could not delete keeps the files for the next start. Logs
// one line naming what went. Waits for a pairing that runs; called at the start of
// the primary instance.
void remove_interrupted_pairing(const std::filesystem::path& data_dir);

}  // namespace tolmare::pairing
