/*
 * Turns system error codes into Error values and renders their text.
 */
#include "common/error.h"

namespace tolmare {

Error Error::from_errno(int err) { return from_code(std::error_code(err, std::generic_category())); }

Error Error::from_code(std::error_code code) {
    Error e(code.message() + " (os error " + std::to_string(code.value()) + ")");
    e.code_ = code;
    return e;
}

std::string Error::full() const {
    std::string out;
    // Phrases lie innermost first: "a", then "b" around cause "c" reads "b: a: c".
    for (auto it = context_.rbegin(); it != context_.rend(); ++it) {
        out += *it;
        out += ": ";
    }
    out += cause_;
    return out;
}

}  // namespace tolmare
