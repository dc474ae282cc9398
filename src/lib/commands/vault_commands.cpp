/*
 * Connects the note, review, export and delete commands to their modules, passing the data folder
 * from AppState. The commands that write or delete in that folder first require the primary
 * instance; reading and exporting do not. Review copies are bound to the fingerprint of the paired
 * server, so the pairing is looked up before a copy is touched.
 */
#include "lib/commands/vault_commands.h"

#include <algorithm>
#include <exception>

#include "config/client_config.h"
#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "notes/note_commands.h"
#include "notes/notes_store.h"
#include "notes/review_copy.h"
#include "platform/clocks.h"
#include "platform/downloads.h"
#include "vault/recording_delete.h"
#include "vault/recording_export.h"

namespace tolmare::lib {

namespace fs = std::filesystem;

Result<notes::NotitieMeta> notitie_bewaren(App& app, std::string_view local_id, std::string_view text) {
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    if (auto primary = ensure_primary_instance(state->primary); !primary) return std::move(primary).error();
    return notes::save_note(state->data_dir, local_id, text, platform::wall_clock_ms());
}

Result<nlohmann::ordered_json> notitie_lezen(App& app, std::string_view local_id) {
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    return notes::read_note_answer(state->data_dir, local_id);
}

Status review_bewaren(App& app, std::int64_t conversation_id, const nlohmann::json& review) {
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    if (auto primary = ensure_primary_instance(state->primary); !primary) return std::move(primary).error();
    // Read before the null test, because removing a copy needs the fingerprint as much as saving
    // one does.
    const auto fingerprint = config::current_ca_fingerprint(state->data_dir);
    if (!fingerprint) return Error("geen gekoppelde Zolk");
    if (review.is_null()) return notes::delete_review_copy(state->data_dir, conversation_id, *fingerprint);
    auto copy = notes::review_copy_from_json(review);
    if (!copy) return std::move(copy).error().context("review lezen");
    // The argument and the current pairing overwrite whatever the page's record said, so a record
    // cannot be stored under another conversation or server.
    copy.value().conversation_id = conversation_id;
    copy.value().zolk_fingerprint = *fingerprint;
    const std::int64_t now = platform::wall_clock_ms();
    // Milliseconds since the epoch as decimal text, for example 1500 becomes "1500"; a clock set
    // before 1970 gives an empty string instead of a negative number.
    copy.value().updated_at = now < 0 ? std::string() : std::to_string(now);
    return notes::save_review_copy(state->data_dir, copy.value());
}

Result<nlohmann::ordered_json> review_lezen(App& app, std::int64_t conversation_id) {
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    const auto fingerprint = config::current_ca_fingerprint(state->data_dir);
    // Without a pairing there is no copy to show, which is answered as null here, while saving
    // treats it as an error.
    if (!fingerprint) return nlohmann::ordered_json(nullptr);
    auto copy = notes::read_review_copy(state->data_dir, conversation_id, *fingerprint);
    if (!copy) return std::move(copy).error();
    // Two layers: the Result above fails when reading fails, and the value inside is empty when no
    // copy exists.
    if (!copy.value()) return nlohmann::ordered_json(nullptr);
    return notes::review_copy_json(*copy.value());
}

Result<fs::path> exporteer_opname(App& app, std::string_view local_id) {
    // Looked up before the state, so a missing Downloads folder is the error reported when both
    // are absent.
    auto downloads = platform::downloads_dir();
    if (!downloads) return std::move(downloads).error().context("Downloads-map niet gevonden");
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    try {
        return vault::export_recording(state->data_dir, local_id, downloads.value());
    } catch (const std::exception& e) {
        // The export's own failures are answered bare; only a fault of the work itself says so.
        return Error(e.what()).context("exporteren");
    }
}

Status verwijder_opname(App& app, std::string_view local_id) {
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    if (auto primary = ensure_primary_instance(state->primary); !primary) return std::move(primary).error();
    const fs::path& data = state->data_dir;
    // Both callbacks hold `data` by reference, and the pending notes are listed anew at each call,
    // so the answer reflects the moment the deletion asks.
    const vault::RecordingNotes notes{
        [&](std::string_view id) {
            const auto pending = notes::list_pending_notes(data);
            return std::any_of(pending.begin(), pending.end(), [&](const auto& n) { return n.local_id == id; });
        },
        [&](std::string_view id) { return notes::delete_note_dir(data, id); },
    };
    return vault::delete_recording(data, local_id, notes);
}

}  // namespace tolmare::lib
