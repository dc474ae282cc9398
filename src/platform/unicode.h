#pragma once
// Unicode case mapping, for names that people type and devices report in any script.

#include <string>
#include <string_view>

namespace tolmare::platform {

// Full Unicode lower-casing, independent of the user's language ("ÉCOUTEUR" → "écouteur",
// "Straße" stays "straße"). Invalid UTF-8 becomes U+FFFD.
std::string lower_case(std::string_view utf8);

}  // namespace tolmare::platform
