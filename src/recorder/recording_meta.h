#pragma once
// What the interface says about a conversation when it starts a recording, and its one
// reading and writing rule: the page's `meta` argument, meta.json and the manifest all go
// through these.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/strict_json.h"

namespace tolmare::audio {

inline constexpr const char* default_ctype_text = "vrij";
// What a malformed `meta` argument was expected to be, for the shell's argument error.
inline constexpr const char* recording_meta_expectation = "struct RecordingMeta";

// Fields in the order in which they are written into meta.json and the manifest.
struct RecordingMeta {
    std::string ctype = default_ctype_text;
    std::optional<std::string> goal;
    std::optional<std::string> participants;
    bool consent = false;
    std::optional<std::string> title;
    // Absent means: record the system sound too.
    std::optional<bool> capture_system;

    bool operator==(const RecordingMeta&) const = default;
};

std::string default_ctype();

// Unknown keys are ignored; absent keys keep their defaults; null is none for the optional
// fields; any other kind (null included, for `ctype` and `consent`) is an error that names
// the value and its position.
Result<RecordingMeta> read_recording_meta(const strict_json::Value& value);
// Every key in field order; an absent text as null, an absent `capture_system` left out.
void write_recording_meta(strict_json::Writer& writer, const RecordingMeta& meta);

// The record as a member of another record's field list (meta.json, the manifest).
struct RecordingMetaCodec {
    using type = RecordingMeta;
    Result<type> read(const strict_json::Value& value) const { return read_recording_meta(value); }
    void write(strict_json::Writer& writer, const type& meta) const { write_recording_meta(writer, meta); }
    nlohmann::ordered_json page(const type& meta) const;
};
inline constexpr RecordingMetaCodec recording_meta_codec{};

// The page's argument, read by the same rule; the error names the value and its position.
Result<RecordingMeta> recording_meta_from_json(const nlohmann::json& value);

}  // namespace tolmare::audio
