#include "notes/note_meta.h"

#include <algorithm>

#include "common/strict_json.h"

namespace tolmare::notes {

namespace sj = strict_json;

Result<NotitieMeta> parse_note_meta(std::string_view text) {
    auto root = sj::parse(text);
    if (!root) return std::move(root).error();
    auto fields = sj::ObjectFields::of(root.value(), "struct NotitieMeta");
    if (!fields) return std::move(fields).error();
    const auto& f = fields.value();
    NotitieMeta m;
    auto read = sj::first_failure({
        sj::required(f, "local_id", m.local_id, sj::as_string),
        sj::field(f, "revisie", m.revisie, sj::as_u64),
        sj::field(f, "bevestigd", m.bevestigd, sj::as_u64),
        sj::field(f, "server_revisie", m.server_revisie, sj::as_u64),
        sj::field(f, "conversation_id", m.conversation_id, sj::as_optional_i64),
        sj::field(f, "zolk_fingerprint", m.zolk_fingerprint, sj::as_optional_string),
        sj::field(f, "updated_at", m.updated_at, sj::as_string),
        sj::field(f, "conflict", m.conflict, sj::as_bool),
    });
    if (!read) return std::move(read).error();
    return m;
}

std::string note_meta_text(const NotitieMeta& m) {
    sj::Writer w(true);
    w.begin_object();
    w.key("local_id");
    w.string(m.local_id);
    w.key("revisie");
    w.unsigned_integer(m.revisie);
    w.key("bevestigd");
    w.unsigned_integer(m.bevestigd);
    w.key("server_revisie");
    w.unsigned_integer(m.server_revisie);
    w.key("conversation_id");
    w.optional_integer(m.conversation_id);
    w.key("zolk_fingerprint");
    w.optional_string(m.zolk_fingerprint);
    w.key("updated_at");
    w.string(m.updated_at);
    w.key("conflict");
    w.boolean(m.conflict);
    w.end_object();
    return w.text();
}

nlohmann::ordered_json note_meta_json(const NotitieMeta& m) {
    nlohmann::ordered_json j;
    j["local_id"] = m.local_id;
    j["revisie"] = m.revisie;
    j["bevestigd"] = m.bevestigd;
    j["server_revisie"] = m.server_revisie;
    j["conversation_id"] = m.conversation_id ? nlohmann::ordered_json(*m.conversation_id) : nullptr;
    j["zolk_fingerprint"] = m.zolk_fingerprint ? nlohmann::ordered_json(*m.zolk_fingerprint) : nullptr;
    j["updated_at"] = m.updated_at;
    j["conflict"] = m.conflict;
    return j;
}

bool is_pending(const NotitieMeta& m) { return m.revisie > m.bevestigd && !m.conflict; }

bool sent_before(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size();
    // std::string_view compares as unsigned bytes.
    return a < b;
}

void record_save(NotitieMeta& m, std::int64_t now_ms) {
    ++m.revisie;
    m.conflict = false;
    m.updated_at = now_ms < 0 ? std::string() : std::to_string(now_ms);
}

bool record_confirmation(NotitieMeta& m, std::uint64_t sent, std::uint64_t server_revisie) {
    m.bevestigd = std::max(m.bevestigd, sent);
    m.server_revisie = server_revisie;
    m.conflict = false;
    return m.revisie <= m.bevestigd;
}

bool record_link(NotitieMeta& m, std::int64_t conversation_id, std::string_view fingerprint) {
    if (m.conversation_id == conversation_id && m.zolk_fingerprint == fingerprint) return false;
    m.conversation_id = conversation_id;
    m.zolk_fingerprint = std::string(fingerprint);
    m.bevestigd = 0;
    m.server_revisie = 0;
    m.conflict = false;
    return true;
}

}  // namespace tolmare::notes
