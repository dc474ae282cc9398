#pragma once
// SHA-256 straight from OpenSSL, as a peer would compute it, to check what the client sends.

#include <cstdint>
#include <span>
#include <string>

namespace tolmare::test {

// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> data);

}  // namespace tolmare::test
