/*
 * Turns UTF-8 bytes into code points and back, and trims, compares and changes letter case on top
 * of that. Trimming, decoding and validity checking share one strict step, decode_one, and advance
 * by the length it gives. They differ in what they do with its 0: trimming stops there, decoding
 * substitutes a character, and validation answers false. The case functions look at single bytes
 * and need no decoding. Nothing here keeps state between calls.
 */
#include "common/text.h"

#include <algorithm>
#include <iterator>

namespace tolmare::text {

bool is_white_space(char32_t cp) {
    // The zero-width space 0x200B lies just past the range ending at 0x200A, so trim keeps it;
    // is_format_char is the one that finds it.
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

bool is_format_char(char32_t cp) {
    struct Range {
        char32_t first, last;
    };
    // Every Cf range of Unicode 15.0, ascending.
    static constexpr Range ranges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    // The search needs the table ascending and without overlaps. It finds the first range whose
    // end is not below cp, and the start then decides: 0x0603 lands on 0600-0605 and matches,
    // while 0x0610 lands on 061C, which starts after it.
    const auto* at = std::lower_bound(std::begin(ranges), std::end(ranges), cp,
                                      [](const Range& r, char32_t c) { return r.last < c; });
    return at != std::end(ranges) && at->first <= cp;
}

namespace {

// Decodes one code point at s[i]; answers its length, 0 for an invalid sequence.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
    // The caller must keep i below s.size(). On a 0 answer cp may already hold a partial value, so
    // it counts only with a nonzero length.
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t min = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        // min is the smallest value that needs this many bytes. C0 80 decodes to 0, below 0x80,
        // and is refused at the end as overlong.
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
    // s.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Start of the code point that ends just before position `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
    // Needs end > 0. It goes back over at most three continuation bytes and gives only a
    // candidate, which the caller must check by decoding it.
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp = 0;
        const std::size_t len = decode_one(s, begin, cp);
        if (len == 0 || !is_white_space(cp)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t start = previous_start(s, end);
        char32_t cp = 0;
        // The decoded length must reach exactly to end, or stray bytes would be cut off with the
        // space before them: in 61 20 80 the candidate is the space, with length 1 instead of 2,
        // so all three bytes stay. In 20 80 the candidate lies before begin, which the first test
        // catches.
        if (start < begin || decode_one(s, start, cp) != end - start || !is_white_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = decode_one(s, i, cp);
        if (len == 0) {
            out.push_back(0xFFFD);
            // Only one byte is skipped, so a valid character after a broken sequence survives: E2
            // 82 41 gives U+FFFD, U+FFFD, "A".
            ++i;
        } else {
            out.push_back(cp);
            i += len;
        }
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

void make_ascii_upper(std::string& s) {
    for (char& c : s) c = ascii_upper(c);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // With both ends given, texts of different length compare unequal instead of being read past
    // the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = decode_one(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string encode_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) {
        // Values are not checked here, so the caller must pass valid code points; a surrogate
        // would come out as three bytes that is_valid_utf8 refuses. U+20AC takes the three-byte
        // branch and becomes E2 82 AC.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace tolmare::text
