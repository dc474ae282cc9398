#pragma once
// The name an export fetched from the Zolk is saved under: the one the Zolk gave (header
// "X-Tolmare-Bestandsnaam", percent-encoded UTF-8), with the extension the page asked for,
// and the page's default wherever the Zolk's name has no stem to save.

#include <optional>
#include <string>
#include <string_view>

namespace tolmare::lib {

// The header's value percent-decoded; a value that is no valid encoding of UTF-8 is taken as
// it came. No header: the empty name.
std::string name_from_header(std::optional<std::string_view> header);

// `given` (the Zolk's name) with the characters no file name may hold removed and trimmed,
// ending in the extension of `fallback` (added when it lacks it). A name whose stem holds
// nothing but dots and blanks ("", ".pdf", "..pdf", "...") gets the stem of `fallback`.
std::string export_name(std::string_view given, std::string_view fallback);

}  // namespace tolmare::lib
