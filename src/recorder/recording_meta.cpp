#include "recorder/recording_meta.h"

#include "common/record_fields.h"

namespace tolmare::audio {

namespace sj = strict_json;

std::string default_ctype() { return default_ctype_text; }

namespace {

// Keys in the order meta.json and the manifest hold them.
constexpr auto recording_meta_fields = sj::record<RecordingMeta>(
    recording_meta_expectation,
    sj::member("ctype", &RecordingMeta::ctype, sj::Text{}),
    sj::member("goal", &RecordingMeta::goal, sj::OptionalText{}),
    sj::member("participants", &RecordingMeta::participants, sj::OptionalText{}),
    sj::member("consent", &RecordingMeta::consent, sj::Boolean{}),
    sj::member("title", &RecordingMeta::title, sj::OptionalText{}),
    sj::member("capture_system", &RecordingMeta::capture_system, sj::OptionalBoolean{}, sj::Key::left_out_when_none));

}  // namespace

Result<RecordingMeta> read_recording_meta(const sj::Value& value) { return recording_meta_fields.read(value); }

void write_recording_meta(sj::Writer& w, const RecordingMeta& m) { recording_meta_fields.write(w, m); }

nlohmann::ordered_json RecordingMetaCodec::page(const RecordingMeta& m) const { return recording_meta_fields.page(m); }

Result<RecordingMeta> recording_meta_from_json(const nlohmann::json& value) {
    // Through its text, so that the page's argument meets exactly the rule of the stored files.
    auto parsed = sj::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!parsed) return std::move(parsed).error();
    return read_recording_meta(*parsed);
}

}  // namespace tolmare::audio
