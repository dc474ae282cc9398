/*
 * Hashes the bytes in one OpenSSL call and writes each digest byte as two digits, high half first:
 * 0x3f becomes "3f".
 */
#include "support/digest.h"

#include <openssl/evp.h>

namespace tolmare::test {

std::string sha256_hex(std::span<const std::uint8_t> data) {
    unsigned char digest[32];
    EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) out += {hex[b >> 4], hex[b & 15]};
    return out;
}

}  // namespace tolmare::test
