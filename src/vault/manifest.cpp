/*
 * Converts recording records between JSON text and structs, and reads and writes them as files in
 * a recording's folder. One field table per record serves both parsing and writing, so the two
 * stay in step, and the tables' checks refuse names that could not serve as a single path
 * component. read_folder_manifest does the real reading: it checks the folder's name, tries the
 * manifest and then its tmp version, and compares the id inside with the folder. read_manifest
 * builds on it and turns a mismatch into an error, for callers that act beyond the folder.
 */
#include "vault/manifest.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/log.h"
#include "common/record_fields.h"
#include "vault/layout.h"

namespace tolmare::vault {

namespace sj = strict_json;

namespace {

// One path component that names a file in the folder itself.
bool plain_file_name(std::string_view name) {
    // A '/' would lead into another folder, and a zero byte would cut the name short once it
    // reaches a system call as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// A track's name and file become paths later.
Status check_track(const TrackEntry& t, const sj::ObjectFields& f) {
    // Dereferencing `f.find` relies on `name` and `file` being required keys in track_fields;
    // making either optional would need a test here.
    if (!plain_file_name(t.name))
        return Error("spoornaam is geen gewone bestandsnaam" + sj::at(f.find("name")->start));
    const std::string_view file = t.file;
    // The name without ".age" must be a plain file name too: ".age" would leave an empty name and
    // "...age" would leave "..". The ends_with test comes first, so the subtraction cannot go
    // below zero.
    if (!plain_file_name(file) || !file.ends_with(".age") || !plain_file_name(file.substr(0, file.size() - 4)))
        return Error("spoorbestand is geen gewone bestandsnaam op .age" + sj::at(f.find("file")->start));
    return {};
}

// The id names the recording's folders: it must be exactly a valid id.
Status check_manifest(const Manifest& m, const sj::ObjectFields& f) {
    // check_recording_id trims, so success alone is not enough: " 17" passes as "17" but differs
    // from the stored text and is refused.
    const auto checked = check_recording_id(m.local_id);
    if (!checked || checked.value() != m.local_id)
        return Error("`local_id` is geen geldige opname-id" + sj::at(f.find("local_id")->start));
    return {};
}

// Must stand before manifest_fields, which copies this table into its list of tracks.
constexpr auto track_fields = sj::checked_record<TrackEntry>(
    "struct TrackEntry", check_track,
    sj::member("name", &TrackEntry::name, sj::Text{}, sj::Key::required),
    sj::member("file", &TrackEntry::file, sj::Text{}, sj::Key::required),
    sj::member("uploaded", &TrackEntry::uploaded, sj::Boolean{}),
    sj::member("gepland", &TrackEntry::gepland, sj::Boolean{}));

// The manifest's keys in their stored order.
constexpr auto manifest_fields = sj::checked_record<Manifest>(
    "struct Manifest", check_manifest,
    sj::member("local_id", &Manifest::local_id, sj::Text{}, sj::Key::required),
    sj::member("meta", &Manifest::meta, audio::recording_meta_codec, sj::Key::required),
    sj::member("duration_sec", &Manifest::duration_sec, sj::Number{}, sj::Key::required),
    sj::member("started_at", &Manifest::started_at, sj::Text{}, sj::Key::required),
    sj::member("tracks", &Manifest::tracks, sj::ListOf<decltype(track_fields)>{track_fields, "een lijst van struct TrackEntry"},
               sj::Key::required),
    sj::member("conversation_id", &Manifest::conversation_id, sj::OptionalInteger{}),
    sj::member("geblokkeerd", &Manifest::geblokkeerd, sj::OptionalText{}),
    sj::member("bezig", &Manifest::bezig, sj::Boolean{}),
    sj::member("overgeslagen_sporen", &Manifest::overgeslagen_sporen, sj::text_list),
    sj::member("afgerond", &Manifest::afgerond, sj::Boolean{}),
    sj::member("zolk_fingerprint", &Manifest::zolk_fingerprint, sj::OptionalText{}),
    sj::member("wacht_op_bevestiging", &Manifest::wacht_op_bevestiging, sj::Boolean{}),
    sj::member("resample_cid", &Manifest::resample_cid, sj::OptionalInteger{}));

constexpr auto opname_meta_fields = sj::record<OpnameMeta>(
    "struct OpnameMeta",
    sj::member("meta", &OpnameMeta::meta, audio::recording_meta_codec, sj::Key::required),
    sj::member("started_at", &OpnameMeta::started_at, sj::Text{}, sj::Key::required));

// One attempt at a file: "manifest lezen: <folder>: …" or "manifest parsen: …".
Result<Manifest> read_manifest_file(const fs::path& file, const fs::path& folder) {
    auto text = files::read_whole(file);
    if (!text) return std::move(text).error().context("manifest lezen: " + folder.string());
    return parse_manifest(text.value()).context("manifest parsen");
}

// The folder's own name, also for a path that ends in a separator.
std::string folder_name(const fs::path& folder) {
    // For "vault/17/" filename() is empty, and the parent path "vault/17" supplies "17".
    const fs::path name = folder.filename();
    return (name.empty() ? folder.parent_path().filename() : name).string();
}

// Both refusals, a foreign `local_id` and an invalid folder name, are made here so that they carry
// the same mark and prefix.
Error vreemd_error(const fs::path& folder, std::string text) {
    return std::move(Error(std::move(text)).mark<VreemdManifest>()).context("manifest lezen: " + folder.string());
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) { return sj::read_text(manifest_fields, text); }

Result<std::string> manifest_text(const Manifest& m) {
    // Refusing here lets write_manifest stop before it touches the existing file.
    if (!std::isfinite(m.duration_sec)) return Error("`duration_sec` is geen eindig getal");
    return sj::text_of(manifest_fields, m, true);
}

Result<OpnameMeta> parse_opname_meta(std::string_view text) { return sj::read_text(opname_meta_fields, text); }

std::string opname_meta_text(const OpnameMeta& m) { return sj::text_of(opname_meta_fields, m, false); }

std::string vreemd_manifest_text(std::string_view other_id) {
    return "het manifest in deze map hoort bij opname " + std::string(other_id) +
           "; deze opname wordt niet verstuurd";
}

Result<FolderManifest> read_folder_manifest(const fs::path& folder) {
    const std::string own_id = folder_name(folder);
    const auto checked = check_recording_id(own_id);
    // This comes before any reading: the name is what the manifest's id is compared with and may
    // replace it below, so it must itself be a valid id, untrimmed.
    if (!checked || checked.value() != own_id) return vreemd_error(folder, "de mapnaam is geen geldige opname-id");
    auto read = read_manifest_file(folder / manifest_file_name, folder);
    if (!read) {
        // An interrupted write_atomic can leave the complete new version beside a damaged one.
        auto tmp = read_manifest_file(files::tmp_path(folder / manifest_file_name), folder);
        // When neither version can be read, the error of manifest.json is the one returned, since
        // it names the actual problem; that of the tmp file is dropped.
        if (!tmp) return std::move(read).error();
        // The warning has to come before the assignment below, which replaces the error it quotes.
        log::warn(log::Target::sync, "manifest onleesbaar ({}); de volledige tmp-versie wordt gebruikt: {}",
                  read.error().full(), folder.string());
        read = std::move(tmp);
    }
    FolderManifest found{std::move(read).value(), std::nullopt};
    if (found.manifest.local_id == own_id) return found;
    // What it says of the server belongs to the other recording.
    Manifest& m = found.manifest;
    // The reason quotes the foreign id, so it must be built before `local_id` is overwritten.
    found.vreemd = vreemd_manifest_text(m.local_id);
    m.local_id = own_id;
    // The block reason also lets delete_recording accept this folder, although `afgerond` is
    // cleared below.
    m.geblokkeerd = found.vreemd;
    m.conversation_id.reset();
    m.afgerond = false;
    m.zolk_fingerprint.reset();
    m.wacht_op_bevestiging = false;
    m.resample_cid.reset();
    return found;
}

Result<Manifest> read_manifest(const fs::path& folder) {
    auto found = read_folder_manifest(folder);
    if (!found) return std::move(found).error();
    if (found->vreemd) return vreemd_error(folder, *found->vreemd);
    return std::move(found->manifest);
}

// `folder` must be the one named by `manifest.local_id`. That is not compared here, and a mismatch
// makes the next read_manifest refuse the file as another recording's.
Status write_manifest(const Manifest& manifest, const fs::path& folder, const files::Hooks& hooks) {
    const fs::path file = folder / manifest_file_name;
    auto text = manifest_text(manifest);
    if (!text) return std::move(text).error().context("manifest schrijven: " + file.string());
    return files::write_atomic(file, text.value(), hooks).context("manifest schrijven: " + file.string());
}

Status write_opname_meta(const fs::path& folder, const audio::RecordingMeta& meta, std::string_view started_at) {
    const fs::path file = folder / meta_file_name;
    // The codec works on a whole OpnameMeta, so the two arguments are copied into one first.
    const OpnameMeta record{meta, std::string(started_at)};
    return files::write_atomic(file, opname_meta_text(record)).context("opname-meta schrijven: " + file.string());
}

}  // namespace tolmare::vault
