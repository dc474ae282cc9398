/*
 * Takes one recording folder through binding, conversation, tracks, completion and local removal,
 * with the manifest as the state that lets a later call go on where this one stopped.
 * upload_recording drives the order and passes the same manifest object to upload_track, which may
 * also change and write it. Within a track, chunk_status asks what the server holds and put_chunk
 * sends the rest. Failures travel up as Status or Result, and their outcome kind decides whether a
 * step is retried, a track is skipped or the call ends. A step's result goes into the manifest
 * before the next step relies on it.
 */
#include "upload/upload_recording.h"

#include <algorithm>
#include <future>
#include <spdlog/fmt/fmt.h>
#include <system_error>

#include "audio/downsample.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "common/record_fields.h"
#include "upload/outcome.h"
#include "upload/track_data.h"
#include "vault/layout.h"
#include "vault/manifest.h"

namespace tolmare::upload {

namespace sj = strict_json;

namespace {

struct RecordingStartResp {
    std::int64_t conversation_id = 0;
};
// The id is required: without that, a reply lacking it would read as conversation 0 and be stored
// in the manifest.
constexpr auto recording_start_resp_fields = sj::reply_record<RecordingStartResp>(
    "struct RecordingStartResp",
    sj::member("conversation_id", &RecordingStartResp::conversation_id, sj::Integer{}, sj::Key::required));

struct ChunksResp {
    std::vector<std::uint64_t> received;
};
// An empty list is a valid answer and means that no chunk has arrived. A missing list is an error,
// so that an unexpected reply is not taken for that answer.
constexpr auto chunks_resp_fields = sj::reply_record<ChunksResp>(
    "struct ChunksResp", sj::member("received", &ChunksResp::received,
                                    sj::ListOf<sj::Unsigned>{{}, "een lijst van getallen"}, sj::Key::required));

constexpr log::Target target = log::Target::sync;

// The server's conversation of a recording and what this call knows of it.
struct Conversation {
    std::int64_t id = 0;
    bool created_now = false;  // created in this call
};

std::string recordings_path(std::int64_t cid) { return "/api/v1/recordings/" + std::to_string(cid); }

// The name is encoded as a single path segment, so a slash or question mark in it cannot change
// which resource is addressed.
std::string track_path(std::int64_t cid, const std::string& track) {
    return recordings_path(cid) + "/tracks/" + encode_path_segment(track);
}

// A failure of a track's own file is one of the recording, not of this pass.
Status unreadable_as_block(Status st) {
    if (!st && st.error().is<UnreadableTrack>()) return onleesbaar(st.error());
    return st;
}

// Every track still to send must be in the folder and decrypt whole before a conversation
// exists, so that a damaged one never leaves an empty or partial conversation on the server.
// The tracks are read at once, each on a thread of its own where one can be had; the first
// track in the list that fails is the one reported.
Status check_track_files(const vault::Manifest& m, const fs::path& folder) {
    // The lambdas hold the folder by reference. That is sound because no check outlives this
    // function: each future is waited for below, and the destructor of a future from std::async
    // waits too. The file name is copied into each lambda.
    std::vector<std::future<Status>> checks;
    for (const auto& t : m.tracks) {
        if (t.uploaded) continue;
        checks.push_back(std::async(std::launch::async | std::launch::deferred,
                                    [&folder, file = t.file] { return check_track_file(folder, file); }));
    }
    Status first;
    for (auto& check : checks) {
        // A deferred check runs only here, inside get(). The loop goes on after a failure but
        // keeps the earliest one: if the second and third tracks fail, the second is reported,
        // whichever finished first.
        Status st = check.get();
        if (!st && first) first = unreadable_as_block(std::move(st));
    }
    return first;
}

Result<std::int64_t> create_conversation(SyncContext& context, const audio::RecordingMeta& meta,
                                         const std::string& key) {
    auto reply = send_via_routes(context, {Method::post, "/api/v1/recordings", JsonBody{recording_start_body(meta)},
                                           {{"Idempotency-Key", key}}, "gesprek aanmaken"});
    if (!reply) return std::move(reply).error();
    // Handled before status_to_error, so that the server's own explanation of the refusal is kept.
    if (reply.value().status == 400) return geweigerd(error_detail(reply.value()));
    if (auto st = status_to_error(reply.value().status); !st) return std::move(st).error();
    return read_recording_start_resp(reply.value());
}

Result<std::vector<std::uint64_t>> chunk_status(SyncContext& context, std::int64_t cid, const std::string& track) {
    const std::string path = track_path(cid, track) + "/chunks";
    auto attempt = [&]() -> Result<std::vector<std::uint64_t>> {
        auto reply = send_via_routes(context, {Method::get, path, {}, {}, "ontvangen chunks opvragen (" + path + ")"});
        if (!reply) return std::move(reply).error();
        // Two meanings of 404 are told apart here: the conversation is gone, or the server has no
        // chunk path at all. The second makes upload_track fall back to a single body.
        if (reply.value().status == 404)
            return is_gesprek_onbekend(reply.value()) ? outcome<GesprekOnbekend>() : outcome<GeenChunkPad>();
        if (auto st = status_to_error(reply.value().status); !st) return std::move(st).error();
        return read_chunks_resp(reply.value());
    };
    // These outcomes are answers, not disturbances, so they end the retries at once. Other errors,
    // such as a failed transport, may be tried again.
    auto is_final = [](const Error& e) {
        return e.is<Revoked>() || e.is<TeGroot>() || e.is<GeenChunkPad>() || e.is<GesprekOnbekend>();
    };
    auto failed = [&](int n, const Error& e) {
        log::warn(target, "chunks-status van spoor {} opvragen mislukte (poging {}/{}): {}", track, n, max_attempts,
                  e.full());
    };
    return with_retries<std::vector<std::uint64_t>>(context, attempt, is_final, failed);
}

Status put_chunk(SyncContext& context, std::int64_t cid, const std::string& track, std::uint64_t index,
                 std::span<const std::uint8_t> bytes, const std::string& digest) {
    // The index is part of the path, so a retry addresses the same chunk again, with the same
    // bytes and digest.
    const std::string path = track_path(cid, track) + "/chunks/" + std::to_string(index);
    const std::string phrase = fmt::format("chunk {} van spoor {} versturen", index, track);
    auto attempt = [&]() -> Status {
        auto reply = send_via_routes(context, {Method::put, path, bytes, {{"X-Chunk-SHA256", digest}}, phrase});
        if (!reply) return std::move(reply).error();
        return status_to_error(reply.value().status);
    };
    auto is_final = [](const Error& e) { return e.is<Revoked>() || e.is<TeGroot>(); };
    auto failed = [&](int n, const Error& e) {
        log::warn(target, "chunk {} van spoor {} mislukte (poging {}/{}): {}", index, track, n, max_attempts, e.full());
    };
    Status sent = with_retries<void>(context, attempt, is_final, failed);
    // Only an error that used up its retries gets this text. A final one may have come on the
    // first attempt, and the text would then claim attempts that were never made.
    if (!sent && !is_final(sent.error()))
        sent.error().context(fmt::format("chunk {} van spoor {} na {} pogingen opgegeven", index, track, max_attempts));
    return sent;
}

// Makes a single call with the whole track, without the retry loop or the digest header that
// put_chunk uses.
Status put_whole_track(SyncContext& context, std::int64_t cid, const std::string& track,
                       std::span<const std::uint8_t> bytes) {
    auto reply = send_via_routes(
        context, {Method::put, track_path(cid, track), bytes, {}, "spoor " + track + " versturen (single-body)"});
    if (!reply) return std::move(reply).error();
    return status_to_error(reply.value().status);
}

Status complete(SyncContext& context, std::int64_t cid, double duration_sec) {
    const std::string path = recordings_path(cid) + "/complete?duration_sec=" + sj::format_f64(duration_sec);
    auto reply = send_via_routes(context, {Method::post, path, {}, {}, "opname afronden"});
    if (!reply) return std::move(reply).error();
    // Any other 404 falls through to the general status error, so only a reply that names the
    // conversation as unknown gives this outcome.
    if (reply.value().status == 404 && is_gesprek_onbekend(reply.value())) return outcome<GesprekOnbekend>();
    return status_to_error(reply.value().status);
}

// Sends one track that is not on the server yet. May write the manifest (resample_cid).
Status upload_track(SyncContext& context, vault::Manifest& m, const fs::path& folder, const vault::TrackEntry& track,
                    const Conversation& conversation) {
    auto data = TrackData::open(folder, track.file);
    if (!data) return std::move(data).error();

    // Tracks above 16 kHz are rewritten, and the rewrite may only go to a conversation made
    // for it: the original's chunks may already lie under the old one.
    if (audio::may_downsample(data.value().head())) {
        // The head is checked first, so only tracks that may need rewriting are read whole here.
        // The rewrite has three results: an error is logged and the track goes out as it is, an
        // empty value means there is nothing to replace, and a filled one takes the place of the
        // data.
        auto whole = data.value().whole();
        if (!whole) return std::move(whole).error();
        auto rewritten = audio::downsample_wav_to_16k(whole.value());
        if (!rewritten) {
            log::warn(target, "spoor {} niet omlaag te resamplen: {}", track.name, rewritten.error().full());
        } else if (rewritten.value()) {
            // resample_cid records which conversation may receive rewritten audio. If conversation
            // 7 was created in this call, 7 is stored before any rewritten chunk goes out, and a
            // later call that resumes 7 passes this test. If 7 came from an earlier call and is
            // not recorded, the caller is told to start over.
            if (m.resample_cid != conversation.id) {
                if (!conversation.created_now) return outcome<OpnieuwBeginnen>();
                m.resample_cid = conversation.id;
                if (auto st = vault::write_manifest(m, folder); !st) return st;
            }
            data.value().replace(std::move(*rewritten.value()));
        }
    }

    // Counted after a possible rewrite, because the rewrite changes the size. With chunks of 8 MiB
    // a track of 20 MiB has n = 3 and indices 0 to 2, so a reported index 3 is refused below.
    const std::uint64_t n = chunk_ranges(data.value().size(), chunk_size).size();
    auto received = chunk_status(context, conversation.id, track.name);
    if (!received) {
        if (!received.error().is<GeenChunkPad>()) return std::move(received).error();
        log::info(target, "spoor {}: Zolk kent geen chunk-upload — terugval naar single-body", track.name);
        auto whole = data.value().whole();
        if (!whole) return std::move(whole).error();
        return put_whole_track(context, conversation.id, track.name, whole.value());
    }
    // An index the track does not have says the server holds something else than this track:
    // taking the rest of the list for received could complete a recording whose chunks are
    // not there.
    for (const std::uint64_t index : received.value())
        if (index >= n)
            return Error(fmt::format("de Zolk meldt chunk {} van spoor {} als ontvangen, maar het spoor heeft {} "
                                     "chunk(s)",
                                     index, track.name, n));
    // With n = 3 and chunks 0 and 2 received, only chunk 1 is missing and the log says 2 of 3 are
    // there.
    const auto missing = missing_chunks(n, received.value());
    if (missing.size() < n)
        log::info(target, "spoor {}: hervat — {} van {} chunks staan al op de Zolk", track.name, n - missing.size(), n);
    return data.value().send_chunks(
        missing, [&](std::uint64_t index, std::span<const std::uint8_t> bytes, const std::string& digest) {
            return put_chunk(context, conversation.id, track.name, index, bytes, digest);
        });
}

// Looks only at the names in the manifest, not at whether the other track has been sent.
bool has_other_track(const vault::Manifest& m, const std::string& name) {
    return std::any_of(m.tracks.begin(), m.tracks.end(), [&](const vault::TrackEntry& t) { return t.name != name; });
}

// The outer quotes stand in the sentence and the separator closes one name and opens the next:
// names a and b give 'a', 'b'. The caller passes at least one name.
std::string skipped_text(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : "', '") + name;
    return "het verslag is gemaakt zonder het spoor '" + joined +
           "': dat is te groot voor deze Zolk en blijft lokaal bewaard";
}

}  // namespace

std::string recording_start_body(const audio::RecordingMeta& meta) {
    sj::Writer w(false);
    w.begin_object();
    w.key("ctype");
    w.string(meta.ctype);
    w.key("title");
    w.optional_string(meta.title);
    w.key("goal");
    w.optional_string(meta.goal);
    w.key("participants");
    w.optional_string(meta.participants);
    w.key("consent");
    w.boolean(meta.consent);
    w.end_object();
    return w.text();
}

std::string idempotency_key(std::string_view local_id, std::optional<std::int64_t> replacing) {
    std::string key(local_id);
    if (replacing) key += "/" + std::to_string(*replacing);
    return key;
}

Result<std::int64_t> read_recording_start_resp(const Reply& reply) {
    auto read = read_reply<RecordingStartResp>(reply, "recordings-respons lezen",
                                               [](const sj::Value& v) { return recording_start_resp_fields.read(v); });
    if (!read) return std::move(read).error();
    return read->conversation_id;
}

Result<std::vector<std::uint64_t>> read_chunks_resp(const Reply& reply) {
    auto read = read_reply<ChunksResp>(reply, "chunks-respons lezen",
                                       [](const sj::Value& v) { return chunks_resp_fields.read(v); });
    if (!read) return std::move(read).error();
    return std::move(read->received);
}

Status upload_recording(SyncContext& context, const fs::path& folder, std::optional<std::int64_t> replacing) {
    auto read = vault::read_manifest(folder);
    if (!read) return std::move(read).error();
    vault::Manifest m = std::move(read).value();
    // Holds the manifest by reference, so each call writes it as it stands at that moment,
    // including what upload_track changed.
    const auto write = [&]() { return vault::write_manifest(m, folder); };

    // Completed before, but the folder outlived it.
    if (m.afgerond && m.overgeslagen_sporen.empty())
        return files::remove_dir_all_last(folder, vault::manifest_file_name).context("vault-kopie wissen: " + folder.string());

    // Comes before any request is sent. A recording without a fingerprint is bound to the present
    // server for good; one bound elsewhere is marked as blocked on disk, and nothing of it leaves
    // the device.
    if (!m.zolk_fingerprint) {
        m.zolk_fingerprint = context.fingerprint;
        if (auto st = write(); !st) return st;
    } else if (*m.zolk_fingerprint != context.fingerprint) {
        m.wacht_op_bevestiging = true;
        m.geblokkeerd = other_server_text;
        if (auto st = write(); !st) return st;
        return outcome<AndereZolk>();
    }

    Conversation conversation;
    if (m.conversation_id && !replacing) {
        conversation.id = *m.conversation_id;
    } else {
        // A fresh start sends every track again; until the new conversation exists, the
        // manifest keeps the old one, so a lost answer leads to the same fresh start.
        if (replacing)
            for (auto& t : m.tracks) t.uploaded = false;
        // Must follow the reset above, since the check passes over tracks marked as uploaded and a
        // fresh start needs all their files again.
        if (auto st = check_track_files(m, folder); !st) return st;
        auto created = create_conversation(context, m.meta, idempotency_key(m.local_id, replacing));
        if (!created) return std::move(created).error();
        conversation = {created.value(), true};
        // Stored before the first track is sent. If the call breaks off earlier, the next one with
        // the same arguments sends the same idempotency key. In a fresh start this write also puts
        // the cleared upload marks on disk, together with the new id.
        m.conversation_id = conversation.id;
        if (auto st = write(); !st) return st;
    }

    // Also runs when a conversation is resumed, so a link that failed is tried again by a later
    // call that gets this far. A failure is only logged and does not hold up the audio. For a
    // folder data/vault/r1 the data folder is data.
    if (context.link_notes) {
        const fs::path data_dir = folder.parent_path().parent_path();
        if (auto linked = context.link_notes(data_dir, m.local_id, conversation.id, context.fingerprint); !linked)
            log::warn(target, "notities niet aan gesprek {} gekoppeld: {}", conversation.id, linked.error().full());
    }

    for (std::size_t i = 0; i < m.tracks.size(); ++i) {
        // A copy, because upload_track receives the manifest itself to change.
        const vault::TrackEntry track = m.tracks[i];
        const auto& skipped = m.overgeslagen_sporen;
        if (track.uploaded || std::find(skipped.begin(), skipped.end(), track.name) != skipped.end()) continue;
        Status sent = unreadable_as_block(upload_track(context, m, folder, track, conversation));
        if (sent) {
            m.tracks[i].uploaded = true;
        } else if (sent.error().is<TeGroot>() && track.name != "mic" && has_other_track(m, track.name)) {
            log::warn(target, "spoor {} geweigerd als te groot; afronden zonder", track.name);
            // Reached only for a track other than mic in a recording that has another track. A mic
            // that is too large, or a sole track, ends the call with TeGroot instead.
            m.overgeslagen_sporen.push_back(track.name);
        } else {
            return sent;
        }
        // Written after each track, so a call that breaks off in the third track finds the first
        // two settled next time and does not ask the server about them.
        if (auto st = write(); !st) return st;
    }

    // Reached only when each track is either uploaded or on the skipped list.
    if (auto st = complete(context, conversation.id, m.duration_sec); !st) return st;

    m.afgerond = true;
    if (!m.overgeslagen_sporen.empty()) {
        // The manifest first: should the files go and the write fail, a later restart under a
        // new conversation would find tracks marked unsent whose files are gone.
        m.geblokkeerd = skipped_text(m.overgeslagen_sporen);
        if (auto st = write(); !st) return st;
        // Skipped tracks keep their files, and the folder and manifest stay with them. A file that
        // cannot be removed does not fail the call, as the server already has that track.
        for (const auto& t : m.tracks)
            if (t.uploaded) (void)files::remove_file_with_retry(folder / t.file);
        return {};
    }
    // Completion is on disk before anything is deleted, and the manifest is the last file to go.
    // If the removal stops halfway, the next call reads the mark and only finishes the removal,
    // without looking for track files that are gone.
    if (auto st = write(); !st) return st;
    if (auto removed = files::remove_dir_all_last(folder, vault::manifest_file_name); !removed)
        return std::move(removed).context("vault-kopie wissen: " + folder.string());
    log::info(target, "opname {} volledig gesynct en lokaal gewist", m.local_id);
    return {};
}

}  // namespace tolmare::upload
