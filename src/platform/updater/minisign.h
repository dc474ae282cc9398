#pragma once
// Minisign signatures, as the `minisign` tool writes them.
//
// A public-key file is two lines: an untrusted comment, then the Base64 of "Ed", the 8-byte
// key id and the 32-byte Ed25519 key. A signature file is four lines: an untrusted comment,
// the Base64 of the algorithm, the key id and the 64-byte signature, a trusted comment, and
// the Base64 of the global signature. Algorithm "Ed" signs the file itself, "ED" (the tool's
// default) its BLAKE2b-512 digest; the global signature covers the signature followed by the
// trusted comment's text, so the comment cannot be swapped either. Every message is English.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/crypto.h"

namespace tolmare::platform::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    crypto::Bytes32 key{};
};

// The key in the text of a public-key file.
Result<PublicKey> parse_public_key_file(std::string_view text);
// The key as a setting carries it: the Base64 text of a whole public-key file.
Result<PublicKey> decode_public_key(std::string_view base64_file);

// The key id as the tool shows it: upper-case hexadecimal digits, without leading zeros.
std::string key_id_text(std::span<const std::uint8_t, 8> key_id);

// The trusted comment's text, when `signature`, the text of a signature file, is `key`'s
// signature of `data` and of that comment.
Result<std::string> verify(const PublicKey& key, std::string_view signature, std::span<const std::uint8_t> data);

}  // namespace tolmare::platform::updater
