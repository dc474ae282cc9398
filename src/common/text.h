#pragma once
// UTF-8 helpers for names and identities that come from outside.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolmare::text {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes leading and trailing Unicode white space. Invalid UTF-8 is kept as it is.
std::string_view trim(std::string_view s);

// Decodes UTF-8; invalid sequences become U+FFFD.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view s);

}  // namespace tolmare::text
