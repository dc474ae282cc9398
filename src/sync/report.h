#pragma once
// What a sync pass reports: what it uploaded, what is left and blocked, its error texts, and
// whether the server revoked the pairing. The pass and its notes part both add to it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tolmare::sync {

struct SyncReport {
    std::uint64_t geblokkeerd = 0;  // after the pass: recordings in the vault with a block reason
    std::uint64_t uploaded = 0;     // recordings this pass uploaded
    std::uint64_t remaining = 0;    // after the pass: readable recordings still in the vault
    std::vector<std::string> errors;
    bool reauth_required = false;  // the server answered 401

    bool operator==(const SyncReport&) const = default;
};

// The report's five keys in field order.
nlohmann::ordered_json sync_report_json(const SyncReport& report);

}  // namespace tolmare::sync
