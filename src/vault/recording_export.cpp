#include "vault/recording_export.h"

#include <optional>
#include <unistd.h>

#include "common/atomic_file.h"
#include "vault/layout.h"
#include "vault/manifest.h"
#include "vault/vault_file.h"

namespace tolmare::vault {

namespace {

constexpr const char* export_prefix = "Tolmare-opname-";

// Which side failed decides the phrase: the vault file or the file we write.
struct TrackFailure {
    bool decrypting;
    Error error;
};

// Decrypts `source` into `target` through its temporary file, which goes again on failure.
std::optional<TrackFailure> export_track(const fs::path& source, const fs::path& target) {
    auto reader = open_vault_file(source);
    if (!reader) return TrackFailure{true, std::move(reader).error()};
    const fs::path tmp = files::tmp_path(target);
    // Ours alone: one left by an export that was cut off would block every later one.
    if (auto stale = files::remove_file_with_retry(tmp); !stale) return TrackFailure{false, std::move(stale).error()};
    auto file = files::TmpFile::create(tmp);
    if (!file) return TrackFailure{false, std::move(file).error()};
    for (;;) {
        auto chunk = reader.value().read_chunk();
        if (!chunk) return TrackFailure{true, std::move(chunk).error()};
        if (chunk.value().empty()) break;
        if (auto written = file.value().write(chunk.value()); !written) return TrackFailure{false, std::move(written).error()};
    }
    if (auto finished = file.value().finish(); !finished) return TrackFailure{false, std::move(finished).error()};
    if (auto placed = file.value().place(target); !placed) return TrackFailure{false, std::move(placed).error()};
    return std::nullopt;
}

}  // namespace

Result<fs::path> export_recording(const fs::path& data_folder, std::string_view local_id, const fs::path& downloads) {
    auto id = check_recording_id(local_id);
    if (!id) return std::move(id).error();
    const fs::path vault_folder = data_folder / vault_dir_name / id.value();
    // Also a manifest copied from another recording: what is exported is this folder's audio.
    auto found = read_folder_manifest(vault_folder);
    if (!found) return std::move(found).error();
    const Manifest& manifest = found->manifest;

    // The manifest reader admits only plain track names, so every path stays inside.
    const fs::path folder = downloads / (export_prefix + id.value());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error::from_code(ec).context("exportmap maken: " + folder.string());

    int exported = 0;
    for (const auto& track : manifest.tracks) {
        const fs::path source = vault_folder / track.file;
        // Not yet moved into the vault, or already uploaded and removed.
        if (!files::status(source, files::default_hooks(), files::Links::follow)) continue;
        const fs::path target = folder / (track.name + ".wav");
        if (auto failure = export_track(source, target)) {
            return std::move(failure->error)
                .context(failure->decrypting ? "spoor " + track.name + " ontsleutelen"
                                             : "export schrijven: " + target.string());
        }
        ++exported;
    }
    if (exported == 0) {
        ::rmdir(folder.c_str());
        return Error(nothing_to_export_text);
    }
    return folder;
}

}  // namespace tolmare::vault
