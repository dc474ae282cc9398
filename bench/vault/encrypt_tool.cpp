// tolmare_vault_encrypt: the vault's encryptor as a program of its own, so that the benchmark
// can set it beside `age -r` as whole processes (start, file in, file out, exit).
//
//   tolmare_vault_encrypt RECIPIENT IN OUT
//
// RECIPIENT is an "age1…" text, as the age tool's -r takes it. Reads IN as
// encrypt_file_into_vault does, and writes OUT without forcing it to disk, as the tool does.
// Exits with 1 and a line on standard error when something fails.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "vault/age/age.h"

namespace {

namespace age = tolmare::vault::age;

int fail(const std::string& what) {
    std::fprintf(stderr, "tolmare_vault_encrypt: %s\n", what.c_str());
    return 1;
}

tolmare::Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tolmare::Error::from_errno(errno);
        if (n == 0) return tolmare::Error("schrijven gaf 0 bytes");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("gebruik: tolmare_vault_encrypt ONTVANGER IN UIT");
    auto recipient = age::parse_recipient(argv[1]);
    if (!recipient) return fail("ontvanger: " + recipient.error().full());

    const int in = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(std::string("invoer openen: ") + argv[2]);
    const int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return fail(std::string("uitvoer openen: ") + argv[3]);

    auto encryptor = age::Encryptor::begin(recipient.value(), [out](std::span<const std::uint8_t> b) { return write_all(out, b); });
    if (!encryptor) return fail("kop: " + encryptor.error().full());
    // As encrypt_file_into_vault reads.
    const auto written = encryptor.value().write_file(in);
    if (!written) return fail("versleutelen: " + written.error().full());
    if (auto st = encryptor.value().finish(); !st) return fail("afronden: " + st.error().full());
    return ::close(out) == 0 ? 0 : fail("uitvoer sluiten");
}
