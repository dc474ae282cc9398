#pragma once
// The decisions the gateway takes on a request and an answer, apart from any socket: which
// server target a page target names, which origin is the page's, which headers travel on,
// which bearer token goes out and in which order the routes are tried.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"

namespace tolmare::proxy {

using platform::http::Header;

// Request bodies are held in memory to be sent again on the next route; exactly this many
// bytes are still accepted.
inline constexpr std::uint64_t body_limit = 33'554'432;

inline constexpr std::string_view probe_path = "/__tolmare/verbinding";
inline constexpr std::string_view health_path = "/health";
inline constexpr std::string_view version_header = "x-tolmare-versie";
inline constexpr std::string_view text_type = "text/plain; charset=utf-8";
inline constexpr std::string_view json_type = "application/json; charset=utf-8";
inline constexpr std::string_view preflight_methods = "GET, POST, PUT, DELETE, PATCH, OPTIONS";
inline constexpr std::string_view preflight_default_headers = "Authorization, Content-Type";
inline constexpr std::string_view preflight_max_age = "600";
inline constexpr std::string_view exposed_headers = "X-Tolmare-Bestandsnaam, Content-Disposition";

// "app-" followed by the program's version.
std::string version_value();

// The server target ("/api/v1/me?x=1") that a page target ("/p/<token>/api/v1/me?x=1") names,
// or nullopt when the token is missing or wrong or the rest is no valid target. The token is
// compared in constant time.
std::optional<std::string> server_target(std::string_view target, std::string_view path_token);

// Whether the path of a server target holds a "." or ".." segment, raw or percent-encoded
// ("%2e%2e", "%2E.", "..%2f"): the HTTP client would collapse it and leave the route.
bool has_dot_segment(std::string_view target);

// Where a redirect of the server may lead the page: its Location (resolved against
// `request_url`) when it stays under `route_url`, rewritten onto the gateway's own path
// ("/p/<token>/…"); nullopt for anywhere else, which the page is never sent to.
std::optional<std::string> page_redirect_location(std::string_view location, std::string_view request_url,
                                                  std::string_view route_url, std::string_view path_token);

// Every byte is a visible ASCII character, a space or a tab.
bool is_visible_ascii(std::string_view value);

// The page's origin when `origin` is exactly one of our page origins, else nullopt.
std::optional<std::string> allowed_origin(std::optional<std::string_view> origin);

// The Access-Control-Allow-Headers answer to a preflight asking for `requested`.
std::string preflight_allow_headers(std::optional<std::string_view> requested);

// The request's own non-empty "Bearer " token, else the device token, else none.
std::optional<std::string> bearer_token(std::optional<std::string_view> authorization,
                                        const std::optional<std::string>& device_token);

bool is_hop_by_hop(std::string_view name);

// A header that may cross the gateway: its name and value hold no CR, LF or NUL.
bool is_forwardable(const Header& header);

// The page's headers as they go to the server: in order with all repeats, without hop-by-hop
// headers, the page's version, length and authorization, then our version header.
std::vector<Header> request_headers_upstream(const std::vector<Header>& page_headers);

// The server's answer headers as they go to the page: without hop-by-hop headers, the length
// and the server's own CORS headers (the gateway answers for the page's origin itself).
std::vector<Header> answer_headers_to_page(const std::vector<Header>& server_headers);
// Whether one header of the server's answer is among those.
bool travels_to_page(const Header& server_header);

// Whether a request's Transfer-Encoding values (one per header line) leave the end of its body
// known: there are none, or there is one naming the chunked coding alone. Any other coding
// leaves the end unknown, and what follows could be taken for the next request.
bool has_defined_body_end(const std::vector<std::string_view>& transfer_encodings);

// OPTIONS, GET and HEAD: they may be sent to the next route after a failure.
bool is_reading_method(std::string_view method);

// Whether an Accept value asks for an event stream (absent or non-ASCII values do not).
bool accepts_event_stream(std::optional<std::string_view> accept);

// Route indices starting at the preferred one: (p mod n + k) mod n for k = 0 … n−1.
std::vector<std::size_t> proxy_route_order(std::size_t n, std::size_t p);

// The route address without its trailing "/" characters, followed by the server target.
std::string join_route_url(std::string_view route_url, std::string_view target);

}  // namespace tolmare::proxy
