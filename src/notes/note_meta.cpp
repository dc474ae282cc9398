/*
 * Maps the meta record to and from JSON and decides how its counters move, all in memory: the
 * functions change the record they are given and leave locking and writing to the caller. A save
 * raises revisie, a confirmation raises bevestigd, a new binding sets bevestigd back to zero, and
 * is_pending reads the outcome.
 */
#include "notes/note_meta.h"

#include <algorithm>

#include "common/record_fields.h"

namespace tolmare::notes {

namespace sj = strict_json;

namespace {

// The record's eight keys in their contract order: file, reader and the commands' answer.
constexpr auto note_meta_fields = sj::record<NotitieMeta>(
    "struct NotitieMeta",
    sj::member("local_id", &NotitieMeta::local_id, sj::Text{}, sj::Key::required),
    sj::member("revisie", &NotitieMeta::revisie, sj::Unsigned{}),
    sj::member("bevestigd", &NotitieMeta::bevestigd, sj::Unsigned{}),
    sj::member("server_revisie", &NotitieMeta::server_revisie, sj::Unsigned{}),
    sj::member("conversation_id", &NotitieMeta::conversation_id, sj::OptionalInteger{}),
    sj::member("zolk_fingerprint", &NotitieMeta::zolk_fingerprint, sj::OptionalText{}),
    sj::member("updated_at", &NotitieMeta::updated_at, sj::Text{}),
    sj::member("conflict", &NotitieMeta::conflict, sj::Boolean{}));

}  // namespace

Result<NotitieMeta> parse_note_meta(std::string_view text) { return sj::read_text(note_meta_fields, text); }

std::string note_meta_text(const NotitieMeta& m) { return sj::text_of(note_meta_fields, m, true); }

nlohmann::ordered_json note_meta_json(const NotitieMeta& m) { return note_meta_fields.page(m); }

// Revisie 3 over bevestigd 2 waits; with `conflict` set it is held back until a save, a
// confirmation or a new binding clears the flag.
bool is_pending(const NotitieMeta& m) { return m.revisie > m.bevestigd && !m.conflict; }

bool sent_before(std::string_view a, std::string_view b) {
    // "9" goes before "10" by length, where a plain byte comparison would put "10" first.
    if (a.size() != b.size()) return a.size() < b.size();
    // std::string_view compares as unsigned bytes.
    return a < b;
}

void record_save(NotitieMeta& m, std::int64_t now_ms) {
    ++m.revisie;
    m.conflict = false;
    m.updated_at = now_ms < 0 ? std::string() : std::to_string(now_ms);
}

bool record_confirmation(NotitieMeta& m, std::uint64_t sent, std::uint64_t server_revisie) {
    // A late answer cannot undo a newer one: with bevestigd 5 and sent 3 it stays 5.
    m.bevestigd = std::max(m.bevestigd, sent);
    m.server_revisie = server_revisie;
    m.conflict = false;
    // Sent 3 while revisie is already 4 gives false: the save made during sending still has to go.
    return m.revisie <= m.bevestigd;
}

bool record_link(NotitieMeta& m, std::int64_t conversation_id, std::string_view fingerprint) {
    // Both must match, since the same number on another server is another conversation. An unbound
    // note has empty optionals, which never equal a value.
    if (m.conversation_id == conversation_id && m.zolk_fingerprint == fingerprint) return false;
    m.conversation_id = conversation_id;
    m.zolk_fingerprint = std::string(fingerprint);
    // Revisie is left alone, so a note at 4 of 4 confirmed becomes 4 over 0 and is pending again.
    m.bevestigd = 0;
    m.server_revisie = 0;
    m.conflict = false;
    return true;
}

}  // namespace tolmare::notes
