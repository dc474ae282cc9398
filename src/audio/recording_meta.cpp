#include "audio/recording_meta.h"

namespace tolmare::audio {

namespace {

// Absent and null both leave `out` empty; any other kind than text is refused.
bool optional_text(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

std::string default_ctype() { return default_ctype_text; }

std::optional<RecordingMeta> recording_meta_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    RecordingMeta meta;
    if (const auto it = value.find("ctype"); it != value.end()) {
        if (!it->is_string()) return std::nullopt;
        meta.ctype = it->get<std::string>();
    }
    if (!optional_text(value, "goal", meta.goal)) return std::nullopt;
    if (!optional_text(value, "participants", meta.participants)) return std::nullopt;
    if (const auto it = value.find("consent"); it != value.end()) {
        if (!it->is_boolean()) return std::nullopt;
        meta.consent = it->get<bool>();
    }
    if (!optional_text(value, "title", meta.title)) return std::nullopt;
    if (const auto it = value.find("capture_system"); it != value.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::nullopt;
        meta.capture_system = it->get<bool>();
    }
    return meta;
}

nlohmann::ordered_json recording_meta_to_json(const RecordingMeta& meta) {
    auto text_or_null = [](const std::optional<std::string>& t) {
        return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["ctype"] = meta.ctype;
    out["goal"] = text_or_null(meta.goal);
    out["participants"] = text_or_null(meta.participants);
    out["consent"] = meta.consent;
    out["title"] = text_or_null(meta.title);
    out["capture_system"] = meta.capture_system ? nlohmann::ordered_json(*meta.capture_system)
                                                : nlohmann::ordered_json(nullptr);
    return out;
}

}  // namespace tolmare::audio
