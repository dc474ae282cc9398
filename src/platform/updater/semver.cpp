/*
 * Turns version text into a Version and ranks two of them. parse_version peels the text from the
 * right: build metadata first, then the pre-release, then the three core numbers, and gives
 * nullopt at the first part that breaks the grammar. compare_precedence relies on that strictness,
 * since it compares numeric identifiers as text and that only works without leading zeros.
 */
#include "platform/updater/semver.h"

#include <charconv>

namespace tolmare::platform::updater {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == s.npos;
}

bool is_identifier(std::string_view s) {
    return !s.empty() &&
           s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") == s.npos;
}

// Refuses "01", and a value above 18446744073709551615, for which from_chars reports an error.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Splits at `sep`; empty parts are kept so that the caller refuses them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == s.npos) return parts;
        s.remove_prefix(at + 1);
    }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    Version v;
    // The build goes first because it may hold a dash itself: in "1.0.0+a-b" a search for the dash
    // would otherwise find a pre-release "b".
    if (const auto plus = text.find('+'); plus != text.npos) {
        v.build = std::string(text.substr(plus + 1));
        for (const auto id : split(v.build, '.'))
            if (!is_identifier(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // Only the first dash separates; later ones belong to the identifier, so "1.0.0-x-y" has the
    // single identifier "x-y".
    if (const auto dash = text.find('-'); dash != text.npos) {
        for (const auto id : split(text.substr(dash + 1), '.')) {
            // "01" is refused here but "0a" passes, as it is not a number.
            if (!is_identifier(id) || (is_digits(id) && !number(id))) return std::nullopt;
            v.pre_release.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // The sizes are swapped on purpose: for 1.0.0 against 1.0.0-rc this compares 1 with 0, so the
    // release ranks above.
    if (a.pre_release.empty() || b.pre_release.empty()) return b.pre_release.size() <=> a.pre_release.size();
    for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
        const std::string& x = a.pre_release[i];
        const std::string& y = b.pre_release[i];
        const bool x_num = is_digits(x), y_num = is_digits(y);
        std::strong_ordering c = std::strong_ordering::equal;
        // Of two numbers the longer is the larger: "9" ranks below "10", which a plain text
        // comparison would reverse. A number ranks below a word.
        if (x_num && y_num)
            c = x.size() != y.size() ? x.size() <=> y.size() : x <=> y;  // no leading zeros
        else if (x_num != y_num)
            c = x_num ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            c = x <=> y;
        if (c != 0) return c;
    }
    // All shared identifiers are equal, so the longer list ranks higher: alpha is below alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tolmare::platform::updater
