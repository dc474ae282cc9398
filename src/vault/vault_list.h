#pragma once
// The recordings still on the device: one flat summary per readable manifest in the vault, for
// the pending list of the interface, the recorder's status and stop answers and the sync
// pass's counts. Nothing is cached; every call reads every manifest.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "vault/manifest.h"

namespace tolmare::vault {

namespace fs = std::filesystem;

// One recording in the vault, in the order of its JSON keys.
struct PendingItem {
    std::string local_id;
    std::string ctype;
    double duration_sec = 0;
    std::string started_at;
    std::uint64_t tracks_total = 0;
    std::uint64_t tracks_uploaded = 0;
    std::optional<std::int64_t> conversation_id;
    std::optional<std::string> geblokkeerd;
    bool afgerond = false;
    std::vector<std::string> overgeslagen_sporen;
    bool wacht_op_bevestiging = false;

    bool operator==(const PendingItem&) const = default;
};

PendingItem pending_item_of(const Manifest& manifest);

// Exactly the eleven keys in field order; an absent id or block reason is null. The stop
// answer appends its own keys behind them.
nlohmann::ordered_json pending_item_json(const PendingItem& item);
nlohmann::ordered_json pending_list_json(const std::vector<PendingItem>& items);

// Oldest first: a stable sort on the bytes of `started_at` (a prefix before the longer text),
// so equal start times keep the listing order.
void sort_pending(std::vector<PendingItem>& items);

// The first item whose `local_id` equals `local_id` exactly, or null.
const PendingItem* find_pending_by_id(const std::vector<PendingItem>& items, std::string_view local_id);

// Every recording of <data_folder>/vault whose manifest reads (the complete manifest.json.tmp
// included), oldest first, each under its folder's name (read_folder_manifest: a manifest of
// another recording is this folder's, blocked); unfinished moves are listed like the others. No
// vault folder is an empty list. A folder whose manifest does not read, or whose name is no
// recording id, is left out with a warning. Errors: "vault-map lezen: …" when the vault folder
// cannot be listed.
Result<std::vector<PendingItem>> list_vault(const fs::path& data_folder);

}  // namespace tolmare::vault
