/*
 * Keeps the encrypted text and the meta of each note folder in step. An operation that updates a
 * note takes notes_lock, turns the id into a folder, reads the meta, lets the functions of
 * note_meta change it, and writes it back or removes the folder. The presence of meta.json decides
 * whether a note exists, so removal takes that file last. read_note_meta and write_note_meta take
 * no lock themselves, which lets locked callers use them.
 */
#include "notes/notes_store.h"

#include <algorithm>

#include "common/atomic_file.h"
#include "common/log.h"
#include "common/text.h"
#include "vault/layout.h"
#include "vault/vault_file.h"

namespace tolmare::notes {

namespace {

fs::path meta_path(const fs::path& note_folder) { return note_folder / vault::meta_file_name; }

// Whether the status of `path` can be read: a note without meta.json counts as no note.
bool status_readable(const fs::path& path) {
    return files::status(path, files::default_hooks(), files::Links::follow).ok();
}

Status remove_note_folder(const fs::path& folder) {
    // With meta.json last, a removal broken off halfway leaves a folder that still counts as a
    // note and can be found again.
    return files::remove_dir_all_last(folder, vault::meta_file_name).context("notitiemap wissen: " + folder.string());
}

}  // namespace

std::mutex& notes_lock() {
    // A function-local static is initialised once, at the first call, even when several threads
    // arrive together.
    static std::mutex lock;
    return lock;
}

Result<NotitieMeta> read_note_meta(const fs::path& note_folder) {
    auto text = files::read_whole(meta_path(note_folder));
    if (!text) return std::move(text).error().context("notitiemanifest lezen: " + note_folder.string());
    return parse_note_meta(text.value()).context("notitiemanifest parsen");
}

Status write_note_meta(const NotitieMeta& meta, const fs::path& note_folder) {
    const fs::path file = meta_path(note_folder);
    // The pending list reads without notes_lock, so the file has to be replaced whole; writing in
    // place could show it half a record.
    return files::write_atomic(file, note_meta_text(meta)).context("notitiemanifest schrijven: " + file.string());
}

std::vector<NotitieMeta> note_meta_iter(const std::vector<fs::path>& listing) {
    std::vector<NotitieMeta> pending;
    for (const auto& entry : listing) {
        std::error_code ec;
        // The overload with an error code answers false instead of throwing, so an entry that
        // vanished since the listing is passed over.
        if (!fs::is_directory(entry, ec)) continue;
        auto meta = read_note_meta(entry);
        if (!meta) {
            log::warn(log::Target::notities, "notities: manifest onleesbaar in {} — overgeslagen: {}", entry.string(),
                      meta.error().full());
            // One damaged record does not hold up the other notes.
            continue;
        }
        if (is_pending(meta.value())) pending.push_back(std::move(meta).value());
    }
    return pending;
}

std::vector<NotitieMeta> list_pending_notes(const fs::path& data_folder) {
    auto listing = files::list_dir(data_folder / vault::notes_dir_name);
    if (!listing) return {};
    auto pending = note_meta_iter(listing.value());
    // The listing's order is not the sending order. Sorting goes by the local_id inside the
    // record, not by the folder name.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const NotitieMeta& a, const NotitieMeta& b) { return sent_before(a.local_id, b.local_id); });
    return pending;
}

Result<std::optional<Note>> read_note(const fs::path& data_folder, std::string_view local_id) {
    // Covers meta and text together, so the revision answered belongs to this text. The sync pass
    // sends that number along, and confirm_note may remove the folder on the strength of it.
    std::lock_guard lock(notes_lock());
    auto folder = vault::note_dir(data_folder, local_id);
    if (!folder) return std::move(folder).error();
    // Only here does absence mean no note; once meta.json is found, a failure to read the meta or
    // decrypt the text is an error.
    if (!status_readable(meta_path(folder.value()))) return std::optional<Note>();
    auto meta = read_note_meta(folder.value());
    if (!meta) return std::move(meta).error();
    auto bytes = vault::decrypt_vault_file(folder.value() / notes_file_name);
    if (!bytes) return std::move(bytes).error().context("notities ontsleutelen");
    const std::string_view raw(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size());
    // Decoding and encoding again replaces invalid bytes, so the text can go into JSON, whose
    // default dump throws on invalid UTF-8.
    return std::optional<Note>(Note{text::encode_utf8(text::decode_utf8(raw)), std::move(meta).value()});
}

Status mark_note_conflict(const fs::path& data_folder, std::string_view local_id, std::uint64_t server_revisie) {
    std::lock_guard lock(notes_lock());
    auto folder = vault::note_dir(data_folder, local_id);
    if (!folder) return std::move(folder).error();
    auto meta = read_note_meta(folder.value());
    if (!meta) return std::move(meta).error();
    // The counters of local saves and confirmations stay as they are; the flag alone keeps the
    // note off the pending list, and the next save clears it.
    meta.value().conflict = true;
    meta.value().server_revisie = server_revisie;
    return write_note_meta(meta.value(), folder.value());
}

Result<bool> confirm_note(const fs::path& data_folder, std::string_view local_id, std::uint64_t sent,
                          std::uint64_t server_revisie) {
    std::lock_guard lock(notes_lock());
    auto folder = vault::note_dir(data_folder, local_id);
    if (!folder) return std::move(folder).error();
    auto meta = read_note_meta(folder.value());
    if (!meta) return std::move(meta).error();
    // With sent 3 and revisie 4 the record is written back with bevestigd 3 and the folder stays;
    // with revisie 3 the folder goes.
    if (!record_confirmation(meta.value(), sent, server_revisie)) {
        if (auto written = write_note_meta(meta.value(), folder.value()); !written) return std::move(written).error();
        return false;
    }
    // The new counters are not written on this path. If removal fails and meta.json is still
    // there, it holds the counters from before, so a pending note is offered for sending again.
    if (auto removed = remove_note_folder(folder.value()); !removed) return std::move(removed).error();
    return true;
}

Status delete_note_dir(const fs::path& data_folder, std::string_view local_id) {
    std::lock_guard lock(notes_lock());
    auto folder = vault::note_dir(data_folder, local_id);
    if (!folder) return std::move(folder).error();
    // Looks at the folder and not at meta.json, so a folder without a record is removed too.
    if (!files::status(folder.value())) return {};
    return remove_note_folder(folder.value());
}

Status link_note_to_conversation(const fs::path& data_folder, std::string_view local_id,
                                 std::int64_t conversation_id, std::string_view fingerprint) {
    std::lock_guard lock(notes_lock());
    auto folder = vault::note_dir(data_folder, local_id);
    if (!folder) return std::move(folder).error();
    // save_note calls this after releasing the lock, so the note may have been confirmed and
    // removed in between; that is no failure.
    if (!status_readable(meta_path(folder.value()))) return {};
    auto meta = read_note_meta(folder.value());
    if (!meta) return std::move(meta).error();
    // Already bound there: returning without a write leaves the confirmed counters standing.
    if (!record_link(meta.value(), conversation_id, fingerprint)) return {};
    return write_note_meta(meta.value(), folder.value());
}

}  // namespace tolmare::notes
