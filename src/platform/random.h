#pragma once

#include <cstdint>
#include <span>

#include "common/error.h"

namespace tolmare::platform {

// Fills `out` from the system's random source.
Status fill_random(std::span<std::uint8_t> out);

}  // namespace tolmare::platform
