// tolmare_vault_decrypt: the vault's decryptor as a program of its own, so that the benchmark
// can set it beside `age -d` as whole processes (start, key, file in, file out, exit).
//
//   tolmare_vault_decrypt KEYFILE IN OUT
//
// KEYFILE holds an "AGE-SECRET-KEY-1…" line, as the age tool's -i takes it (comment lines
// before it are passed over). Exits with 1 and a
// line on standard error when the file does not decrypt.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "vault/age/age.h"

namespace {

namespace age = tolmare::vault::age;

int fail(const std::string& what) {
    std::fprintf(stderr, "tolmare_vault_decrypt: %s\n", what.c_str());
    return 1;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("gebruik: tolmare_vault_decrypt SLEUTELBESTAND IN UIT");
    std::string key_text;
    {
        // The first line that is neither empty nor a comment, as age-keygen writes the file.
        std::ifstream key(argv[1]);
        while (std::getline(key, key_text) && (key_text.empty() || key_text[0] == '#')) age::wipe(key_text);
    }
    auto identity = age::Identity::parse(key_text);
    age::wipe(key_text);
    if (!identity) return fail("sleutel: " + identity.error().full());

    const int in = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(std::string("invoer openen: ") + argv[2]);
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    const int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return fail(std::string("uitvoer openen: ") + argv[3]);

    struct stat info {};
    if (::fstat(in, &info) != 0) return fail(std::string("invoer lezen: ") + argv[2]);
    auto decryptor = age::Decryptor::open(
        [in](std::span<std::uint8_t> buf, std::uint64_t offset) -> tolmare::Result<std::size_t> {
            for (;;) {
                const ssize_t n = ::pread(in, buf.data(), buf.size(), static_cast<off_t>(offset));
                if (n >= 0) return static_cast<std::size_t>(n);
                if (errno != EINTR) return tolmare::Error::from_errno(errno);
            }
        },
        static_cast<std::uint64_t>(info.st_size));
    if (!decryptor) return fail("kop: " + decryptor.error().full());
    if (auto st = decryptor.value().unlock(identity.value()); !st) return fail("ontgrendelen: " + st.error().full());
    for (;;) {
        auto chunk = decryptor.value().read_chunk();
        if (!chunk) return fail("ontsleutelen: " + chunk.error().full());
        if (chunk.value().empty()) break;
        if (!write_all(out, chunk.value())) return fail("schrijven");
    }
    return ::close(out) == 0 ? 0 : fail("uitvoer sluiten");
}
