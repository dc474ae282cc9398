/*
 * Empties the recording slot and turns the taken recording's WAV tracks into a vault entry.
 * finalize_recording holds the slot's lock just for the take; finish then joins the track threads,
 * writes a manifest and moves the tracks without that lock. The answer is read back from the vault
 * listing, and stop_result_fields shapes it for the page.
 */
#include "lib/recording/stop.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "common/record_fields.h"
#include "config/client_config.h"
#include "lib/app/app_state.h"
#include "lib/recording/indicators.h"
#include "recorder/recording_slot.h"
#include "recorder/track_threads.h"
#include "vault/layout.h"
#include "vault/manifest.h"
#include "vault/vault_move.h"

namespace tolmare::lib {

namespace {

namespace fs = std::filesystem;

// Steps after the take, up to the answer; the caller ends the finalization whatever happens.
Result<StopResult> finish(App& app, const AppState& state, audio::Running taken, audio::Clock& clock) {
    audio::ActiveRecording& recording = *taken.recording;
    audio::request_stop(recording, clock);
    // Read before the join, so the wait for the track threads cannot lengthen it.
    const double elapsed = audio::recording_elapsed(recording, clock);
    audio::JoinedTracks joined = audio::join_tracks(recording.tracks);
    // The flag and the folder are copied out here because the reset below gives up the recording
    // they are read from.
    const bool afgekapt = recording.afgekapt->load();
    const fs::path plain = recording.dir;
    taken.recording.reset();

    post_tray_recording_state(app, false);
    // Checked before the vault folder is made, so a recording without tracks leaves no folder
    // there.
    if (joined.files.empty()) return Error("geen enkel audiospoor kon worden opgenomen");

    const fs::path vault = state.data_dir / vault::vault_dir_name / taken.local_id;
    if (auto made = vault::create_vault_folder(vault); !made) return std::move(made).error();

    vault::Manifest manifest;
    for (const auto& file : joined.files) {
        // The test is case-sensitive: "mic.wav" passes, "mic.WAV" ends the stop before a manifest
        // is written.
        if (!file.ends_with(".wav")) return Error("onverwachte spoor-bestandsnaam: " + file);
        manifest.tracks.push_back(vault::planned_track(file));
    }
    // Copied, not moved like the meta below, because the listing lookup still needs the id.
    manifest.local_id = taken.local_id;
    manifest.meta = std::move(taken.meta);
    manifest.duration_sec = audio::stopped_duration(elapsed, afgekapt, joined.longest_data_bytes);
    manifest.started_at = taken.started_at;
    manifest.bezig = true;
    manifest.zolk_fingerprint = config::current_ca_fingerprint(state.data_dir);
    {
        // One hold covers both the manifest and the move, so another holder of this lock never
        // meets a `bezig` manifest whose tracks this call is still moving.
        std::lock_guard lock(vault::vault_finalize_lock());
        if (auto written = vault::write_manifest(manifest, vault); !written) return std::move(written).error();
        if (auto moved = vault::encrypt_tracks_into_vault(vault, plain, std::move(manifest)); !moved)
            return std::move(moved).error();
    }

    auto listed = vault::list_vault(state.data_dir);
    if (!listed) return std::move(listed).error();
    // `item` points into `listed`, so the result takes a copy of the entry before the listing
    // goes.
    const vault::PendingItem* item = vault::find_pending_by_id(*listed, taken.local_id);
    if (!item) return Error("opname niet teruggevonden na finaliseren");
    return StopResult{*item, afgekapt, std::move(joined.failed)};
}

namespace sj = strict_json;

// The listing entry's keys, as the listing gives them to the page.
struct PendingItemPage {
    using type = vault::PendingItem;
    sj::PageJson page(const type& item) const { return vault::pending_item_json(item); }
};

// The page's keys in their order: the listing entry's, then the stop's own.
constexpr auto stop_result_fields = sj::record<StopResult>(
    "struct StopResult",
    sj::spread(&StopResult::item, PendingItemPage{}),
    sj::member("afgekapt", &StopResult::afgekapt, sj::Boolean{}),
    sj::member("mislukte_sporen", &StopResult::mislukte_sporen, sj::text_list));

}  // namespace

nlohmann::ordered_json stop_result_json(const StopResult& result) { return stop_result_fields.page(result); }

Result<StopResult> finalize_recording(App& app, AppState& state, const RecorderEnv& env) {
    std::optional<audio::Running> taken;
    {
        auto slot = state.slot.lock();
        if (slot.poisoned()) return Error(state_locked_text);
        // The exchange leaves the slot truly empty; moving out of the optional alone would leave
        // it engaged with a moved-from recording.
        taken = std::exchange(slot->running, std::nullopt);
        if (!taken) return Error(no_recording_text).mark<NoRecording>();
        // Raised before `recording` drops, so there is no moment at which both flags are false.
        state.finalizing.exchange(true);
        state.recording.exchange(false);
    }

    // Every way out from here ends the finalization, a fault in the vault code included.
    struct EndFinalizing {
        App& app;
        AppState& state;
        ~EndFinalizing() {
            post_shutdown_block_reason(app, false);
            state.finalizing.exchange(false);
        }
    } end{app, state};
    // The result is complete before `end` is destroyed, so the block reason and `finalizing`
    // outlast all the vault work.
    return finish(app, state, std::move(*taken), *env.clock);
}

}  // namespace tolmare::lib
