/*
 * Gives commands the refusal for a secondary instance and the optional text of an optional error.
 */
#include "lib/app/app_state.h"

namespace tolmare::lib {

Status ensure_primary_instance(bool primary) {
    if (!primary) return Error(secondary_instance_text);
    return {};
}

std::optional<std::string> error_to_text(const std::optional<Error>& error) {
    if (!error) return std::nullopt;
    return error->full();
}

}  // namespace tolmare::lib
