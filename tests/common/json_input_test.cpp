// Reading JSON from outside: the depth limit is counted without recursion, outside strings
// only, and refused before the parser runs.

#include "common/json_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolmare {
namespace {

// The nesting depth equals the given count: nested(2) gives "[[]]". Swapping the bracket pair
// changes nothing about the depth.
std::string nested(std::size_t levels, char open = '[', char close = ']') {
    return std::string(levels, open) + std::string(levels, close);
}

TEST(JsonInput, RefusesNestingPastTheLimitBeforeParsing) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;  // the value's text, or the error
    };
    const std::string too_deep = "te diep genest (meer dan 128 niveaus)";
    const std::vector<Case> cases = {
        {"at the limit", nested(128), nested(128)},
        {"one past", nested(129), too_deep},
        {"objects and arrays together", "{\"a\":" + nested(127) + "}", "{\"a\":" + nested(127) + "}"},
        {"objects past", "{\"a\":" + nested(128) + "}", too_deep},
        {"far past", nested(100000), too_deep},
        {"never closed", std::string(100000, '{'), too_deep},
        {"brackets inside a text", "[\"" + std::string(1000, '[') + "\"]", "[\"" + std::string(1000, '[') + "\"]"},
        {"an escaped quote keeps the text open", R"(["\"[[[", 1])", R"(["\"[[[",1])"},
        {"an escaped backslash ends before the quote", "[\"\\\\\"," + nested(128) + "]", too_deep},
        {"siblings do not add up", "[" + nested(127) + "," + nested(127) + "]",
         "[" + nested(127) + "," + nested(127) + "]"},
        {"not JSON", "[1,", "geen geldige JSON"},
    };
    // An object counts as a level too, so {"a": plus nested(127) is exactly 128 deep and passes,
    // while nested(128) inside it makes 129 and is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_json_input(c.text);
        // An accepted text is compared through dump(), which writes without spaces; that is why
        // ["\"[[[", 1] is expected back as ["\"[[[",1].
        EXPECT_EQ(parsed ? parsed->dump() : parsed.error().full(), c.expected);
        if (!parsed) {
            // The TooDeep mark has to agree with the message. The broken text "[1," is refused as
            // well, but must not carry the mark, or a caller could not tell depth from syntax.
            EXPECT_EQ(parsed.error().is<TooDeep>(), c.expected == too_deep);
        }
    }
}

}  // namespace
}  // namespace tolmare
