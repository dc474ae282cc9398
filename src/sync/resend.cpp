/*
 * Rewrites one recording's manifest without its block, as a read, change and write that hold the
 * pass lock throughout.
 */
#include "sync/resend.h"

#include <mutex>

#include "common/log.h"
#include "sync/pass.h"
#include "vault/layout.h"

namespace tolmare::sync {

void lift_block(vault::Manifest& manifest) {
    manifest.geblokkeerd.reset();
    // A block without a pending confirmation ends here: the conversation and the tracks' uploaded
    // flags stay, so earlier progress still counts.
    if (!manifest.wacht_op_bevestiging) return;
    manifest.wacht_op_bevestiging = false;
    manifest.zolk_fingerprint.reset();
    manifest.conversation_id.reset();
    manifest.resample_cid.reset();
    for (auto& track : manifest.tracks) track.uploaded = false;
}

Status resend_recording(const std::filesystem::path& data_dir, std::string_view local_id) {
    auto id = vault::check_recording_id(local_id);
    if (!id) return std::move(id).error();
    std::lock_guard pass(sync_pass_lock());
    const auto folder = data_dir / vault::vault_dir_name / id.value();
    auto manifest = vault::read_manifest(folder);
    if (!manifest) return std::move(manifest).error();
    // Tested before anything changes, so a completed recording's manifest stays on disk as it was.
    if (manifest.value().afgerond) return Error(already_completed_text);
    lift_block(manifest.value());
    if (auto written = vault::write_manifest(manifest.value(), folder); !written) return written;
    log::info(log::Target::sync, "blokkade opgeheven; opname wordt weer aangeboden");
    return {};
}

}  // namespace tolmare::sync
