/*
 * Turns a conversation's description into JSON and back. Stored values and the page's argument
 * both end in read_recording_meta, so one set of field checks decides for either.
 */
#include "audio/recording_meta.h"

namespace tolmare::audio {

namespace sj = strict_json;

std::string default_ctype() { return default_ctype_text; }

Result<RecordingMeta> read_recording_meta(const sj::Value& value) {
    auto fields = sj::ObjectFields::of(value, recording_meta_expectation);
    if (!fields) return std::move(fields).error();
    const auto& f = fields.value();
    RecordingMeta m;
    // The fields are filled in place, but m is returned only when first_failure reports none, so a
    // caller never gets a half-read value.
    auto read = sj::first_failure({
        sj::field(f, "ctype", m.ctype, sj::as_string),
        sj::field(f, "goal", m.goal, sj::as_optional_string),
        sj::field(f, "participants", m.participants, sj::as_optional_string),
        sj::field(f, "consent", m.consent, sj::as_bool),
        sj::field(f, "title", m.title, sj::as_optional_string),
        sj::field(f, "capture_system", m.capture_system, sj::as_optional_bool),
    });
    if (!read) return std::move(read).error();
    return m;
}

void write_recording_meta(sj::Writer& w, const RecordingMeta& m) {
    w.begin_object();
    w.key("ctype");
    w.string(m.ctype);
    w.key("goal");
    w.optional_string(m.goal);
    w.key("participants");
    w.optional_string(m.participants);
    w.key("consent");
    w.boolean(m.consent);
    w.key("title");
    w.optional_string(m.title);
    // The key is left out while no choice was made, so an absent choice is not written as false.
    if (m.capture_system) {
        w.key("capture_system");
        w.boolean(*m.capture_system);
    }
    w.end_object();
}

// The replace handler puts U+FFFD where a string holds invalid UTF-8; the default handler would
// throw out of dump() instead of letting this return a Result.
Result<RecordingMeta> recording_meta_from_json(const nlohmann::json& value) {
    // Through its text, so that the page's argument meets exactly the rule of the stored files.
    auto parsed = sj::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!parsed) return std::move(parsed).error();
    return read_recording_meta(*parsed);
}

}  // namespace tolmare::audio
