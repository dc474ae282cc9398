#pragma once
// JSON text from outside the process (the page's calls, tolmare-invoke's lines, the hand-over of
// a second start) read into nlohmann values. The nlohmann values are recursive: copying,
// comparing, printing and destroying one recurses once per level of nesting, so a text nested
// deep enough would overflow the stack. Text nested deeper than strict_json::max_depth, the
// limit of the stored records' reader, is refused before it is parsed.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/error.h"
#include "common/strict_json.h"

namespace tolmare {

// Whether no array or object in `text` opens deeper than strict_json::max_depth. Counts brackets
// outside strings without recursion; exact for valid JSON, and text that is not valid JSON
// fails its parse anyway.
bool json_depth_within_limit(std::string_view text);

// Marks the parse error of a text nested too deep.
struct TooDeep {};

// The parsed value; errors "te diep genest (meer dan 128 niveaus)" (marked TooDeep) and "geen
// geldige JSON".
Result<nlohmann::json> parse_json_input(std::string_view text);

}  // namespace tolmare
