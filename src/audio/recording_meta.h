#pragma once
// What the interface says about a conversation when it starts a recording.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

// Unknown keys are ignored; a value of the wrong type (null included, for `ctype` and
// `consent`) makes the whole value invalid: nullopt.
std::optional<RecordingMeta> recording_meta_from_json(const nlohmann::json& value);
// Every key, in field order; an absent value is written as null.
nlohmann::ordered_json recording_meta_to_json(const RecordingMeta& meta);

}  // namespace tolmare::audio
