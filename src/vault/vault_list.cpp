#include "vault/vault_list.h"

#include <algorithm>
#include <sys/stat.h>

#include "common/log.h"
#include "vault/layout.h"

namespace tolmare::vault {

PendingItem pending_item_of(const Manifest& m) {
    PendingItem item;
    item.local_id = m.local_id;
    item.ctype = m.meta.ctype;
    item.duration_sec = m.duration_sec;
    item.started_at = m.started_at;
    item.tracks_total = m.tracks.size();
    item.tracks_uploaded =
        static_cast<std::uint64_t>(std::count_if(m.tracks.begin(), m.tracks.end(), [](const TrackEntry& t) {
            return t.uploaded;
        }));
    item.conversation_id = m.conversation_id;
    item.geblokkeerd = m.geblokkeerd;
    item.afgerond = m.afgerond;
    item.overgeslagen_sporen = m.overgeslagen_sporen;
    item.wacht_op_bevestiging = m.wacht_op_bevestiging;
    return item;
}

nlohmann::ordered_json pending_item_json(const PendingItem& item) {
    nlohmann::ordered_json j;
    j["local_id"] = item.local_id;
    j["ctype"] = item.ctype;
    j["duration_sec"] = item.duration_sec;
    j["started_at"] = item.started_at;
    j["tracks_total"] = item.tracks_total;
    j["tracks_uploaded"] = item.tracks_uploaded;
    j["conversation_id"] = item.conversation_id ? nlohmann::ordered_json(*item.conversation_id) : nullptr;
    j["geblokkeerd"] = item.geblokkeerd ? nlohmann::ordered_json(*item.geblokkeerd) : nullptr;
    j["afgerond"] = item.afgerond;
    j["overgeslagen_sporen"] = item.overgeslagen_sporen;
    j["wacht_op_bevestiging"] = item.wacht_op_bevestiging;
    return j;
}

nlohmann::ordered_json pending_list_json(const std::vector<PendingItem>& items) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& item : items) list.push_back(pending_item_json(item));
    return list;
}

void sort_pending(std::vector<PendingItem>& items) {
    // std::string compares its chars as unsigned bytes, a prefix first.
    std::stable_sort(items.begin(), items.end(),
                     [](const PendingItem& a, const PendingItem& b) { return a.started_at < b.started_at; });
}

const PendingItem* find_pending_by_id(const std::vector<PendingItem>& items, std::string_view local_id) {
    const auto it = std::find_if(items.begin(), items.end(),
                                 [&](const PendingItem& item) { return item.local_id == local_id; });
    return it == items.end() ? nullptr : &*it;
}

Result<std::vector<PendingItem>> list_vault(const fs::path& data_folder) {
    const fs::path vault = data_folder / vault_dir_name;
    struct stat st {};
    // Normally: no recording has reached the vault yet.
    if (::stat(vault.c_str(), &st) != 0) return std::vector<PendingItem>{};
    auto folders = list_subfolders(vault);
    if (!folders) return std::move(folders).error().context("vault-map lezen");
    std::vector<PendingItem> items;
    for (const auto& folder : folders.value()) {
        // A manifest of another recording lists as this folder's, blocked.
        auto manifest = read_folder_manifest(folder);
        if (!manifest) {
            log::warn(log::Target::sync, "vault: manifest onleesbaar in {} — overgeslagen: {}", folder.string(),
                      manifest.error().full());
            continue;
        }
        items.push_back(pending_item_of(manifest->manifest));
    }
    sort_pending(items);
    return items;
}

}  // namespace tolmare::vault
