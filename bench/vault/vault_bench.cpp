// Encrypts and decrypts one three-hour track (346 MB) with the vault's code and with the age
// tool, in the same run on the same file, and prints the throughput of each, their ratio and
// this process's peak memory above its idle size. It exits with 1 when a target is missed.
//
//   tolmare_vault_bench [--bytes N] [--dir DIR] [--rounds R]
//
// The files go into a fresh folder inside DIR (default: the temporary folder), removed at the end.
//
// Each measurement is the best of R rounds. Encryption is measured twice for our side: the
// stream alone (what the tool does: file in, file out) and encrypt_file_into_vault as the
// client calls it, which also forces the file to disk before it deletes the plain source.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/secret_store.h"
#include "vault/age/age.h"
#include "vault/vault_file.h"
#include "vault/vault_identity.h"

namespace {

namespace fs = std::filesystem;
using namespace tolmare;
using bench::status_kb;
namespace age = tolmare::vault::age;
using bench::die;
using bench::must;
using Clock = std::chrono::steady_clock;

void copy_plain(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::remove(to, ec);
    if (!fs::copy_file(from, to, ec)) die("kopiëren: " + ec.message());
}

bool same_content(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) return false;
        if (fa.gcount() == 0) return true;
    }
}

// Our stream, file in and file out, as the tool does it.
void encrypt_stream(const age::Bytes32& recipient, const fs::path& in, const fs::path& out) {
    const int ifd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int ofd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (ifd < 0 || ofd < 0) die("stroom openen");
    auto enc = must(age::Encryptor::begin(recipient,
                                          [&](std::span<const std::uint8_t> b) -> Status {
                                              if (::write(ofd, b.data(), b.size()) != static_cast<ssize_t>(b.size()))
                                                  return Error("schrijven");
                                              return {};
                                          }),
                    "versleutelen");
    // The same read size as encrypt_file_into_vault.
    std::vector<std::uint8_t> buf(4 << 20);
    for (;;) {
        const ssize_t n = ::read(ifd, buf.data(), buf.size());
        if (n < 0) die("lezen");
        if (n == 0) break;
        must(enc.write(std::span(buf).first(static_cast<std::size_t>(n))), "versleutelen");
    }
    must(enc.finish(), "versleutelen");
    ::close(ifd);
    ::close(ofd);
}

// The vault's reader, as the upload and the export use it.
void decrypt_stream(const fs::path& in, const fs::path& out) {
    auto reader = must(vault::open_vault_file(in), "ontsleutelen");
    const int ofd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (ofd < 0) die("uitvoer openen");
    for (;;) {
        auto chunk = must(reader.read_chunk(), "ontsleutelen");
        if (chunk.empty()) break;
        if (::write(ofd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) die("schrijven");
    }
    ::close(ofd);
}

// One timed step; `before` runs untimed. Dirty pages of earlier steps are written out first,
// so that no step pays for another's writeback.
struct Step {
    std::function<void()> before;
    std::function<void()> work;
    double best = 1e30;

    void run() {
        before();
        ::sync();
        const auto t0 = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size = bench::three_hour_track;
    fs::path dir;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--bytes") size = std::strtoull(argv[i + 1], nullptr, 10);
        else if (opt == "--dir") dir = argv[i + 1];
        else if (opt == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else die("onbekende optie " + opt);
    }
    {
        // A fresh folder of our own inside the given one; only that is removed at the end.
        std::string templ = ((dir.empty() ? fs::temp_directory_path() : dir) / "tolmare-vault-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) die("werkmap maken");
        dir = templ;
    }
    const fs::path data = dir / "data";
    // The identity's creation lock lives in the data folder; keep it inside the work folder.
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    fs::create_directories(data / "nl.dravoli.tolmare" / "vault" / "1");
    platform::install_secret_store(std::make_shared<bench::MemoryStore>());

    const fs::path source = dir / "track.wav";
    if (!bench::write_source(source, size)) die("bron schrijven");
    const auto identity = must(vault::load_or_create_vault_identity(true), "identiteit");
    const std::string recipient = age::recipient_text(must(identity.recipient(), "ontvanger"));
    const fs::path key = dir / "key.txt";
    {
        std::ofstream k(key);
        k << identity.text() << "\n";
    }
    const long idle_kb = status_kb("VmHWM");

    const fs::path ours_age = dir / "ours.age", tool_age = dir / "tool.age";
    const fs::path ours_plain = dir / "ours.wav", tool_plain = dir / "tool.wav";
    auto remove = [](const fs::path& p) {
        std::error_code ec;
        fs::remove(p, ec);
    };

    const fs::path plain_copy = data / "nl.dravoli.tolmare" / "track.wav";
    const fs::path target = data / "nl.dravoli.tolmare" / "vault" / "1" / "mic.wav.age";
    Step enc_ours{[&] { remove(ours_age); },
                  [&] { encrypt_stream(must(identity.recipient(), "ontvanger"), source, ours_age); }};
    Step enc_tool{[&] { remove(tool_age); }, [&] {
                      if (bench::run_tool({"/usr/bin/age", "-r", recipient, "-o", tool_age.string(), source.string()}) != 0)
                          die("age -r");
                  }};
    // Both sides decrypt the same file, made by the tool.
    Step dec_ours{[&] { remove(ours_plain); }, [&] { decrypt_stream(tool_age, ours_plain); }};
    Step dec_tool{[&] { remove(tool_plain); }, [&] {
                      if (bench::run_tool({"/usr/bin/age", "-d", "-i", key.string(), "-o", tool_plain.string(),
                                    tool_age.string()}) != 0)
                          die("age -d");
                  }};
    Step enc_vault{[&] { copy_plain(source, plain_copy); },
                   [&] { must(vault::encrypt_file_into_vault(plain_copy, target), "encrypt_file_into_vault"); }};
    // Rounds alternate between the two sides, so a slow moment of the machine hits both alike.
    for (int r = 0; r < rounds; ++r)
        for (Step* step : {&enc_ours, &enc_tool, &dec_ours, &dec_tool, &enc_vault}) step->run();

    if (!same_content(ours_plain, source) || !same_content(tool_plain, source)) die("ontsleutelde inhoud wijkt af");
    // Our file must read back in the tool too.
    remove(tool_plain);
    if (bench::run_tool({"/usr/bin/age", "-d", "-i", key.string(), "-o", tool_plain.string(), ours_age.string()}) != 0 ||
        !same_content(tool_plain, source))
        die("age leest ons bestand niet");
    const long peak_kb = status_kb("VmHWM");

    const double mb = static_cast<double>(size) / 1e6;
    std::printf("file: %llu bytes, best of %d rounds\n", static_cast<unsigned long long>(size), rounds);
    std::printf("encrypt: ours %.0f MB/s, age %.0f MB/s, ratio %.2f (target >= 2)\n", mb / enc_ours.best,
                mb / enc_tool.best, enc_tool.best / enc_ours.best);
    std::printf("decrypt: ours %.0f MB/s, age %.0f MB/s, ratio %.2f (target >= 2)\n", mb / dec_ours.best,
                mb / dec_tool.best, dec_tool.best / dec_ours.best);
    std::printf("encrypt_file_into_vault, forced to disk: %.0f MB/s\n", mb / enc_vault.best);
    std::printf("peak memory above idle: %.1f MiB (idle %.1f MiB, target < 64 MiB)\n",
                static_cast<double>(peak_kb - idle_kb) / 1024.0, static_cast<double>(idle_kb) / 1024.0);

    std::error_code ec;
    fs::remove_all(dir, ec);
    const bool met = enc_tool.best / enc_ours.best >= 2 && dec_tool.best / dec_ours.best >= 2 &&
                     peak_kb - idle_kb < 64 * 1024;
    return met ? 0 : 1;
}
