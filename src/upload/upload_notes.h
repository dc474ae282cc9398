#pragma once
// The notes of a conversation on the paired server: sending the device's text with the server
// revision it is based on (the server refuses with 409 when its notes moved on since), and
// fetching the server's own text and revision after such a refusal. Neither request touches
// the notes on the device; the pass records what an answer means.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "upload/requests.h"

namespace tolmare::upload {

// The server's notes of a conversation, as both requests answer them.
struct NotesAntwoord {
    std::uint64_t revision = 0;  // absent: 0
    std::string text;            // absent: empty

    bool operator==(const NotesAntwoord&) const = default;
};

// The send request's body: {"text": …, "expected_revision": …}, compact.
std::string notes_body(std::string_view text, std::uint64_t expected_revision);
// A 2xx reply of either request. Errors: "notitie-antwoord lezen: …" (no JSON, trailing text,
// a key twice, a wrong type or a negative or fractional revision).
Result<NotesAntwoord> read_notes_antwoord(const Reply& reply);

// PUT /api/v1/conversations/<id>/notes; answers the revision the server gave the text.
// Errors: GesprekOnbekend (404 with its code), "Zolk gaf status 404 Not Found" (any other 404),
// NotitieConflict (409), Revoked, TeGroot, "Zolk gaf status …" without a phrase;
// "notities versturen: …" for the transport; "notitie-antwoord lezen: …".
Result<std::uint64_t> upload_notes(SyncContext& context, std::int64_t conversation_id, std::string_view text,
                                   std::uint64_t expected_revision);

// GET /api/v1/conversations/<id>/notes. Errors: Revoked, TeGroot, "Zolk gaf status …" (a 404
// too, whatever its code); "notities ophalen: …"; "notitie-antwoord lezen: …".
Result<NotesAntwoord> fetch_notes(SyncContext& context, std::int64_t conversation_id);

}  // namespace tolmare::upload
