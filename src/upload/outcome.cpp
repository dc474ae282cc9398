#include "upload/outcome.h"

namespace tolmare::upload {

Error geweigerd(std::string_view reason) {
    return std::move(Error(std::string(Geweigerd::prefix) + std::string(reason)).mark<Geweigerd>());
}

}  // namespace tolmare::upload
