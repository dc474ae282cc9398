/*
 * Stateless scans over request headers, plus a reader that drains the calling thread's OpenSSL
 * error queue into text.
 */
#include "platform/http_shared.h"

#include <openssl/err.h>

#include "common/text.h"

namespace tolmare::platform::http::shared {

std::string openssl_error_text(std::string_view none) {
    const unsigned long code = ERR_get_error();
    // Newer entries go too, or a later TLS call could take them for its own failure.
    ERR_clear_error();
    if (code == 0) return std::string(none);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& h : headers)
        if (text::equal_ignoring_ascii_case(h.name, name)) return true;
    return false;
}

// The length 3 keeps NUL in the set; a view of the bare literal would stop before it.
bool unsafe_text(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

Status check_headers(const std::vector<Header>& headers) {
    for (const auto& h : headers)
        if (h.name.empty() || unsafe_text(h.name) || unsafe_text(h.value))
            return Error("kopregel '" + h.name + "' bevat een regeleinde of NUL-teken").context("verzoek opbouwen");
    return {};
}

}  // namespace tolmare::platform::http::shared
