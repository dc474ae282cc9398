/*
 * Turns the manifests in the vault folder into flat summaries, sorts them and writes them as JSON.
 * list_vault reads each subfolder's manifest, pending_item_of reduces it to a PendingItem, and
 * sort_pending orders the result. The JSON functions share one constexpr field table that ties
 * each key to its member, so a single item and a list come out in the same shape.
 */
#include "vault/vault_list.h"

#include <algorithm>
#include <sys/stat.h>

#include "common/log.h"
#include "common/record_fields.h"
#include "vault/layout.h"

namespace tolmare::vault {

namespace sj = strict_json;

namespace {

// The page's keys in their order; the two absent ones are given as null.
constexpr auto pending_item_fields = sj::record<PendingItem>(
    "struct PendingItem",
    sj::member("local_id", &PendingItem::local_id, sj::Text{}),
    sj::member("ctype", &PendingItem::ctype, sj::Text{}),
    sj::member("duration_sec", &PendingItem::duration_sec, sj::Number{}),
    sj::member("started_at", &PendingItem::started_at, sj::Text{}),
    sj::member("tracks_total", &PendingItem::tracks_total, sj::Unsigned{}),
    sj::member("tracks_uploaded", &PendingItem::tracks_uploaded, sj::Unsigned{}),
    sj::member("conversation_id", &PendingItem::conversation_id, sj::OptionalInteger{}),
    sj::member("geblokkeerd", &PendingItem::geblokkeerd, sj::OptionalText{}),
    sj::member("afgerond", &PendingItem::afgerond, sj::Boolean{}),
    sj::member("overgeslagen_sporen", &PendingItem::overgeslagen_sporen, sj::text_list),
    sj::member("wacht_op_bevestiging", &PendingItem::wacht_op_bevestiging, sj::Boolean{}));

}  // namespace

// Copies what it needs, so the item stays valid after the manifest is gone. The total counts every
// track entry, also one still planned for its move: three entries of which one is uploaded give 3
// and 1.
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

nlohmann::ordered_json pending_item_json(const PendingItem& item) { return pending_item_fields.page(item); }

nlohmann::ordered_json pending_list_json(const std::vector<PendingItem>& items) {
    // The list wraps the same field table as the single item, so a key added there appears in
    // both.
    return sj::ListOf<decltype(pending_item_fields)>{pending_item_fields, "een lijst van struct PendingItem"}.page(items);
}

void sort_pending(std::vector<PendingItem>& items) {
    // std::string compares its chars as unsigned bytes, a prefix first.
    std::stable_sort(items.begin(), items.end(),
                     [](const PendingItem& a, const PendingItem& b) { return a.started_at < b.started_at; });
}

// The answer points into `items`, so it holds only until the vector is changed or destroyed. The
// search is linear and needs no sorted list.
const PendingItem* find_pending_by_id(const std::vector<PendingItem>& items, std::string_view local_id) {
    const auto it = std::find_if(items.begin(), items.end(),
                                 [&](const PendingItem& item) { return item.local_id == local_id; });
    return it == items.end() ? nullptr : &*it;
}

Result<std::vector<PendingItem>> list_vault(const fs::path& data_folder) {
    // The stat below follows links, so a vault folder that is a link to a folder elsewhere is
    // listed as well.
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
        // One unreadable manifest costs only its own entry; returning the error here would hide
        // every other recording from the list.
        if (!manifest) {
            log::warn(log::Target::sync, "vault: manifest onleesbaar in {} — overgeslagen: {}", folder.string(),
                      manifest.error().full());
            continue;
        }
        items.push_back(pending_item_of(manifest->manifest));
    }
    // Sorting waits until all folders are read, because their order says nothing about when the
    // recordings started.
    sort_pending(items);
    return items;
}

}  // namespace tolmare::vault
