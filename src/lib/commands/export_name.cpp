/*
 * Works out the name to propose for a fetched export. name_from_header turns the header into text,
 * and export_name takes the stem from that text and the extension from the page's fallback.
 * ExportFile::create cleans the result once more, so the rules here only need to yield a sensible
 * stem.
 */
#include "lib/commands/export_name.h"

#include "common/text.h"

namespace tolmare::lib {

namespace {

bool is_dropped(char32_t c) {
    constexpr std::u32string_view punctuation = U"\\/:*?\"<>|";
    return c <= 0x1F || punctuation.find(c) != std::u32string_view::npos;
}

bool only_dots_and_blanks(std::u32string_view s) {
    for (char32_t c : s)
        if (c != U'.' && !text::is_white_space(c)) return false;
    return true;
}

std::u32string_view trim(std::u32string_view s) {
    while (!s.empty() && text::is_white_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && text::is_white_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string name_from_header(std::optional<std::string_view> header) {
    if (!header) return {};
    std::string out;
    out.reserve(header->size());
    for (std::size_t i = 0; i < header->size(); ++i) {
        const char c = (*header)[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        // Both digits must lie inside the header. "100%" ends too early, so the value is returned
        // as it came, as is one with a bad digit such as "%4G".
        const int high = i + 2 < header->size() ? text::hex_digit_value((*header)[i + 1]) : -1;
        const int low = high >= 0 ? text::hex_digit_value((*header)[i + 2]) : -1;
        if (low < 0) return std::string(*header);
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked on the whole text, since one character can span several escapes: "%C3%A9" gives "é",
    // while a lone "%E9" stays as written.
    return text::is_valid_utf8(out) ? out : std::string(*header);
}

std::string export_name(std::string_view given, std::string_view fallback) {
    const std::size_t dot = fallback.rfind('.');
    const std::string_view fallback_stem = dot == std::string_view::npos ? fallback : fallback.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : fallback.substr(dot + 1);
    const std::u32string suffix = text::decode_utf8(text::ascii_lower("." + std::string(ext)));

    std::u32string chars = text::decode_utf8(given);
    std::erase_if(chars, is_dropped);
    std::u32string_view stem = trim(chars);
    // Compared without regard to ASCII case and taken off once: with fallback "export.pdf",
    // "Verslag.PDF" becomes "Verslag.pdf", while "verslag.docx" becomes "verslag.docx.pdf".
    if (!ext.empty() && stem.size() >= suffix.size()) {
        std::u32string tail(stem.substr(stem.size() - suffix.size()));
        for (char32_t& c : tail) c = text::ascii_lower(c);
        if (tail == suffix) stem.remove_suffix(suffix.size());
    }
    while (!stem.empty() && (stem.back() == U'.' || text::is_white_space(stem.back()))) stem.remove_suffix(1);
    std::string name = only_dots_and_blanks(stem) ? std::string(fallback_stem) : text::encode_utf8(stem);
    if (!ext.empty()) name += "." + std::string(ext);
    return name;
}

}  // namespace tolmare::lib
