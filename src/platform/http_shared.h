// What the two transports of http_client.h share (libcurl's Session and the kept Lane), so that
// a request one of them refuses is refused by the other with the same words. Internal to
// platform/: no module outside it includes this.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/http_client.h"

namespace tolmare::platform::http::shared {

// OpenSSL's oldest queued error as text, the queue emptied; `none` when nothing was queued.
std::string openssl_error_text(std::string_view none);

bool has_header(const std::vector<Header>& headers, std::string_view name);

// A header whose name is empty or whose name or value holds CR, LF or NUL is refused before
// anything is sent: it would change what the request says.
Status check_headers(const std::vector<Header>& headers);
bool unsafe_text(std::string_view s);

}  // namespace tolmare::platform::http::shared
