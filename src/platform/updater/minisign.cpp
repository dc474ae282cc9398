/*
 * Parses Minisign public keys and checks signature files against them. Both kinds of file are cut
 * into lines and their Base64 lines decoded strictly, after which fixed offsets pick out
 * algorithm, key id and key or signature. verify checks the form, then the key id, then the
 * signature of the data, and last the global signature; the trusted comment is handed out only
 * when all of these pass.
 */
#include "platform/updater/minisign.h"

#include <algorithm>
#include <cstdio>
#include <openssl/evp.h>
#include <optional>
#include <vector>

namespace tolmare::platform::updater {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// 42 bytes: the algorithm at 0, the key id at 2, the key at 10.
constexpr std::size_t key_bytes = 2 + 8 + 32;
// 74 bytes, laid out like the key, with the signature at 10.
constexpr std::size_t signature_bytes = 2 + 8 + 64;

using Bytes = std::vector<std::uint8_t>;

// Padded standard Base64 with exactly one spelling per value: the text must be what encoding
// its decoded bytes gives back.
std::optional<Bytes> decode_base64(std::string_view text) {
    // Base64 comes in groups of four characters, and an empty text counts as malformed, not as
    // zero bytes.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    Bytes out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: "TQ==" gives n = 3, and taking off the padding
    // of 2 leaves the one byte "M".
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    out.resize(static_cast<std::size_t>(n) - padding);
    // One character more than the text, for the NUL that EVP_EncodeBlock writes after its output.
    std::string again(text.size() + 1, '\0');
    const int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()), out.data(), static_cast<int>(out.size()));
    // "TR==" also decodes to "M", but that encodes back as "TQ==", so it is refused. White space
    // that the decoder skips at either end is caught here as well.
    if (m < 0 || std::string_view(again.data(), static_cast<std::size_t>(m)) != text) return std::nullopt;
    return out;
}

// The lines of a file, each ended by a line feed; a carriage return before it is dropped.
// The last line may lack its line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and
    // "b": a final line feed adds no empty line, but an empty line in between is kept and counts.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == text.npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::string key_id_text(std::span<const std::uint8_t, 8> key_id) {
    // The tool prints the id as a little-endian number, without leading zeros.
    std::string out;
    for (std::size_t i = key_id.size(); i-- > 0;) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", key_id[i]);
        out += digits;
    }
    // An id of 34 12 followed by six zero bytes is "0000000000001234" at this point and comes out
    // as "1234"; an id of zeros alone comes out as "0".
    const auto first = out.find_first_not_of('0');
    return first == std::string::npos ? "0" : out.substr(first);
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
    if (!text.ends_with('\n')) return Error("the public key file must end with a line break");
    const auto lines = split_lines(text);
    if (lines.size() != 2) return Error("the public key file must have exactly two lines");
    if (!lines[0].starts_with(untrusted_prefix))
        return Error("the public key file must start with \"untrusted comment: \"");
    const auto bytes = decode_base64(lines[1]);
    if (!bytes) return Error("the public key is not valid Base64");
    // The size test comes first, so that the two index reads stay within the bytes.
    if (bytes->size() != key_bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return Error("the public key is not an Ed25519 minisign key");
    PublicKey key;
    std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
    return key;
}

// Two layers of Base64: the setting decodes to the text of the file, whose second line is decoded
// again by parse_public_key_file.
Result<PublicKey> decode_public_key(std::string_view base64_file) {
    const auto file = decode_base64(base64_file);
    if (!file) return Error("the public key setting is not valid Base64");
    return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<std::string> verify(const PublicKey& key, std::string_view signature, std::span<const std::uint8_t> data) {
    const auto lines = split_lines(signature);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return Error("the signature is not a minisign signature file");
    const auto sig = decode_base64(lines[1]);
    const auto global = decode_base64(lines[3]);
    if (!sig || sig->size() != signature_bytes || !global || global->size() != 64)
        return Error("the signature is not a minisign signature file");

    // The two names differ only in the case of the second letter, so the comparison must stay
    // case-sensitive.
    const std::string_view algorithm(reinterpret_cast<const char*>(sig->data()), 2);
    if (algorithm != "Ed" && algorithm != "ED") return Error("the signature uses an unsupported algorithm");
    const std::span<const std::uint8_t, 8> sig_key_id(sig->data() + 2, 8);
    // Compared before the signatures so that a wrong key gets a message naming both ids; the id
    // proves nothing by itself.
    if (!std::equal(sig_key_id.begin(), sig_key_id.end(), key.key_id.begin()))
        return Error("the signature was made with another key (key id " + key_id_text(sig_key_id) + ", expected " +
                     key_id_text(key.key_id) + ")");

    const std::span<const std::uint8_t, 64> file_signature(sig->data() + 10, 64);
    if (algorithm == "ED") {
        auto digest = crypto::blake2b512(data);
        if (!digest) return std::move(digest).error();
        if (!crypto::ed25519_verify(key.key, *digest, file_signature))
            return Error("the signature does not match the file");
    } else if (!crypto::ed25519_verify(key.key, data, file_signature)) {
        return Error("the signature does not match the file");
    }

    const std::string_view comment = lines[2].substr(trusted_prefix.size());
    // The signed message is the 64 signature bytes, without algorithm and key id, followed by the
    // comment without its prefix: a comment of 20 characters makes 84 bytes.
    Bytes signed_comment(file_signature.begin(), file_signature.end());
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (!crypto::ed25519_verify(key.key, signed_comment, std::span<const std::uint8_t, 64>(global->data(), 64)))
        return Error("the trusted comment's signature does not match");
    return std::string(comment);
}

}  // namespace tolmare::platform::updater
