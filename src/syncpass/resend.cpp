/*
 * Takes the block off one recording by changing its manifest on disk, with the pass lock held from
 * the read to the write.
 */
#include "syncpass/resend.h"

#include <mutex>

#include "common/log.h"
#include "sync/layout.h"
#include "syncpass/pass.h"

namespace tolmare::syncpass {

void lift_block(sync::Manifest& manifest) {
    manifest.geblokkeerd.reset();
    // Without a pending confirmation only the block reason goes; the binding to a conversation and
    // the upload progress remain usable.
    if (!manifest.wacht_op_bevestiging) return;
    manifest.wacht_op_bevestiging = false;
    manifest.zolk_fingerprint.reset();
    manifest.conversation_id.reset();
    manifest.resample_cid.reset();
    for (auto& track : manifest.tracks) track.uploaded = false;
}

Status resend_recording(const std::filesystem::path& data_dir, std::string_view local_id) {
    // Checked before the lock and before the path is built, so a malformed id fails without
    // waiting for a running pass.
    auto id = sync::check_recording_id(local_id);
    if (!id) return std::move(id).error();
    std::lock_guard pass(sync_pass_lock());
    const auto folder = data_dir / sync::vault_dir_name / id.value();
    auto manifest = sync::read_manifest(folder);
    if (!manifest) return std::move(manifest).error();
    if (manifest.value().afgerond) return Error(already_completed_text);
    lift_block(manifest.value());
    if (auto written = sync::write_manifest(manifest.value(), folder); !written) return written;
    log::info(log::Target::sync, "blokkade opgeheven; opname wordt weer aangeboden");
    return {};
}

}  // namespace tolmare::syncpass
