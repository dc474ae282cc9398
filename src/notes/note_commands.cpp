/*
 * Saves a note in separate locked steps and shapes it for the page. save_note checks the id, lets
 * store write text and meta under notes_lock, and then binds the note through
 * link_note_to_conversation, which takes the same non-re-entrant lock, so store must have returned
 * first. Reading goes through read_note and a small field table, so the page gets a selection of
 * the record and not the whole of it.
 */
#include "notes/note_commands.h"

#include <mutex>

#include "common/record_fields.h"
#include "config/client_config.h"
#include "vault/layout.h"
#include "vault/manifest.h"
#include "vault/vault_file.h"

namespace tolmare::notes {

namespace sj = strict_json;

namespace {

// What the page reads of a note: its text and the counters it shows beside it.
struct NoteAnswer {
    std::string text;
    std::uint64_t revisie = 0;
    std::uint64_t bevestigd = 0;
    std::optional<std::int64_t> conversation_id;
    bool conflict = false;
};

constexpr auto note_answer_fields = sj::record<NoteAnswer>(
    "struct NoteAnswer",
    sj::member("text", &NoteAnswer::text, sj::Text{}),
    sj::member("revisie", &NoteAnswer::revisie, sj::Unsigned{}),
    sj::member("bevestigd", &NoteAnswer::bevestigd, sj::Unsigned{}),
    sj::member("conversation_id", &NoteAnswer::conversation_id, sj::OptionalInteger{}),
    sj::member("conflict", &NoteAnswer::conflict, sj::Boolean{}));

// Steps under notes_lock: the folder, the encrypted text, then the meta.
Result<NotitieMeta> store(const fs::path& data_folder, const std::string& id, std::string_view text,
                          std::int64_t now_ms) {
    // Held from reading the old meta to writing the new one, so two saves at once cannot both take
    // the same next revision.
    std::lock_guard lock(notes_lock());
    auto folder = vault::note_dir(data_folder, id);
    if (!folder) return std::move(folder).error();
    std::error_code ec;
    fs::create_directories(folder.value(), ec);
    if (ec) return Error::from_code(ec).context("notitiemap maken: " + folder.value().string());

    // An unreadable record is replaced: the text the user typed now is what counts.
    auto read = read_note_meta(folder.value());
    // A missing meta.json ends here too. The new record starts at revisie 0, which record_save
    // below raises to 1; an earlier binding is gone until save_note links the note again.
    NotitieMeta meta = read ? std::move(read).value() : NotitieMeta{.local_id = id};

    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // The text goes first: when encryption fails, the function returns before record_save and
    // meta.json keeps its old revision, so no revision is counted without its text.
    if (auto encrypted = vault::encrypt_to_vault_file(bytes, folder.value() / notes_file_name); !encrypted)
        return std::move(encrypted).error();
    record_save(meta, now_ms);
    if (auto written = write_note_meta(meta, folder.value()); !written) return std::move(written).error();
    return meta;
}

}  // namespace

std::optional<std::int64_t> conversation_to_link(const std::optional<std::int64_t>& conversation_id,
                                                 const std::optional<std::string>& manifest_fingerprint,
                                                 const std::optional<std::string>& current_fingerprint) {
    // The current fingerprint is tested on its own because two empty optionals compare equal.
    // Conversation 12 with manifest fingerprint "aa" and current "bb" gives none, as does a
    // manifest without a fingerprint.
    if (!conversation_id || !current_fingerprint || manifest_fingerprint != current_fingerprint) return std::nullopt;
    return conversation_id;
}

Result<NotitieMeta> save_note(const fs::path& data_folder, std::string_view local_id, std::string_view text,
                              std::int64_t now_ms) {
    auto id = vault::check_recording_id(local_id);
    if (!id) return std::move(id).error();
    auto saved = store(data_folder, id.value(), text, now_ms);
    if (!saved) return saved;

    // Without a manifest or a stored server certificate there is nothing to bind to.
    auto manifest = vault::read_manifest(data_folder / vault::vault_dir_name / id.value());
    // Not an error: the text is already stored, and the note merely stays without a new binding.
    if (!manifest) return saved;
    const auto fingerprint = config::current_ca_fingerprint(data_folder);
    const auto conversation =
        conversation_to_link(manifest.value().conversation_id, manifest.value().zolk_fingerprint, fingerprint);
    if (!conversation) return saved;

    // Dereferencing `fingerprint` is allowed here because conversation_to_link answers a value
    // only when the current fingerprint is present.
    if (auto linked = link_note_to_conversation(data_folder, id.value(), *conversation, *fingerprint); !linked)
        return std::move(linked).error();
    // A new binding resets the counters, so `saved` may be out of date by now. It is still the
    // answer when the note cannot be read back or was removed after the lock was released.
    auto read_back = read_note(data_folder, id.value());
    if (read_back && read_back.value()) return std::move(read_back.value()->meta);
    return saved;
}

nlohmann::ordered_json note_answer_json(const Note& note) {
    const NotitieMeta& m = note.meta;
    // The values are positional and must follow NoteAnswer's member order; swapping revisie and
    // bevestigd would compile, as both have the same type.
    return note_answer_fields.page(NoteAnswer{note.text, m.revisie, m.bevestigd, m.conversation_id, m.conflict});
}

Result<nlohmann::ordered_json> read_note_answer(const fs::path& data_folder, std::string_view local_id) {
    auto note = read_note(data_folder, local_id);
    if (!note) return std::move(note).error();
    // Two layers: a failed read is an error, a successful read without a note becomes JSON null.
    if (!note.value()) return nlohmann::ordered_json(nullptr);
    return note_answer_json(*note.value());
}

}  // namespace tolmare::notes
