#pragma once
// The record beside every note, notities/<local_id>/meta.json, and the decisions taken on it.
//
// The record counts the local saves (`revisie`), the newest save the server confirmed
// (`bevestigd`) and the server's own revision, and names the server conversation the note
// goes to. A note waits to be sent while revisie > bevestigd and it is not in conflict. The
// file is indented JSON with the eight keys in field order, nulls written, no final line feed;
// other keys are ignored on reading, a key given twice or a null for a number or a boolean
// makes the record unreadable.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tolmare::notes {

struct NotitieMeta {
    std::string local_id;
    std::uint64_t revisie = 0;
    std::uint64_t bevestigd = 0;
    std::uint64_t server_revisie = 0;
    // Initialised, so a designated initializer may leave them out.
    std::optional<std::int64_t> conversation_id{};
    std::optional<std::string> zolk_fingerprint{};  // the server conversation_id belongs to
    std::string updated_at{};                       // decimal Unix milliseconds of the last save
    bool conflict = false;  // the server holds another text; the note is not sent again

    bool operator==(const NotitieMeta&) const = default;
};

// Only `local_id` is required; the error's cause is the reader's message with its position.
Result<NotitieMeta> parse_note_meta(std::string_view text);
std::string note_meta_text(const NotitieMeta& meta);
// The same eight keys in the same order, for a command's answer.
nlohmann::ordered_json note_meta_json(const NotitieMeta& meta);

bool is_pending(const NotitieMeta& meta);
// The order of the pending list: the shorter id first, ids of one length by their bytes (for
// decimal ids, the older recording first).
bool sent_before(std::string_view a, std::string_view b);

// A save: the next revision, no conflict, the time of the save. A clock before 1970 leaves
// `updated_at` empty.
void record_save(NotitieMeta& meta, std::int64_t now_ms);
// The server confirmed `sent`: `bevestigd` never goes down. Answers whether every local
// revision is now confirmed (the note can go).
bool record_confirmation(NotitieMeta& meta, std::uint64_t sent, std::uint64_t server_revisie);
// Binds the note to a conversation; a new binding starts its counters afresh, so the whole note
// goes to that conversation. Answers false, changing nothing, when it is bound there already.
bool record_link(NotitieMeta& meta, std::int64_t conversation_id, std::string_view fingerprint);

}  // namespace tolmare::notes
