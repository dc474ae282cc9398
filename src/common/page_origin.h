#pragma once
// The origins our own page can have. The window serves the page under the custom scheme; the
// gateway accepts requests from these origins only. Both read this one list.
#include <array>
#include <string_view>

namespace tolmare {

inline constexpr std::string_view page_scheme = "tolmare";
inline constexpr std::string_view page_origin = "tolmare://localhost";

inline constexpr std::array<std::string_view, 3> allowed_page_origins = {
    "tolmare://localhost",
    "http://tolmare.localhost",
    "https://tolmare.localhost",
};

}  // namespace tolmare
