#pragma once
// The notes part of a sync pass: every pending note bound to a conversation on the paired
// server goes out with the server revision it is based on; the answer confirms it, or starts
// the conflict steps (fetch the server's text: the same counts as confirmed, a blank one is
// overwritten once, another one leaves ours on the device marked in conflict), or removes it
// when its conversation is gone and its recording no longer waits to be sent.

#include <filesystem>
#include <functional>
#include <string>

#include "sync/report.h"
#include "upload/requests.h"

namespace tolmare::sync {

// Adds its texts to `report`; a 401 sets reauth_required, drops the texts gathered so far and
// adds "notities: …" alone. `before_read` as PassSettings::before_note_read.
void push_notes(upload::SyncContext& context, const std::filesystem::path& data_dir, SyncReport& report,
                const std::function<void(const std::string&)>& before_read = {});

}  // namespace tolmare::sync
