/*
 * Reads one argument at a time: find looks up the key, the reader checks its kind, and the caller
 * gets a copy of the value or an error naming command and key. Arguments that are not an object
 * count as having no keys, and a JSON null counts as absent.
 */
#include "lib/commands/args.h"

#include <fmt/format.h>

namespace tolmare::lib {

namespace {

const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    // The pointer leads into args, so it is valid only while args lives unchanged.
    return it == args.end() ? nullptr : &*it;
}

Error missing(std::string_view command, std::string_view key) {
    return Error(fmt::format("opdracht {}: argument `{}` ontbreekt", command, key));
}

Error wrong_kind(std::string_view command, std::string_view key, std::string_view expected) {
    return Error(fmt::format("opdracht {}: argument `{}` moet {} zijn", command, key, expected));
}

}  // namespace

Result<std::string> text_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
    const auto* v = find(args, key);
    if (!v || v->is_null()) return missing(command, key);
    // Only the kind is checked: an empty text passes as a value.
    if (!v->is_string()) return wrong_kind(command, key, "een tekst");
    return v->get<std::string>();
}

Result<std::optional<std::string>> optional_text_arg(const nlohmann::json& args, std::string_view command,
                                                     std::string_view key) {
    const auto* v = find(args, key);
    // Absence is a success holding an empty optional, so callers test the Result first and the
    // optional second.
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return wrong_kind(command, key, "een tekst of leeg");
    return std::optional<std::string>(v->get<std::string>());
}

Result<nlohmann::json> object_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
    const auto* v = find(args, key);
    if (!v || v->is_null()) return missing(command, key);
    if (!v->is_object()) return wrong_kind(command, key, "een object");
    return *v;
}

Result<audio::RecordingMeta> recording_meta_arg(const nlohmann::json& args, std::string_view command,
                                                std::string_view key) {
    const auto* v = find(args, key);
    if (!v || v->is_null()) return missing(command, key);
    auto meta = audio::recording_meta_from_json(*v);
    // The parser's error stays as the cause, with the command, the key and the expected form
    // wrapped around it as context.
    if (!meta)
        return std::move(meta).error().context(
            wrong_kind(command, key, fmt::format("een {}", audio::recording_meta_expectation)).full());
    return std::move(meta).value();
}

}  // namespace tolmare::lib
