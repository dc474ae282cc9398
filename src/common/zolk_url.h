#pragma once
// The address of a Zolk when the user gives none: the server's default name on the local
// network. The pairing uses it and its connection sentence quotes it.
#include <string_view>

namespace tolmare {

inline constexpr std::string_view default_zolk_url = "https://zolk.local:8443";

}  // namespace tolmare
