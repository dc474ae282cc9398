#pragma once
// The head of a server's answer as the gateway hands it to the page: the status line, the
// server's headers that travel on (travels_to_page), in their order and with their spelling,
// then the ones the gateway sets itself, each in place of any of its name the server sent:
// Location (a redirect rewritten onto the gateway), the three cross-origin headers for the
// page's origin, Transfer-Encoding when the body goes chunked, and Connection when the
// version's default does not say what becomes of the connection.
//
// The bytes are exactly those Beast's serializer makes of such a response (the reason phrase
// its obsolete one, values trimmed of blanks, a name or value longer than a head field may be
// refused); they are written straight into the output, as every answer passes here.

#include <optional>
#include <string>
#include <vector>

#include "proxy/rules.h"

namespace tolmare::proxy {

struct AnswerHead {
    int status = 0;            // 100 to 999
    unsigned version = 11;     // the page's: 10 or 11
    bool chunked = false;      // the body follows in the chunked coding
    bool keep_alive = true;    // the connection carries another request afterwards
    const std::optional<std::string>* location = nullptr;  // set: the redirect's new Location
    const std::optional<std::string>* origin = nullptr;    // set: the page's origin
};

// Appends the head to `out`; false, with `out` as it was, when a header is too long for a head.
bool write_answer_head(std::string& out, const AnswerHead& head, const std::vector<Header>& server_headers);

}  // namespace tolmare::proxy
