#pragma once
// The work behind the page's two notes commands: saving the whole text of a recording's note
// (encrypted at once, next revision) and reading it back. The caller checks the instance.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "notes/note_meta.h"
#include "notes/notes_store.h"

namespace tolmare::notes {

namespace fs = std::filesystem;

// The conversation a saved note is bound to, given the recording's vault manifest (its
// conversation and the server that conversation lives on) and the current server's
// fingerprint. A recording made for an earlier server keeps that server's conversation number;
// binding it to the current server would send the note to whatever conversation carries that
// number there, so it is bound only when both servers are the same.
std::optional<std::int64_t> conversation_to_link(const std::optional<std::int64_t>& conversation_id,
                                                 const std::optional<std::string>& manifest_fingerprint,
                                                 const std::optional<std::string>& current_fingerprint);

// Under notes_lock: creates the note folder, encrypts `text` into notes.age (creating the vault
// identity when there is none), then writes the next revision's meta.json; an unreadable
// meta.json starts afresh at revision 1. Then, without the lock, binds the note to the
// recording's conversation when the vault knows one (conversation_to_link) and answers the
// meta as read back. `now_ms` is the wall clock in Unix milliseconds.
// Errors: "ongeldige opname-id", "notitiemap maken: <folder>: …", the encryption's,
// "notitiemanifest schrijven: …", those of link_note_to_conversation (the note stays saved).
Result<NotitieMeta> save_note(const fs::path& data_folder, std::string_view local_id, std::string_view text,
                              std::int64_t now_ms);

// The page's note: {text, revisie, bevestigd, conversation_id, conflict} in that order, an
// unbound note's conversation_id null.
nlohmann::ordered_json note_answer_json(const Note& note);

// Null when the recording has no note, else note_answer_json. Errors: those of read_note.
Result<nlohmann::ordered_json> read_note_answer(const fs::path& data_folder, std::string_view local_id);

}  // namespace tolmare::notes
