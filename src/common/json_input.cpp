/*
 * Bounds the nesting with a flat scan, then lets nlohmann parse what passed and answers failures
 * as values.
 */
#include "common/json_input.h"

#include <string>

namespace tolmare {

bool json_depth_within_limit(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Raised before comparing: at a limit of 128 the 129th open bracket is refused.
            if (++depth > strict_json::max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket at depth 0 is ignored; the unsigned count would wrap.
            --depth;
        }
    }
    return true;
}

Result<nlohmann::json> parse_json_input(std::string_view text) {
    if (!json_depth_within_limit(text))
        return std::move(Error("te diep genest (meer dan " + std::to_string(strict_json::max_depth) + " niveaus)")
                             .mark<TooDeep>());
    // The false turns exceptions off, so invalid text gives a discarded value.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return Error("geen geldige JSON");
    return value;
}

}  // namespace tolmare
