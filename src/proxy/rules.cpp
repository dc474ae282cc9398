/*
 * Decides what may cross between the page and the server, and in which form: targets, origins,
 * credentials, headers and the order of routes. On the way up, server_target strips the
 * "/p/<token>" prefix from the page's target and join_route_url puts the rest behind a route's
 * address. page_redirect_location goes the other way, turning a server's redirect back into a
 * prefixed path. The header filters for both directions share the hop-by-hop list and the
 * line-break check. Nothing is kept between calls; a refusal comes back as an empty optional or
 * false.
 */
#include "proxy/rules.h"

#include <algorithm>
#include <array>
#include <tolmare/version.h>

#include "common/page_origin.h"
#include "common/text.h"

namespace tolmare::proxy {

namespace {

using text::equal_ignoring_ascii_case;

// Every byte is looked at, so the time taken does not tell where a difference lies.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
    // Only the length shows in the timing; the loop below needs equal sizes to index both views.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}

// The characters a request target may hold when it goes to the server: visible ASCII without
// the fragment mark, which would cut the target short.
bool is_valid_target(std::string_view target) {
    if (target.empty() || target.front() != '/') return false;
    // Bytes from 0x80 up fail whether char is signed or not: as negatives they miss the lower
    // bound, otherwise the upper one.
    return std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F && c != '#'; });
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A plain loop: find_first_of looks each byte up in the set with a call of its own, and every
// header of every answer passes here.
bool holds_line_break_or_nul(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool starts_with_ignoring_ascii_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equal_ignoring_ascii_case(s.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string version_value() { return std::string("app-") + app_version; }

// With token "ab", "/p/ab/x?y=1" gives "/x?y=1" and "/p/ab" gives "/". "/p/abc" is refused: the
// prefix matches, but what follows must start a new segment.
std::optional<std::string> server_target(std::string_view target, std::string_view path_token) {
    const auto q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string prefix = "/p/" + std::string(path_token);
    if (path.size() < prefix.size()) return std::nullopt;
    if (!equal_in_constant_time(path.substr(0, prefix.size()), prefix)) return std::nullopt;

    std::string_view rest = path.substr(prefix.size());
    std::string out;
    if (rest.empty())
        out = "/";
    else if (rest.front() == '/')
        out = rest;
    else
        return std::nullopt;
    // The query is split off first, so that a '?' or slash in it plays no part in the prefix
    // match; it returns unchanged, and an empty one keeps its '?'.
    if (q != target.npos) {
        out += '?';
        out += target.substr(q + 1);
    }
    if (!is_valid_target(out)) return std::nullopt;
    return out;
}

// Looks for "." and ".." as whole path segments, also when their dots or slashes are
// percent-encoded: "/a/%2E%2e/b" is read as "/a/../b" and gives true, while "/a/..b" gives false.
// The query is not examined.
bool has_dot_segment(std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    std::string decoded;
    decoded.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Both digits must lie within the path; a cut-off escape at its end is copied as plain
        // text.
        if (path[i] == '%' && i + 2 < path.size()) {
            const std::string code = text::ascii_lower(path.substr(i + 1, 2));
            if (code == "2e" || code == "2f") {
                decoded += code == "2e" ? '.' : '/';
                i += 2;
                continue;
            }
        }
        decoded += path[i];
    }
    // The last segment has no slash after it, so its end is the string's size; the step past that
    // ends the loop.
    for (std::size_t start = 0; start <= decoded.size();) {
        const std::size_t end = std::min(decoded.find('/', start), decoded.size());
        const std::string_view segment = std::string_view(decoded).substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        start = end + 1;
    }
    return false;
}

std::optional<std::string> page_redirect_location(std::string_view location, std::string_view request_url,
                                                  std::string_view route_url, std::string_view path_token) {
    location = location.substr(0, location.find('#'));
    // The slash is there only to pass the target check's first condition, so that relative
    // locations get the same character check.
    if (location.empty() || !is_valid_target("/" + std::string(location))) return std::nullopt;
    const auto scheme_end = request_url.find("://");
    if (scheme_end == request_url.npos) return std::nullopt;
    const auto path_start = std::min(request_url.find('/', scheme_end + 3), request_url.size());
    const std::string_view origin = request_url.substr(0, path_start);

    std::string absolute;
    const auto colon = location.find(':');
    // A colon counts as a scheme's only before the first slash or question mark: "a/b:c" is a
    // relative path. Without either mark the search gives npos, which is larger than any position.
    if (colon != location.npos && colon < location.find_first_of("/?"))
        absolute = location;  // a scheme of its own
    else if (location.starts_with("//"))
        absolute = std::string(request_url.substr(0, scheme_end + 1)) + std::string(location);
    else if (location.starts_with('/'))
        absolute = std::string(origin) + std::string(location);
    else {
        const std::string_view path = request_url.substr(path_start, request_url.find('?', path_start) - path_start);
        if (location.starts_with('?'))
            absolute = std::string(origin) + std::string(path) + std::string(location);
        else
            absolute = std::string(origin) + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
    }

    while (!route_url.empty() && route_url.back() == '/') route_url.remove_suffix(1);
    if (!absolute.starts_with(route_url)) return std::nullopt;
    std::string rest = absolute.substr(route_url.size());
    if (rest.empty() || rest.front() == '?') rest.insert(0, "/");
    if (rest.front() != '/' || !is_valid_target(rest) || has_dot_segment(rest)) return std::nullopt;
    return "/p/" + std::string(path_token) + rest;
}

bool is_visible_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

// The match is exact, case included; an absent origin gives nothing.
std::optional<std::string> allowed_origin(std::optional<std::string_view> origin) {
    if (!origin || !is_visible_ascii(*origin)) return std::nullopt;
    for (std::string_view allowed : allowed_page_origins)
        if (*origin == allowed) return std::string(allowed);
    return std::nullopt;
}

std::string preflight_allow_headers(std::optional<std::string_view> requested) {
    if (requested && is_visible_ascii(*requested) && !holds_line_break_or_nul(*requested)) return std::string(*requested);
    return std::string(preflight_default_headers);
}

// The page's own token goes before the device's. "Bearer " is seven characters, hence the offset;
// a header with another scheme, or with only blanks after it, falls back to the device token,
// which may itself be absent.
std::optional<std::string> bearer_token(std::optional<std::string_view> authorization,
                                        const std::optional<std::string>& device_token) {
    if (authorization && is_visible_ascii(*authorization) && authorization->size() >= 7 &&
        (authorization->starts_with("Bearer ") || authorization->starts_with("bearer "))) {
        const std::string_view own = trim_ascii(authorization->substr(7));
        if (!own.empty()) return std::string(own);
    }
    return device_token;
}

bool is_hop_by_hop(std::string_view name) {
    static constexpr std::array<std::string_view, 9> names = {
        "te", "host", "upgrade", "trailers", "connection", "keep-alive", "transfer-encoding", "proxy-authenticate",
        "proxy-authorization"};
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return equal_ignoring_ascii_case(name, n); });
}

// A line break inside a name or value would start a new header line when written out. An empty
// value is fine, an empty name is not.
bool is_forwardable(const Header& header) {
    return !header.name.empty() && !holds_line_break_or_nul(header.name) && !holds_line_break_or_nul(header.value);
}

// The page's version header is dropped and the app's own appended, so exactly one goes up.
// Authorization is left out here because bearer_token settles it separately. The other headers
// keep their order and repetitions.
std::vector<Header> request_headers_upstream(const std::vector<Header>& page_headers) {
    std::vector<Header> out;
    out.reserve(page_headers.size() + 1);
    for (const auto& h : page_headers) {
        if (is_hop_by_hop(h.name) || equal_ignoring_ascii_case(h.name, version_header) ||
            equal_ignoring_ascii_case(h.name, "content-length") || equal_ignoring_ascii_case(h.name, "authorization") ||
            !is_forwardable(h))
            continue;
        out.push_back(h);
    }
    out.push_back({std::string(version_header), version_value()});
    return out;
}

// The server's CORS headers stop here, as does its content-length.
bool travels_to_page(const Header& server_header) {
    return !is_hop_by_hop(server_header.name) && !equal_ignoring_ascii_case(server_header.name, "content-length") &&
           !starts_with_ignoring_ascii_case(server_header.name, "access-control-") && is_forwardable(server_header);
}

std::vector<Header> answer_headers_to_page(const std::vector<Header>& server_headers) {
    std::vector<Header> out;
    out.reserve(server_headers.size());
    for (const auto& h : server_headers)
        if (travels_to_page(h)) out.push_back(h);
    return out;
}

// Stricter than HTTP itself: a single "chunked" passes, but "gzip, chunked" does not, nor do two
// header lines. Without any transfer encoding the answer is true.
bool has_defined_body_end(const std::vector<std::string_view>& transfer_encodings) {
    if (transfer_encodings.empty()) return true;
    return transfer_encodings.size() == 1 &&
           equal_ignoring_ascii_case(trim_ascii(transfer_encodings.front()), "chunked");
}

bool is_reading_method(std::string_view method) {
    return method == "OPTIONS" || method == "GET" || method == "HEAD";
}

// A substring search, so the type counts anywhere in a list and whatever its q-value.
bool accepts_event_stream(std::optional<std::string_view> accept) {
    if (!accept || !is_visible_ascii(*accept)) return false;
    return text::ascii_lower(*accept).find("text/event-stream") != std::string::npos;
}

// Starts at the preferred route and wraps round, naming each index once: n = 3, p = 1 gives 1, 2,
// 0. A p beyond the end wraps too, and n = 0 gives an empty order without ever reaching the
// modulo.
std::vector<std::size_t> proxy_route_order(std::size_t n, std::size_t p) {
    std::vector<std::size_t> order;
    order.reserve(n);
    for (std::size_t k = 0; k < n; ++k) order.push_back((p % n + k) % n);
    return order;
}

std::string join_route_url(std::string_view route_url, std::string_view target) {
    while (!route_url.empty() && route_url.back() == '/') route_url.remove_suffix(1);
    std::string out(route_url);
    out += target;
    return out;
}

}  // namespace tolmare::proxy
