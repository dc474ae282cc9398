#pragma once
// Base64 as the age header uses it: the standard alphabet, no padding, and canonical (the
// bits left over are zero), so every text has exactly one decoding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolmare::vault::age {

std::string base64_encode(std::span<const std::uint8_t> data);
// None for a text that is not canonical base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace tolmare::vault::age
