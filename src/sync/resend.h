#pragma once
// Lifting the block of one recording, so that the next pass offers it again. It waits for a
// running pass: that pass could otherwise write the same manifest last and undo the change.

#include <filesystem>
#include <string_view>

#include "common/error.h"
#include "vault/manifest.h"

namespace tolmare::sync {

inline constexpr const char* already_completed_text =
    "deze opname is al afgerond; het overgeslagen spoor kan niet alsnog mee";

// Clears the block; a recording that waited for confirmation also loses its binding to the
// other server and its upload progress, so it goes to the paired server from its first byte.
void lift_block(vault::Manifest& manifest);

// Errors: "ongeldige opname-id", the manifest's read or write errors (a manifest of another
// recording, VreemdManifest, among them: it stays blocked and unchanged), already_completed_text.
Status resend_recording(const std::filesystem::path& data_dir, std::string_view local_id);

}  // namespace tolmare::sync
