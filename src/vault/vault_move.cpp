#include "vault/vault_move.h"

#include <cerrno>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "common/log.h"
#include "vault/layout.h"
#include "vault/vault_file.h"

namespace tolmare::vault {

namespace {

constexpr std::string_view age_suffix = ".age";
constexpr std::string_view wav_suffix = ".wav";

// What stands at `path`, not following a link: a link where the encrypted copy should be is not
// that copy. Only a path that is really not there is absent; any other failure is an error.
Result<Presence> presence_of(const fs::path& path, const files::Hooks& hooks) {
    auto st = files::status(path, hooks);
    if (!st) {
        if (st.error().code() == std::errc::no_such_file_or_directory) return Presence::absent;
        return std::move(st).error().context("bestandsstatus lezen: " + path.string());
    }
    return S_ISREG(st->st_mode) ? Presence::file : Presence::other;
}

}  // namespace

std::mutex& vault_finalize_lock() {
    static std::mutex lock;
    return lock;
}

Status create_vault_folder(const fs::path& vault_folder) {
    std::error_code ec;
    fs::create_directories(vault_folder, ec);
    if (ec) return Error::from_code(ec).context("vault-map maken: " + vault_folder.string());
    return {};
}

TrackEntry planned_track(std::string_view wav_file) {
    TrackEntry t;
    t.name = std::string(wav_file.substr(0, wav_file.size() - wav_suffix.size()));
    t.file = std::string(wav_file) + std::string(age_suffix);
    t.gepland = true;
    return t;
}

std::string plain_file_of(const TrackEntry& track) {
    const std::string_view file = track.file;
    return std::string(file.ends_with(age_suffix) ? file.substr(0, file.size() - age_suffix.size()) : file);
}

MoveStep next_move_step(Presence target, Presence source) {
    if (target == Presence::unreadable || source == Presence::unreadable) return MoveStep::stop;
    if (target == Presence::file) return MoveStep::clear_plan;
    // Only a plain file that is really not there has vanished; anything else is tried.
    if (source == Presence::absent) return MoveStep::drop_entry;
    return MoveStep::encrypt;
}

Result<Manifest> encrypt_tracks_into_vault(const fs::path& vault_folder, const fs::path& plain_folder,
                                           Manifest manifest, const files::Hooks& hooks) {
    if (manifest.tracks.empty()) return Error("geen enkel spoor van deze opname is nog te vinden");
    auto& tracks = manifest.tracks;
    // What each planned track needs is decided in track order, from what stands on disk; a
    // status that cannot be read ends the deciding there. The encryptions then run at once, each
    // on a thread of its own where one can be had: the disk takes two writers faster than one.
    std::optional<Error> failed;
    std::vector<bool> drop(tracks.size(), false);
    struct Encryption {
        std::size_t track;
        std::string plain;
        std::future<Status> done;
    };
    std::vector<Encryption> encryptions;
    for (std::size_t i = 0; i < tracks.size() && !failed; ++i) {
        if (!tracks[i].gepland) continue;
        const std::string plain = plain_file_of(tracks[i]);
        const fs::path target = vault_folder / tracks[i].file;
        const fs::path source = plain_folder / plain;
        auto target_is = presence_of(target, hooks);
        auto source_is = presence_of(source, hooks);
        const Presence target_presence = target_is ? target_is.value() : Presence::unreadable;
        const Presence source_presence = source_is ? source_is.value() : Presence::unreadable;
        switch (next_move_step(target_presence, source_presence)) {
            case MoveStep::stop:
                failed = !target_is ? std::move(target_is).error() : std::move(source_is).error();
                break;
            case MoveStep::clear_plan:
                // An earlier run encrypted it but stopped before it could say so.
                if (source_presence == Presence::file)
                    if (auto removed = files::remove_file_with_retry(source, hooks); !removed) {
                        failed = std::move(removed).error().context("platte bron wissen: " + source.string());
                        break;
                    }
                tracks[i].gepland = false;
                break;
            case MoveStep::drop_entry:
                log::warn(log::Target::sync, "gepland spoor {} is nergens meer te vinden; het gaat uit het manifest",
                          tracks[i].name);
                drop[i] = true;
                break;
            case MoveStep::encrypt:
                encryptions.push_back({i, plain,
                                       std::async(std::launch::async | std::launch::deferred, [source, target, &hooks] {
                                           return encrypt_file_into_vault(source, target, hooks);
                                       })});
                break;
        }
    }
    // Every encryption is waited for; the first failure in track order is the one answered.
    std::optional<Error> failed_encryption;
    for (auto& e : encryptions) {
        if (Status st = e.done.get(); st)
            tracks[e.track].gepland = false;
        else if (!failed_encryption)
            failed_encryption = std::move(st).error().context("spoor versleutelen: " + e.plain);
    }
    if (failed_encryption) failed = std::move(failed_encryption);
    for (std::size_t i = tracks.size(); i-- > 0;)
        if (drop[i]) tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(i));

    // One write records every track finished; a run cut off before it finds them on disk.
    if (auto written = write_manifest(manifest, vault_folder, hooks); !written)
        return failed ? std::move(*failed) : std::move(written).error();
    if (failed) return std::move(*failed);
    if (tracks.empty()) return Error("geen enkel spoor van deze opname is nog te vinden");
    cleanup_plain_recording_dir(plain_folder, hooks);
    manifest.bezig = false;
    if (auto written = write_manifest(manifest, vault_folder, hooks); !written) return std::move(written).error();
    return manifest;
}

void cleanup_plain_recording_dir(const fs::path& plain_folder, const files::Hooks& hooks) {
    const std::string meta = meta_file_name;
    const std::string meta_tmp = files::tmp_path(meta).string();
    if (auto entries = files::list_dir(plain_folder, hooks)) {
        bool only_meta = true;
        for (const auto& entry : entries.value()) {
            const std::string name = entry.filename().string();
            if (name != meta && name != meta_tmp) {
                only_meta = false;
                break;
            }
        }
        if (only_meta)
            for (const auto& name : {meta, meta_tmp}) {
                const fs::path path = plain_folder / name;
                if (files::injected(hooks, files::Step::unlink, path) == 0) ::unlink(path.c_str());
            }
    }
    int err = files::injected(hooks, files::Step::rmdir, plain_folder);
    if (err == 0 && ::rmdir(plain_folder.c_str()) != 0) err = errno;
    if (err != 0)
        log::warn(log::Target::sync,
                  "opnamemap niet opgeruimd — er staan nog niet-versleutelde sporen in ({}); ze blijven bewaard voor "
                  "crash-herstel",
                  Error::from_errno(err).full());
}

Status finish_pending_encryption(const fs::path& vault_folder, const fs::path& plain_folder,
                                 const files::Hooks& hooks) {
    std::lock_guard lock(vault_finalize_lock());
    // Read under the lock: a move the finalizer has just finished is seen finished.
    auto manifest = read_manifest(vault_folder);
    if (!manifest) return std::move(manifest).error();
    if (!manifest->bezig) return {};
    auto moved = encrypt_tracks_into_vault(vault_folder, plain_folder, std::move(manifest).value(), hooks);
    if (!moved) return std::move(moved).error();
    return {};
}

}  // namespace tolmare::vault
