#pragma once
// UTF-8 helpers for names and identities that come from outside, and ASCII letter case for
// protocol words, host names and codes.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolmare::text {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Whether the code point is of Unicode's general category Cf (format characters: the soft
// hyphen, bidirectional controls, zero-width spaces and joiners, the word joiner, the byte
// order mark, tags and the like), as of Unicode 15.0. They show nothing themselves, but change
// how the text around them shows.
bool is_format_char(char32_t cp);

// Removes leading and trailing Unicode white space. Invalid UTF-8 is kept as it is.
std::string_view trim(std::string_view s);

// Decodes UTF-8; invalid sequences become U+FFFD.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view s);

// Only A-Z and a-z change; every other byte or code point stays as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }
constexpr char32_t ascii_upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }
std::string ascii_lower(std::string_view s);
// In place, so that a secret in `s` is never copied.
void make_ascii_upper(std::string& s);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The value of one hexadecimal digit of either case, or -1 for any other byte.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace tolmare::text
