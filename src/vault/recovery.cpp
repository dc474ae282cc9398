#include "vault/recovery.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "config/client_config.h"
#include "vault/layout.h"
#include "vault/vault_file.h"
#include "vault/vault_move.h"

namespace tolmare::vault {

namespace {

constexpr std::string_view wav_suffix = ".wav";
constexpr std::string_view age_suffix = ".age";
constexpr std::string_view vault_track_suffix = ".wav.age";
constexpr const char* placeholder_title = "Herstelde opname (na crash)";

// Header fields the repair reads and writes (little-endian byte offsets).
constexpr std::size_t riff_size_at = 4;
constexpr std::size_t channels_at = 22;
constexpr std::size_t sample_rate_at = 24;
constexpr std::size_t bits_at = 34;
constexpr std::size_t data_size_at = 40;
// A track longer than its bare header holds something we could not read as audio.
constexpr std::uint64_t audio_beyond_header = audio::wav_header_bytes + 1;

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::array<std::uint8_t, 4> le32_bytes(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// The file's length by its path, none when it cannot be read.
std::optional<std::uint64_t> length_by_path(const fs::path& path, const files::Hooks& hooks) {
    auto st = files::status(path, hooks, files::Links::follow);
    return st ? std::optional(static_cast<std::uint64_t>(st->st_size)) : std::nullopt;
}

// Whether the vault file decrypts to exactly the bytes of the plain file, both read piece by
// piece. Any failure to read either answers false.
bool vault_copy_equals(const fs::path& vault_file, const fs::path& plain) {
    auto reader = open_vault_file(vault_file);
    if (!reader) return false;
    auto file = files::open_file(plain, O_RDONLY);
    if (!file) return false;
    std::vector<std::uint8_t> buffer;
    for (;;) {
        auto chunk = reader.value().read_chunk();
        if (!chunk) return false;
        const auto want = chunk.value();
        // At the end of the vault copy the plain file must end too.
        buffer.resize(std::max<std::size_t>(want.size(), 1));
        auto got = files::read_full(file.value(), buffer);
        if (!got) return false;
        if (want.empty()) return got.value() == 0;
        if (got.value() != want.size() || std::memcmp(buffer.data(), want.data(), want.size()) != 0) return false;
    }
}

// The working values of one recording folder's repair.
struct Repaired {
    std::vector<std::string> restored;  // file names of tracks that hold audio, in listing order
    // File names of tracks that hold no audio at all: too short for a header, or a header with
    // less than one frame behind it. Nothing would ever take them.
    std::vector<std::string> silent;
    double longest = 0;
    bool unrecoverable = false;
};

Result<Repaired> repair_tracks(const fs::path& folder, const files::Hooks& hooks) {
    auto entries = files::list_dir(folder, hooks);
    if (!entries) return std::move(entries).error().context("opnamemap lezen");
    Repaired out;
    for (const auto& entry : entries.value()) {
        if (entry.extension() != wav_suffix) continue;
        const std::string name = entry.filename().string();
        if (!text::is_valid_utf8(name)) continue;
        auto repair = repair_track_header(entry, hooks);
        const auto length = length_by_path(entry, hooks);
        if (!repair) {
            if (length && *length < audio::wav_header_bytes) {
                out.silent.push_back(name);
                continue;
            }
            log::warn(log::Target::sync, "spoor {} niet te herstellen: {}", name, repair.error().full());
            if (length && *length >= audio_beyond_header) out.unrecoverable = true;
            continue;
        }
        if (!repair->holds_audio()) {
            // A header that rules out audio says nothing about the bytes behind it: keep them.
            if (repair->declares_no_audio && length.value_or(0) >= audio_beyond_header) {
                log::warn(log::Target::sync, "spoor {} bevat geen audio; overgeslagen", name);
                out.unrecoverable = true;
            } else {
                out.silent.push_back(name);
            }
            continue;
        }
        out.restored.push_back(name);
        out.longest = std::max(out.longest, repair->duration_sec);
    }
    return out;
}

OpnameMeta recording_meta_of(const fs::path& folder, const std::string& local_id) {
    if (auto text = files::read_whole(folder / meta_file_name))
        if (auto parsed = parse_opname_meta(text.value())) {
            OpnameMeta meta = std::move(parsed).value();
            if (meta.started_at.empty()) meta.started_at = local_id;
            return meta;
        }
    return OpnameMeta{placeholder_recording_meta(), local_id};
}

// Removes the tracks that hold no audio; answers the first failure.
Status remove_silent_tracks(const fs::path& folder, const Repaired& repaired, const files::Hooks& hooks) {
    for (const auto& name : repaired.silent)
        if (auto removed = files::remove_file_with_retry(folder / name, hooks); !removed)
            return std::move(removed).error().context("spoor zonder audio wissen: " + (folder / name).string());
    return {};
}

// A manifest that reads: add the restored tracks it lacks, then finish or clean up. Answers
// whether anything of the folder entered the vault.
Result<bool> complete_manifest(Manifest manifest, const Repaired& repaired, const fs::path& folder,
                               const fs::path& vault_folder, const files::Hooks& hooks) {
    std::size_t appended = 0;
    // Every restored name ends in ".wav": only those are repaired.
    for (const auto& name : repaired.restored) {
        const std::string stem = name.substr(0, name.size() - wav_suffix.size());
        const auto entry = std::find_if(manifest.tracks.begin(), manifest.tracks.end(),
                                        [&](const TrackEntry& t) { return t.name == stem; });
        if (entry != manifest.tracks.end() && entry->gepland) continue;  // the move below takes it
        if (entry != manifest.tracks.end()) {
            // Already encrypted. A plain copy equal to it is what an interrupted move leaves:
            // kept, it would be announced at every start and sent twice.
            if (vault_copy_equals(vault_folder / entry->file, folder / name)) {
                if (auto removed = files::remove_file_with_retry(folder / name, hooks); !removed)
                    return std::move(removed).error().context("platte kopie wissen: " + (folder / name).string());
                continue;
            }
            log::warn(log::Target::sync,
                      "spoor {} staat al in de vault; platte kopie blijft staan in de opnamemap en wordt niet "
                      "overschreven",
                      stem);
            continue;
        }
        TrackEntry added{stem, name + std::string(age_suffix), false, false};
        if (auto moved = encrypt_file_into_vault(folder / name, vault_folder / added.file, hooks); !moved)
            return std::move(moved).error().context("hersteld spoor versleutelen: " + name);
        manifest.tracks.push_back(std::move(added));
        ++appended;
        // Its plain source is gone now: the manifest must list it before anything else can fail.
        if (auto written = write_manifest(manifest, vault_folder, hooks); !written) return std::move(written).error();
    }
    if (appended > 0) log::info(log::Target::sync, "{} hersteld spoor/sporen toegevoegd aan bestaande opname", appended);
    if (manifest.bezig) {
        auto moved = encrypt_tracks_into_vault(vault_folder, folder, std::move(manifest), hooks);
        if (!moved) return std::move(moved).error();
        return true;
    }
    cleanup_plain_recording_dir(folder, hooks);
    return appended > 0;
}

// No manifest that reads: build one from what is on disk. Answers false when there is nothing
// to build it from.
Result<bool> rebuild_manifest(const fs::path& data_folder, const std::string& local_id, const Repaired& repaired,
                              const fs::path& folder, const fs::path& vault_folder, const files::Hooks& hooks) {
    std::vector<TrackEntry> found;
    if (auto listing = files::list_dir(vault_folder, hooks)) found = list_vault_track_files(listing.value());
    std::stable_sort(found.begin(), found.end(), [](const TrackEntry& a, const TrackEntry& b) { return a.name < b.name; });
    std::vector<TrackEntry> retained;
    for (const auto& track : found)
        if (verify_vault_track(repaired.restored, vault_folder, track, hooks)) retained.push_back(track);
    if (repaired.restored.empty() && retained.empty()) return false;

    const Manifest manifest =
        rebuilt_manifest(local_id, recording_meta_of(folder, local_id), repaired.longest, retained,
                         wavs_missing_in_vault(repaired.restored, retained), config::current_ca_fingerprint(data_folder));
    if (auto made = create_vault_folder(vault_folder); !made) return std::move(made).error();
    if (auto written = write_manifest(manifest, vault_folder, hooks); !written) return std::move(written).error();
    if (auto moved = encrypt_tracks_into_vault(vault_folder, folder, manifest, hooks); !moved)
        return std::move(moved).error();
    return true;
}

// One recording folder. Answers whether anything of it was brought into the vault; false: it
// held nothing new, and it is gone unless something in it may still be audio.
Result<bool> recover_folder(const fs::path& data_folder, const fs::path& folder, const files::Hooks& hooks) {
    const std::string local_id = folder.filename().string();
    // A name that is no valid id would become a manifest that every reader refuses.
    const auto checked = check_recording_id(local_id);
    if (!checked || checked.value() != local_id)
        return Error("ongeldige opnamemapnaam");
    auto repaired = repair_tracks(folder, hooks);
    if (!repaired) return std::move(repaired).error();
    const std::string unrecoverable = "er staat audio in de opnamemap die niet te herstellen is; de map blijft staan";
    const auto gone_without_audio = [&] {
        if (!fs::exists(folder)) log::info(log::Target::sync, "opnamemap {} zonder audio verwijderd", local_id);
    };
    // Left behind, a track without audio would keep the folder, and bring it back at every start.
    if (auto removed = remove_silent_tracks(folder, repaired.value(), hooks); !removed) return std::move(removed).error();
    if (!repaired->silent.empty() && !repaired->restored.empty())
        log::info(log::Target::sync, "{} spoor/sporen zonder audio verwijderd uit opname {}", repaired->silent.size(),
                  local_id);

    const fs::path vault_folder = data_folder / vault_dir_name / local_id;
    auto manifest = read_manifest(vault_folder);
    // Completed or rebuilt, another recording's manifest would mix the two; both folders stay.
    if (!manifest && manifest.error().is<VreemdManifest>()) return std::move(manifest).error();
    if (manifest) {
        if (repaired->restored.empty() && !manifest->bezig) {
            if (repaired->unrecoverable) return Error(unrecoverable);
            cleanup_plain_recording_dir(folder, hooks);
            gone_without_audio();
            return false;
        }
        return complete_manifest(std::move(manifest).value(), repaired.value(), folder, vault_folder, hooks);
    }
    auto rebuilt = rebuild_manifest(data_folder, local_id, repaired.value(), folder, vault_folder, hooks);
    if (!rebuilt || rebuilt.value()) return rebuilt;
    if (repaired->unrecoverable) return Error(unrecoverable);
    (void)files::remove_dir_all_last(folder, meta_file_name, hooks);
    gone_without_audio();
    return false;
}

bool is_folder_itself(const fs::path& path, const files::Hooks& hooks) {
    auto st = files::status(path, hooks);
    return st && S_ISDIR(st->st_mode);
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// What a kill during a track's encryption left beside its target: "<track>.wav.age.<pid>-<n>.tmp".
// Only the primary instance encrypts tracks, and recovery runs there before anything else can,
// so none of them belongs to an encryption still running; the plain source they were written
// from is deleted only after its encrypted copy is in place, so none holds the only copy.
void remove_interrupted_encryptions(const fs::path& data_folder, const files::Hooks& hooks) {
    auto folders = list_subfolders(data_folder / vault_dir_name);
    if (!folders) return;
    for (const auto& folder : folders.value()) {
        auto entries = files::list_dir(folder, hooks);
        if (!entries) continue;
        for (const auto& entry : entries.value()) {
            const auto target = encryption_target(entry.filename().string());
            if (!target || !std::string_view(*target).ends_with(vault_track_suffix)) continue;
            if (auto removed = files::remove_file_with_retry(entry, hooks); !removed)
                log::warn(log::Target::sync, "half versleuteld spoor {} niet opgeruimd: {}", entry.string(),
                          removed.error().full());
            else
                log::info(log::Target::sync, "half versleuteld spoor opgeruimd: {}", entry.string());
        }
    }
}

// Moves in the vault still unfinished that no recording folder led to.
void finish_unfinished_moves(const fs::path& data_folder, std::vector<std::string>& result, const files::Hooks& hooks) {
    auto folders = list_subfolders(data_folder / vault_dir_name);
    if (!folders) return;
    for (const auto& vault_folder : folders.value()) {
        auto manifest = read_manifest(vault_folder);
        if (!manifest || !manifest->bezig || contains(result, manifest->local_id)) continue;
        const std::string local_id = manifest->local_id;
        auto moved = encrypt_tracks_into_vault(vault_folder, data_folder / recordings_dir_name / local_id,
                                               std::move(manifest).value(), hooks);
        if (!moved) {
            log::warn(log::Target::sync, "onaffe opname in {} niet afgemaakt: {}", vault_folder.string(),
                      moved.error().full());
            continue;
        }
        result.push_back(local_id);
    }
}

}  // namespace

HeaderRepair plan_header_repair(std::uint64_t length, std::span<const std::uint8_t, audio::wav_header_bytes> header) {
    HeaderRepair r;
    r.riff_size = static_cast<std::uint32_t>(length - 8);
    r.data_size = static_cast<std::uint32_t>(length - audio::wav_header_bytes);
    r.channels = le16(header, channels_at);
    r.sample_rate = le32(header, sample_rate_at);
    r.bits_per_sample = le16(header, bits_at);
    const std::uint64_t sample_bytes = r.bits_per_sample / 8;
    r.declares_no_audio = r.sample_rate == 0 || sample_bytes == 0;
    if (r.declares_no_audio) return r;
    const std::uint64_t frame_bytes = std::max<std::uint64_t>(r.channels, 1) * sample_bytes;
    const std::uint64_t frames = (length - audio::wav_header_bytes) / frame_bytes;
    r.duration_sec = static_cast<double>(frames) / static_cast<double>(r.sample_rate);
    return r;
}

Result<HeaderRepair> repair_track_header(const fs::path& wav, const files::Hooks& hooks) {
    // Never through a link: the repair writes into the file.
    auto file = files::open_file(wav, O_RDWR | O_NOFOLLOW, hooks);
    if (!file) return std::move(file).error().context("WAV openen voor herstel: " + wav.string());
    auto st = files::status(file.value(), wav, hooks);
    if (!st) return std::move(st).error();
    const auto length = static_cast<std::uint64_t>(st->st_size);
    if (length < audio::wav_header_bytes)
        return Error("te kort voor een geldige WAV (" + std::to_string(length) + " bytes)");

    std::array<std::uint8_t, audio::wav_header_bytes> header{};
    auto got = files::read_full(file.value(), header);
    if (!got) return std::move(got).error().context("WAV-header lezen");
    if (got.value() < header.size()) return Error("het bestand eindigt binnen de header").context("WAV-header lezen");
    const HeaderRepair repair = plan_header_repair(length, header);
    for (const auto& [at, value] : {std::pair{riff_size_at, repair.riff_size}, std::pair{data_size_at, repair.data_size}})
        if (auto written = files::pwrite_all(file.value(), wav, le32_bytes(value), at, hooks); !written)
            return std::move(written).error();
    return repair;
}

audio::RecordingMeta placeholder_recording_meta() {
    audio::RecordingMeta meta;
    meta.ctype = audio::default_ctype();
    meta.title = placeholder_title;
    meta.consent = false;
    return meta;
}

std::vector<TrackEntry> list_vault_track_files(const std::vector<fs::path>& listing) {
    std::vector<TrackEntry> out;
    for (const auto& entry : listing) {
        const std::string file = entry.filename().string();
        // A bare ".wav.age" names no track: its empty name would make the manifest unreadable.
        if (!text::is_valid_utf8(file) || !std::string_view(file).ends_with(vault_track_suffix) ||
            file.size() == vault_track_suffix.size())
            continue;
        out.push_back(TrackEntry{file.substr(0, file.size() - vault_track_suffix.size()), file, false, false});
    }
    return out;
}

bool verify_vault_track(const std::vector<std::string>& restored, const fs::path& vault_folder,
                        const TrackEntry& track, const files::Hooks& hooks) {
    const bool replaceable = std::any_of(restored.begin(), restored.end(), [&](const std::string& name) {
        return name + std::string(age_suffix) == track.file;
    });
    if (!replaceable) return true;
    const fs::path path = vault_folder / track.file;
    if (auto reader = open_vault_file(path)) {
        for (;;) {
            auto chunk = reader.value().read_chunk();
            if (!chunk) break;
            if (chunk.value().empty()) return true;
        }
    }
    log::warn(log::Target::sync, "half versleuteld spoor {} weggegooid; de platte bron wordt opnieuw versleuteld",
              track.name);
    (void)files::remove_file_with_retry(path, hooks);
    return false;
}

std::vector<std::string> wavs_missing_in_vault(const std::vector<std::string>& restored,
                                               const std::vector<TrackEntry>& retained) {
    std::vector<std::string> missing;
    for (const auto& name : restored) {
        const std::string file = name + std::string(age_suffix);
        if (std::none_of(retained.begin(), retained.end(), [&](const TrackEntry& t) { return t.file == file; }))
            missing.push_back(name);
    }
    return missing;
}

Manifest rebuilt_manifest(const std::string& local_id, const OpnameMeta& meta, double duration_sec,
                          const std::vector<TrackEntry>& retained, const std::vector<std::string>& missing,
                          std::optional<std::string> zolk_fingerprint) {
    Manifest m;
    m.local_id = local_id;
    m.meta = meta.meta;
    m.started_at = meta.started_at;
    m.duration_sec = duration_sec;
    m.tracks = retained;
    for (const auto& name : missing)
        if (std::string_view(name).ends_with(wav_suffix)) m.tracks.push_back(planned_track(name));
    m.bezig = true;
    m.zolk_fingerprint = std::move(zolk_fingerprint);
    return m;
}

Result<std::vector<std::string>> recover_recordings(const fs::path& data_folder, const files::Hooks& hooks) {
    remove_interrupted_encryptions(data_folder, hooks);
    std::vector<std::string> result;
    const fs::path recordings = data_folder / recordings_dir_name;
    auto entries = files::list_dir(recordings, hooks);
    if (!entries) {
        auto st = files::status(recordings, hooks);
        if (st || st.error().code() != std::errc::no_such_file_or_directory)
            return std::move(entries).error().context("recordings-map lezen");
    } else {
        for (const auto& folder : entries.value()) {
            if (!is_folder_itself(folder, hooks)) continue;
            auto recovered = recover_folder(data_folder, folder, hooks);
            if (!recovered)
                log::warn(log::Target::sync, "crash-herstel van {} overgeslagen: {}", folder.string(),
                          recovered.error().full());
            else if (recovered.value())
                result.push_back(folder.filename().string());
        }
    }
    finish_unfinished_moves(data_folder, result, hooks);
    return result;
}

}  // namespace tolmare::vault
