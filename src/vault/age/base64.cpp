/*
 * Encodes three bytes at a time into four characters, leaving a short last group unpadded, and
 * decodes by collecting six bits per character. Nothing in the text marks its end, so the decoder
 * infers the byte count from the number of characters. It refuses a character outside the
 * alphabet, an impossible length and left-over bits that are not zero, so it accepts exactly what
 * the encoder can produce.
 */
#include "vault/age/base64.h"

namespace tolmare::vault::age {

namespace {

constexpr char b64_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> data) {
    std::string out;
    out.reserve((data.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += b64_chars[(v >> 18) & 63];
        out += b64_chars[(v >> 12) & 63];
        out += b64_chars[(v >> 6) & 63];
        out += b64_chars[v & 63];
    }
    // One byte left gives two characters and two bytes give three, with the missing low bits zero:
    // the single byte 0xff becomes "/w".
    if (data.size() - i == 1) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        out += b64_chars[(v >> 18) & 63];
        out += b64_chars[(v >> 12) & 63];
    } else if (data.size() - i == 2) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out += b64_chars[(v >> 18) & 63];
        out += b64_chars[(v >> 12) & 63];
        out += b64_chars[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // One character beyond a multiple of four carries six bits, too few for a byte. The check
    // after the loop would let "A" through, because its bits are zero.
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = b64_value(c);
        if (v < 0) return std::nullopt;
        // Old bits fall off the top of the unsigned `acc`, which is harmless: fewer than eight are
        // still pending here.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    // Canonical: the bits left over must be zero, so every text has one decoding.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace tolmare::vault::age
