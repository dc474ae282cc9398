/*
 * Turns the JSON text of a release manifest into a Release for one platform. The version is read
 * and parsed first, then the optional texts, then the url and signature from either the platform's
 * entry or the manifest itself. The first problem ends the parse with an error that names the
 * field, and a Release is returned only when every step has passed.
 */
#include "platform/updater/release.h"

#include <nlohmann/json.hpp>

#include "common/json_input.h"

namespace tolmare::platform::updater {

namespace {

using json = nlohmann::json;

// `where` is added to the messages as it stands, so it is either empty or starts with a space.
// Unlike in optional_text_member, null is an error here, since it is not a string.
Result<std::string> text_member(const json& object, const char* key, std::string_view where) {
    const auto it = object.find(key);
    if (it == object.end()) return Error("missing field `" + std::string(key) + "`" + std::string(where));
    if (!it->is_string()) return Error("invalid type: field `" + std::string(key) + "`" + std::string(where) + " must be a string");
    return it->get<std::string>();
}

// Absent and null are both none.
Result<std::optional<std::string>> optional_text_member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return Error("invalid type: field `" + std::string(key) + "` must be a string");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<Release> parse_release(std::string_view body, std::string_view platform) {
    // Comes before the parser, so that a body nested too deeply is never built into a tree.
    if (!json_depth_within_limit(body)) return Error("the manifest is nested too deeply");
    json manifest;
    try {
        // The parser reports bad JSON by throwing; the catch below turns that into this function's
        // ordinary error.
        manifest = json::parse(body);
    } catch (const json::exception& e) {
        return Error(e.what());
    }
    // Without this, find on an array or a number would come up empty and the error would speak of
    // a missing `version`.
    if (!manifest.is_object()) return Error("invalid type: the manifest must be a JSON object");

    Release r;
    auto version = text_member(manifest, "version", "");
    if (!version) return std::move(version).error();
    r.version = std::move(*version);
    const auto parsed = parse_version(r.version);
    if (!parsed) return Error("invalid version `" + r.version + "`: not a semantic version");
    r.parsed = *parsed;

    auto notes = optional_text_member(manifest, "notes");
    if (!notes) return std::move(notes).error();
    r.notes = std::move(*notes);
    auto pub_date = optional_text_member(manifest, "pub_date");
    if (!pub_date) return std::move(pub_date).error();
    r.pub_date = std::move(*pub_date);

    // Points into `manifest`, which must stay alive and unchanged until url and signature have
    // been copied out.
    const json* entry = &manifest;
    std::string where;
    // Once `platforms` is present it alone decides: a url and signature beside it are not used as
    // a fallback, and a null `platforms` is an error.
    if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        if (!platforms->is_object()) return Error("invalid type: field `platforms` must be an object");
        const auto it = platforms->find(std::string(platform));
        if (it == platforms->end()) return Error("the platform `" + std::string(platform) + "` is missing from `platforms`");
        if (!it->is_object()) return Error("invalid type: `platforms." + std::string(platform) + "` must be an object");
        entry = &*it;
        where = " of `platforms." + std::string(platform) + "`";
    }
    auto url = text_member(*entry, "url", where);
    if (!url) return std::move(url).error();
    r.url = std::move(*url);
    auto signature = text_member(*entry, "signature", where);
    if (!signature) return std::move(signature).error();
    r.signature = std::move(*signature);
    return r;
}

}  // namespace tolmare::platform::updater
