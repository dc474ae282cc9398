/*
 * Sends a conversation's notes to the server and fetches them back, over one path that both
 * requests share. Each request goes through send_via_routes, and its reply is parsed only after
 * the status has passed status_to_error. Nothing is kept between calls, so the caller supplies the
 * expected revision with each upload.
 */
#include "upload/upload_notes.h"

#include "common/record_fields.h"
#include "upload/outcome.h"

namespace tolmare::upload {

namespace sj = strict_json;

namespace {

std::string notes_path(std::int64_t conversation_id) {
    return "/api/v1/conversations/" + std::to_string(conversation_id) + "/notes";
}

// Neither member is marked required, so a reply that lacks one still reads and leaves the struct's
// default in place.
constexpr auto notes_antwoord_fields = sj::reply_record<NotesAntwoord>(
    "struct NotesAntwoord", sj::member("revision", &NotesAntwoord::revision, sj::Unsigned{}),
    sj::member("text", &NotesAntwoord::text, sj::Text{}));

}  // namespace

std::string notes_body(std::string_view text, std::uint64_t expected_revision) {
    sj::Writer w(false);
    w.begin_object();
    w.key("text");
    w.string(text);
    w.key("expected_revision");
    w.unsigned_integer(expected_revision);
    w.end_object();
    return w.text();
}

Result<NotesAntwoord> read_notes_antwoord(const Reply& reply) {
    return read_reply<NotesAntwoord>(reply, "notitie-antwoord lezen",
                                     [](const sj::Value& v) { return notes_antwoord_fields.read(v); });
}

Result<std::uint64_t> upload_notes(SyncContext& context, std::int64_t conversation_id, std::string_view text,
                                   std::uint64_t expected_revision) {
    auto reply = send_via_routes(context, {Method::put, notes_path(conversation_id),
                                           JsonBody{notes_body(text, expected_revision)}, {}, "notities versturen"});
    if (!reply) return std::move(reply).error();
    const int status = reply.value().status;
    // 404 and 409 are sorted out before status_to_error, which would turn them into general status
    // errors and lose the outcomes a caller can act on. A 404 counts as an unknown conversation
    // only when is_gesprek_onbekend recognises the reply.
    if (status == 404)
        return is_gesprek_onbekend(reply.value()) ? outcome<GesprekOnbekend>() : status_to_error(404).error();
    if (status == 409) return outcome<NotitieConflict>();
    if (auto st = status_to_error(status); !st) return std::move(st).error();
    auto answer = read_notes_antwoord(reply.value());
    if (!answer) return std::move(answer).error();
    // The text in the answer is dropped.
    return answer.value().revision;
}

Result<NotesAntwoord> fetch_notes(SyncContext& context, std::int64_t conversation_id) {
    auto reply = send_via_routes(context, {Method::get, notes_path(conversation_id), {}, {}, "notities ophalen"});
    if (!reply) return std::move(reply).error();
    if (auto st = status_to_error(reply.value().status); !st) return std::move(st).error();
    return read_notes_antwoord(reply.value());
}

}  // namespace tolmare::upload
