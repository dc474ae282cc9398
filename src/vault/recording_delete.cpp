/*
 * Deletes one recording from the vault at the user's request, followed by its notes unless these
 * are still pending. The manifest is read first, because it decides whether deletion is allowed,
 * and stays in memory for the steps after its file is gone.
 */
#include "vault/recording_delete.h"

#include "common/atomic_file.h"
#include "common/log.h"
#include "vault/layout.h"
#include "vault/manifest.h"

namespace tolmare::vault {

Status delete_recording(const fs::path& data_folder, std::string_view local_id, const RecordingNotes& notes) {
    auto id = check_recording_id(local_id);
    if (!id) return std::move(id).error();
    const fs::path folder = data_folder / vault_dir_name / id.value();
    // A manifest copied from another recording reads as this folder's, blocked: the folder and
    // this id's notes go, never the other recording's.
    auto found = read_folder_manifest(folder);
    if (!found) return std::move(found).error();
    const Manifest& m = found->manifest;
    // Either state is enough: a finished recording, or a blocked one, which includes a folder
    // holding another recording's manifest.
    if (!m.afgerond && !m.geblokkeerd) return Error(still_waiting_text);

    // The manifest is named as the entry to go last, so after a removal that stops halfway a new
    // attempt can still read the state that permits it.
    if (auto removed = files::remove_dir_all_last(folder, manifest_file_name); !removed)
        return std::move(removed).error().context("opname wissen: " + folder.string());

    // read_folder_manifest made `m.local_id` equal to the folder's name, so this is the id that
    // was asked for.
    if (notes.pending(m.local_id)) {
        log::info(log::Target::sync, "notities van opname {} blijven bewaard tot de Zolk ze bevestigt", m.local_id);
    } else if (auto gone = notes.remove(m.local_id); !gone) {
        return gone;
    }
    log::info(log::Target::sync, "opname {} op verzoek van de gebruiker van dit apparaat verwijderd", m.local_id);
    return {};
}

}  // namespace tolmare::vault
