#include "vault/manifest.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/log.h"
#include "common/strict_json.h"
#include "vault/layout.h"

namespace tolmare::vault {

namespace sj = strict_json;

namespace {

// Assigns a Result's value to `out`, or returns its error from the enclosing function.
#define TRY_ASSIGN(out, expr)                          \
    do {                                               \
        auto tried_ = (expr);                          \
        if (!tried_) return std::move(tried_).error(); \
        out = std::move(tried_).value();               \
    } while (0)

#define TRY(expr)                                      \
    do {                                               \
        auto tried_ = (expr);                          \
        if (!tried_) return std::move(tried_).error(); \
    } while (0)

Result<std::vector<std::string>> string_list(const sj::Value& v) {
    if (v.kind != sj::Value::Kind::array) return sj::type_error(v, "een lijst van teksten");
    std::vector<std::string> out;
    for (const auto& item : v.items) {
        std::string s;
        TRY_ASSIGN(s, sj::as_string(item));
        out.push_back(std::move(s));
    }
    return out;
}

// One path component that names a file in the folder itself.
bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

Result<TrackEntry> decode_track(const sj::Value& v) {
    auto fields = sj::ObjectFields::of(v, "struct TrackEntry");
    if (!fields) return std::move(fields).error();
    const auto& f = fields.value();
    TrackEntry t;
    TRY(sj::required(f, "name", t.name, sj::as_string));
    TRY(sj::required(f, "file", t.file, sj::as_string));
    TRY(sj::field(f, "uploaded", t.uploaded, sj::as_bool));
    TRY(sj::field(f, "gepland", t.gepland, sj::as_bool));
    if (!plain_file_name(t.name))
        return Error("spoornaam is geen gewone bestandsnaam" + sj::at(f.find("name")->start));
    const std::string_view file = t.file;
    if (!plain_file_name(file) || !file.ends_with(".age") || !plain_file_name(file.substr(0, file.size() - 4)))
        return Error("spoorbestand is geen gewone bestandsnaam op .age" + sj::at(f.find("file")->start));
    return t;
}

Result<std::vector<TrackEntry>> decode_tracks(const sj::Value& v) {
    if (v.kind != sj::Value::Kind::array) return sj::type_error(v, "een lijst van struct TrackEntry");
    std::vector<TrackEntry> out;
    for (const auto& item : v.items) {
        TrackEntry t;
        TRY_ASSIGN(t, decode_track(item));
        out.push_back(std::move(t));
    }
    return out;
}

// One attempt at a file: "manifest lezen: <folder>: …" or "manifest parsen: …".
Result<Manifest> read_manifest_file(const fs::path& file, const fs::path& folder) {
    auto text = files::read_whole(file);
    if (!text) return std::move(text).error().context("manifest lezen: " + folder.string());
    return parse_manifest(text.value()).context("manifest parsen");
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
    sj::Value root;
    TRY_ASSIGN(root, sj::parse(text));
    auto fields = sj::ObjectFields::of(root, "struct Manifest");
    if (!fields) return std::move(fields).error();
    const auto& f = fields.value();
    Manifest m;
    TRY(sj::required(f, "local_id", m.local_id, sj::as_string));
    TRY(sj::required(f, "meta", m.meta, audio::read_recording_meta));
    TRY(sj::required(f, "duration_sec", m.duration_sec, sj::as_f64));
    TRY(sj::required(f, "started_at", m.started_at, sj::as_string));
    TRY(sj::required(f, "tracks", m.tracks, decode_tracks));
    TRY(sj::field(f, "conversation_id", m.conversation_id, sj::as_optional_i64));
    TRY(sj::field(f, "geblokkeerd", m.geblokkeerd, sj::as_optional_string));
    TRY(sj::field(f, "bezig", m.bezig, sj::as_bool));
    TRY(sj::field(f, "overgeslagen_sporen", m.overgeslagen_sporen, string_list));
    TRY(sj::field(f, "afgerond", m.afgerond, sj::as_bool));
    TRY(sj::field(f, "zolk_fingerprint", m.zolk_fingerprint, sj::as_optional_string));
    TRY(sj::field(f, "wacht_op_bevestiging", m.wacht_op_bevestiging, sj::as_bool));
    TRY(sj::field(f, "resample_cid", m.resample_cid, sj::as_optional_i64));
    // The id names the recording's folders: it must be exactly a valid id.
    const auto checked = check_recording_id(m.local_id);
    if (!checked || checked.value() != m.local_id)
        return Error("`local_id` is geen geldige opname-id" + sj::at(f.find("local_id")->start));
    return m;
}

Result<std::string> manifest_text(const Manifest& m) {
    if (!std::isfinite(m.duration_sec)) return Error("`duration_sec` is geen eindig getal");
    sj::Writer w(true);
    w.begin_object();
    w.key("local_id");
    w.string(m.local_id);
    w.key("meta");
    audio::write_recording_meta(w, m.meta);
    w.key("duration_sec");
    w.number(m.duration_sec);
    w.key("started_at");
    w.string(m.started_at);
    w.key("tracks");
    w.begin_array();
    for (const auto& t : m.tracks) {
        w.begin_object();
        w.key("name");
        w.string(t.name);
        w.key("file");
        w.string(t.file);
        w.key("uploaded");
        w.boolean(t.uploaded);
        w.key("gepland");
        w.boolean(t.gepland);
        w.end_object();
    }
    w.end_array();
    w.key("conversation_id");
    w.optional_integer(m.conversation_id);
    w.key("geblokkeerd");
    w.optional_string(m.geblokkeerd);
    w.key("bezig");
    w.boolean(m.bezig);
    w.key("overgeslagen_sporen");
    w.begin_array();
    for (const auto& s : m.overgeslagen_sporen) w.string(s);
    w.end_array();
    w.key("afgerond");
    w.boolean(m.afgerond);
    w.key("zolk_fingerprint");
    w.optional_string(m.zolk_fingerprint);
    w.key("wacht_op_bevestiging");
    w.boolean(m.wacht_op_bevestiging);
    w.key("resample_cid");
    w.optional_integer(m.resample_cid);
    w.end_object();
    return w.text();
}

Result<OpnameMeta> parse_opname_meta(std::string_view text) {
    sj::Value root;
    TRY_ASSIGN(root, sj::parse(text));
    auto fields = sj::ObjectFields::of(root, "struct OpnameMeta");
    if (!fields) return std::move(fields).error();
    OpnameMeta m;
    TRY(sj::required(fields.value(), "meta", m.meta, audio::read_recording_meta));
    TRY(sj::required(fields.value(), "started_at", m.started_at, sj::as_string));
    return m;
}

std::string opname_meta_text(const OpnameMeta& m) {
    sj::Writer w(false);
    w.begin_object();
    w.key("meta");
    audio::write_recording_meta(w, m.meta);
    w.key("started_at");
    w.string(m.started_at);
    w.end_object();
    return w.text();
}

Result<Manifest> read_manifest(const fs::path& folder) {
    auto first = read_manifest_file(folder / manifest_file_name, folder);
    if (first) return first;
    // An interrupted write_atomic can leave the complete new version beside a damaged one.
    auto tmp = read_manifest_file(files::tmp_path(folder / manifest_file_name), folder);
    if (!tmp) return first;
    log::warn(log::Target::sync, "manifest onleesbaar ({}); de volledige tmp-versie wordt gebruikt: {}",
              first.error().full(), folder.string());
    return tmp;
}

Status write_manifest(const Manifest& manifest, const fs::path& folder, const files::Hooks& hooks) {
    const fs::path file = folder / manifest_file_name;
    auto text = manifest_text(manifest);
    if (!text) return std::move(text).error().context("manifest schrijven: " + file.string());
    return files::write_atomic(file, text.value(), hooks).context("manifest schrijven: " + file.string());
}

Status write_opname_meta(const fs::path& folder, const audio::RecordingMeta& meta, std::string_view started_at) {
    const fs::path file = folder / meta_file_name;
    const OpnameMeta record{meta, std::string(started_at)};
    return files::write_atomic(file, opname_meta_text(record)).context("opname-meta schrijven: " + file.string());
}

}  // namespace tolmare::vault
