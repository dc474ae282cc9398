#pragma once
// How an HTTP status reads in a message: the code, a blank and its standard reason phrase.

#include <string>
#include <string_view>

namespace tolmare {

// The standard reason phrase of a status; "<unknown status code>" for a code without one.
std::string_view reason_phrase(int status);
// E.g. "410 Gone", "599 <unknown status code>".
std::string status_with_reason(int status);

}  // namespace tolmare
