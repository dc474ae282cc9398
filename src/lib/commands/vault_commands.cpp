#include "lib/commands/vault_commands.h"

#include <algorithm>
#include <exception>

#include "lib/app.h"
#include "lib/app_state.h"
#include "notes/note_commands.h"
#include "notes/notes_store.h"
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

Result<fs::path> exporteer_opname(App& app, std::string_view local_id) {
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
