/*
 * Joins a kind's fixed prefix with the caller's reason or cause and marks the new error with that
 * kind.
 */
#include "upload/outcome.h"

namespace tolmare::upload {

Error geweigerd(std::string_view reason) {
    return std::move(Error(std::string(Geweigerd::prefix) + std::string(reason)).mark<Geweigerd>());
}

Error onleesbaar(const Error& cause) {
    return std::move(Error(std::string(Onleesbaar::prefix) + cause.full()).mark<Onleesbaar>());
}

}  // namespace tolmare::upload
