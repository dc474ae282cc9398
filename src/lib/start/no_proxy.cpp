/*
 * Reads the proxy exclusions from the environment, splits them into entries, adds the missing
 * loopback names and writes the result back under both spellings. The splitter keeps no state of
 * its own. The caller's view is its cursor, so the text behind that view must outlive the loop.
 */
#include "lib/start/no_proxy.h"

#include <cstdlib>
#include <vector>

#include "common/text.h"

namespace tolmare::lib {

namespace {

std::optional<std::string> unicode_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !text::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<std::string> split_no_proxy_list(std::string_view& rest) {
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::string_view entry = text::trim(piece);
        if (!entry.empty()) return std::string(entry);
    }
    return std::nullopt;
}

std::string no_proxy_list(const std::optional<std::string>& upper, const std::optional<std::string>& lower) {
    // A set but empty `upper` still wins; `lower` is then ignored.
    const std::string source = upper ? *upper : lower ? *lower : std::string();
    std::vector<std::string> entries;
    std::string_view rest = source;
    while (auto entry = split_no_proxy_list(rest)) entries.push_back(std::move(*entry));
    for (const char* loopback : {"127.0.0.1", "localhost", "::1"}) {
        bool present = false;
        for (const auto& e : entries) present = present || text::equal_ignoring_ascii_case(e, loopback);
        if (!present) entries.emplace_back(loopback);
    }
    std::string joined;
    for (const auto& e : entries) {
        if (!joined.empty()) joined += ',';
        joined += e;
    }
    return joined;
}

void rewrite_no_proxy_environment() {
    // Both variables are read and copied before either is overwritten.
    const std::string list = no_proxy_list(unicode_env("NO_PROXY"), unicode_env("no_proxy"));
    setenv("NO_PROXY", list.c_str(), 1);
    setenv("no_proxy", list.c_str(), 1);
}

}  // namespace tolmare::lib
