#pragma once
// Bringing one finished recording from the vault to the paired server, resumable at any point:
// bind it to the server, create its conversation, send every track not yet on the server in
// 8 MiB chunks with their SHA-256 (only the chunks the server lacks; the whole track in one body
// for a server without chunk upload), complete it with its duration, and remove the local copy.
// Every step that changes what is known of the recording is written to its manifest at once;
// the server's list of received chunks is the only record of chunk progress.
//
// Outcome kinds that can leave it: AndereZolk, GesprekOnbekend, OpnieuwBeginnen, Revoked,
// TeGroot, Geweigerd; the caller decides what follows (start over, stop, block).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "recorder/recording_meta.h"
#include "upload/requests.h"

namespace tolmare::upload {

namespace fs = std::filesystem;

inline constexpr const char* other_server_text =
    "deze opname is gemaakt voor een andere Zolk dan waar dit apparaat nu aan gekoppeld is";

// The create request's body: ctype, title, goal, participants, consent, compact.
std::string recording_start_body(const audio::RecordingMeta& meta);
// The create request's Idempotency-Key: the recording's local id, so that a create whose
// answer was lost gives the same conversation when it is sent again; for a fresh start in place
// of conversation N, "<local_id>/N", so that the server makes a new one (once).
std::string idempotency_key(std::string_view local_id, std::optional<std::int64_t> replacing);
// The create reply's conversation id; "recordings-respons lezen: …".
Result<std::int64_t> read_recording_start_resp(const Reply& reply);
// The chunk-status reply's received indices; "chunks-respons lezen: …".
Result<std::vector<std::uint64_t>> read_chunks_resp(const Reply& reply);

// `folder` is the recording's folder under vault/ in the data folder. Log lines go to the
// sync target. With `replacing`, a fresh start: the recording goes to a new conversation in
// place of that one, and what it had sent there counts no more once the new one exists.
Status upload_recording(SyncContext& context, const fs::path& folder,
                        std::optional<std::int64_t> replacing = std::nullopt);

}  // namespace tolmare::upload
