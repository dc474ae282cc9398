/*
 * Regroups bytes into 5-bit values, writes each as one character after a prefix and the separator
 * '1', and closes with six checksum characters. Decoding runs the other way and checks the
 * character range and case, the layout, the alphabet, the checksum and finally the padding. Both
 * directions feed the expanded prefix and the values to the same polynomial, so a changed prefix
 * breaks the checksum just as changed data does.
 */
#include "vault/age/bech32.h"

#include <cstring>
#include <optional>

#include "common/text.h"
#include "platform/crypto.h"

namespace tolmare::vault::age {

namespace {

namespace crypto = platform::crypto;

constexpr char bech32_chars[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// The checksum state stays within 30 bits: the low 25 move up by five, the new value enters below,
// and the five bits pushed out choose which generators to mix in. Each value must therefore be
// under 32. Starting from 1 instead of 0 makes leading zero values count.
std::uint32_t bech32_polymod(const std::vector<std::uint8_t>& values) {
    constexpr std::uint32_t gen[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    std::uint32_t chk = 1;
    for (const std::uint8_t v : values) {
        const std::uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ v;
        for (int i = 0; i < 5; ++i)
            if ((top >> i) & 1) chk ^= gen[i];
    }
    return chk;
}

// Splits each character into its high three and low five bits, all the high parts first, then a
// zero, then the low parts: "a" (97) becomes 3, 0, 1.
std::vector<std::uint8_t> hrp_expand(std::string_view hrp) {
    std::vector<std::uint8_t> out;
    out.reserve(hrp.size() * 2 + 1);
    for (const char c : hrp) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
    out.push_back(0);
    for (const char c : hrp) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 31));
    return out;
}

// 8-bit groups to 5-bit groups, the last padded with zero bits.
std::vector<std::uint8_t> to_five_bits(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const std::uint8_t b : data) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 31));
        }
    }
    // The byte 0xff gives 31 and leaves three one-bits, which move up to the top of the last group
    // as 28.
    if (bits > 0) out.push_back(static_cast<std::uint8_t>((acc << (5 - bits)) & 31));
    crypto::wipe(&acc, sizeof acc);
    return out;
}

// 5-bit groups back to bytes; fails on more than 4 padding bits or padding bits that are not zero.
std::optional<std::vector<std::uint8_t>> from_five_bits(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const std::uint8_t v : data) {
        acc = (acc << 5) | v;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    // Five or more bits left would mean a whole group that carries no data. Shifting by `8 - bits`
    // keeps just the left-over bits in the low byte: for 31, 28 two zero bits remain and the
    // result is the byte 0xff.
    const bool ok = bits < 5 && ((acc << (8 - bits)) & 0xff) == 0;
    crypto::wipe(&acc, sizeof acc);
    if (!ok) {
        crypto::wipe(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

}  // namespace

// `hrp` must already be in lower case: it enters the checksum and the text as given, while
// bech32_decode lowers it before checking.
std::string bech32_encode(std::string_view hrp, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> five = to_five_bits(data);
    std::vector<std::uint8_t> values = hrp_expand(hrp);
    values.insert(values.end(), five.begin(), five.end());
    // Six zero values hold the checksum's place, so that the remainder computed over them can be
    // written there and make the polymod of the full text 1.
    values.insert(values.end(), 6, 0);
    const std::uint32_t mod = bech32_polymod(values) ^ 1;
    std::string out;
    out.reserve(hrp.size() + 1 + five.size() + 6);
    out += hrp;
    out += '1';
    for (const std::uint8_t v : five) out += bech32_chars[v];
    // The 30-bit checksum goes out highest group first: bits 25 to 29 for `i` = 0, bits 0 to 4 for
    // `i` = 5.
    for (int i = 0; i < 6; ++i) out += bech32_chars[(mod >> (5 * (5 - i))) & 31];
    crypto::wipe(five.data(), five.size());
    crypto::wipe(values.data(), values.size());
    return out;
}

Result<std::pair<std::string, std::vector<std::uint8_t>>> bech32_decode(std::string_view text) {
    bool lower = false;
    bool upper = false;
    for (const char c : text) {
        if (c < 33 || c > 126) return Error("ongeldig teken in Bech32-tekst");
        lower = lower || (c >= 'a' && c <= 'z');
        upper = upper || (c >= 'A' && c <= 'Z');
    }
    if (lower && upper) return Error("Bech32-tekst mengt hoofdletters en kleine letters");
    // The last '1' separates, since the data alphabet has no '1' but the prefix may contain one.
    // At least six characters must follow it, which keeps `values.size() - 6` below from wrapping.
    const std::size_t sep = text.rfind('1');
    if (sep == std::string_view::npos || sep == 0 || sep + 7 > text.size())
        return Error("Bech32-tekst heeft geen geldige opbouw");
    std::string hrp(text.substr(0, sep));
    for (char& c : hrp) c = text::ascii_lower(c);
    std::vector<std::uint8_t> values;
    // With room for every value up front, push_back does not move the buffer and leave a copy
    // behind that the wipes miss.
    values.reserve(text.size() - sep - 1);
    for (const char raw : text.substr(sep + 1)) {
        const char c = text::ascii_lower(raw);
        const char* at = std::strchr(bech32_chars, c);
        // strchr also matches the terminating zero, so '\0' needs its own test.
        if (c == '\0' || !at) {
            crypto::wipe(values.data(), values.size());
            return Error("ongeldig teken in Bech32-tekst");
        }
        values.push_back(static_cast<std::uint8_t>(at - bech32_chars));
    }
    std::vector<std::uint8_t> check = hrp_expand(hrp);
    check.insert(check.end(), values.begin(), values.end());
    const bool sum_ok = bech32_polymod(check) == 1;
    crypto::wipe(check.data(), check.size());
    if (!sum_ok) {
        crypto::wipe(values.data(), values.size());
        return Error("controlesom van de Bech32-tekst klopt niet");
    }
    auto bytes = from_five_bits(std::span(values).first(values.size() - 6));
    crypto::wipe(values.data(), values.size());
    if (!bytes) return Error("Bech32-tekst heeft ongeldige opvulbits");
    return std::pair{std::move(hrp), std::move(*bytes)};
}

}  // namespace tolmare::vault::age
