#pragma once
// Pairing this device with a Zolk: the first contact without trust, the check number against
// the fingerprint of the authority the server sent, the claim over a client that trusts only
// that authority, storing the pairing and starting the gateway.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tolmare::lib {
class App;
}

namespace tolmare::pairing {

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
nlohmann::json to_json(const PairResult& result);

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

// The `pair` command. Only one pairing runs at a time in the process; the others wait for it
// and then find the device paired.
Result<PairResult> pair(lib::App& app, const PairArgs& args);

}  // namespace tolmare::pairing
