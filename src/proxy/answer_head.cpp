/*
 * Writes the status line and headers of an answer straight into the output string. The server's
 * headers come first, leaving out those the gateway replaces, then the gateway's own. A field that
 * is too long clears `fits`, which stops further fields from being added, and the output is cut
 * back to its old length at the end.
 */
#include "proxy/answer_head.h"

#include "common/text.h"
#include "proxy/beast.h"

namespace tolmare::proxy {

namespace {

using text::equal_ignoring_ascii_case;

// What one field of a head may hold, name and value each, with its ": " or "\r\n".
constexpr std::size_t field_room = 65535;

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool add_field(std::string& out, std::string_view name, std::string_view value) {
    // The 2 is the separator, so a name or value may have 65533 bytes. The value is measured
    // before its blanks are trimmed.
    if (name.size() + 2 > field_room || value.size() + 2 > field_room) return false;
    out.append(name).append(": ").append(trim_blanks(value)).append("\r\n");
    return true;
}

// A server header is dropped only when the gateway will write its own, so no name appears twice. A
// null pointer and an empty optional both mean that the gateway sets nothing, and then the
// server's Location stays.
bool set_by_gateway(std::string_view name, const AnswerHead& head) {
    if (head.location && *head.location && equal_ignoring_ascii_case(name, "Location")) return true;
    return head.origin && *head.origin &&
           (equal_ignoring_ascii_case(name, "Access-Control-Allow-Origin") || equal_ignoring_ascii_case(name, "Vary") ||
            equal_ignoring_ascii_case(name, "Access-Control-Expose-Headers"));
}

}  // namespace

bool write_answer_head(std::string& out, const AnswerHead& head, const std::vector<Header>& server_headers) {
    // `out` may already hold earlier bytes; this marks where to cut back to.
    const std::size_t start = out.size();
    const unsigned code = static_cast<unsigned>(head.status);
    // The digits are computed one by one: 404 gives 4, 40 % 10 = 0 and 404 % 10 = 4. A status
    // outside 100 to 999 would not give three digits.
    const char line[] = {'H',
                         'T',
                         'T',
                         'P',
                         '/',
                         '1',
                         '.',
                         head.version == 10 ? '0' : '1',
                         ' ',
                         static_cast<char>('0' + code / 100),
                         static_cast<char>('0' + (code / 10) % 10),
                         static_cast<char>('0' + code % 10),
                         ' '};
    out.append(line, sizeof line);
    out.append(ssv(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code)))).append("\r\n");
    bool fits = true;
    for (const auto& h : server_headers)
        if (travels_to_page(h) && !set_by_gateway(h.name, head)) fits = fits && add_field(out, h.name, h.value);
    if (head.location && *head.location) fits = fits && add_field(out, "Location", **head.location);
    if (head.origin && *head.origin) {
        fits = fits && add_field(out, "Access-Control-Allow-Origin", **head.origin);
        fits = fits && add_field(out, "Vary", "Origin");
        fits = fits && add_field(out, "Access-Control-Expose-Headers", exposed_headers);
    }
    if (head.chunked) out.append("Transfer-Encoding: chunked\r\n");
    // HTTP/1.0 closes by default and HTTP/1.1 stays open, so only the departure from the default
    // is written.
    if (head.version == 10 && head.keep_alive) out.append("Connection: keep-alive\r\n");
    if (head.version != 10 && !head.keep_alive) out.append("Connection: close\r\n");
    if (!fits) {
        out.resize(start);
        return false;
    }
    // The empty line ends the head; the body must follow directly.
    out.append("\r\n");
    return true;
}

}  // namespace tolmare::proxy
