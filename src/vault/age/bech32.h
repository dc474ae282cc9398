#pragma once
// Bech32 (BIP 173, with its checksum) for the texts of age keys: "age1…" recipients and
// "AGE-SECRET-KEY-1…" identities. The data may be a secret: what this code copies it wipes,
// and no message quotes the text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tolmare::vault::age {

// "<hrp>1<data><checksum>" in lower case.
std::string bech32_encode(std::string_view hrp, std::span<const std::uint8_t> data);
// The human-readable part (in lower case) and the bytes; upper or lower case, never mixed.
Result<std::pair<std::string, std::vector<std::uint8_t>>> bech32_decode(std::string_view text);

}  // namespace tolmare::vault::age
