// Encrypts and decrypts one three-hour track (346 MB) with the vault's code and with the age
// tool, in the same run on the same file, and prints the throughput of each, their ratio and
// this process's peak memory above its idle size. It exits with 1 when a target is missed.
//
//   tolmare_vault_bench [--bytes N] [--dir DIR] [--rounds R]
//
// The files go into a fresh folder inside DIR (default: the temporary folder), removed at the end.
//
// In this process each measurement is the best of R rounds. Encryption is measured twice for
// our side: the stream alone (what the tool does: file in, file out) and
// encrypt_file_into_vault as the client calls it, which also forces the file to disk before it
// deletes the plain source. Decryption is also measured as whole processes, the vault's
// decryptor in a program of its own (tolmare_vault_decrypt) against `age -d`, and encryption the
// same way (tolmare_vault_encrypt against `age -r`), all writing to /dev/null, as the median of 5
// interleaved rounds. What one core can do is measured too: ChaCha20-Poly1305 sealing and
// opening 64 KiB chunks in memory on one thread, the ceiling of any tool that runs its chunks
// one after another, as age does; and, before each round and each pair of processes, how many
// cores four threads sealing at once are granted, since twice the tool's speed needs two.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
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
    // Read as encrypt_file_into_vault reads.
    must(enc.write_file(ifd), "versleutelen");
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
// so that no step pays for another's writeback. `work` answers the CPU seconds of a child it
// ran, or a negative figure when the work ran in this process.
struct Step {
    std::function<void()> before;
    std::function<double()> work;
    double best = 1e30;
    double best_cpu = 1e30;

    void run() {
        before();
        ::sync();
        const double cpu0 = bench::own_cpu_seconds();
        const auto t0 = Clock::now();
        const double child_cpu = work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        best_cpu = std::min(best_cpu, child_cpu >= 0 ? child_cpu : bench::own_cpu_seconds() - cpu0);
    }
};

double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// MB per CPU second of ChaCha20-Poly1305 sealing or opening 64 KiB chunks in memory on this
// one thread: 64 MiB sealed, then sealed or opened three times, the best pass counted.
double one_core_rate(bool seal) {
    age::Bytes32 key{};
    key[0] = 1;
    auto aead = must(platform::crypto::Aead::create(key), "sleutel");
    constexpr std::size_t chunks = 1024;
    std::vector<std::uint8_t> plain(age::chunk_size), sealed(chunks * age::sealed_chunk_size);
    bench::PseudoRandom random;
    random.fill(plain);
    std::array<std::uint8_t, platform::crypto::aead_nonce_size> nonce{};
    auto pass = [&](bool sealing) {
        for (std::size_t i = 0; i < chunks; ++i) {
            nonce[0] = static_cast<std::uint8_t>(i);
            nonce[1] = static_cast<std::uint8_t>(i >> 8);
            std::uint8_t* at = sealed.data() + i * age::sealed_chunk_size;
            if (sealing) must(aead.seal(nonce, plain, at), "verzegelen");
            else if (!aead.open(nonce, std::span(at, age::sealed_chunk_size), plain.data())) die("openen");
        }
    };
    pass(true);
    double best = 1e30;
    for (int p = 0; p < 3; ++p) {
        const double t0 = thread_cpu_seconds();
        pass(seal);
        best = std::min(best, thread_cpu_seconds() - t0);
    }
    return static_cast<double>(chunks * age::chunk_size) / 1e6 / best;
}

// How many cores this process gets for four threads at once, the most the vault's code uses:
// each thread seals the same 16 MiB in memory, and their CPU seconds together are divided by
// the wall time until the last is done. Other work on the machine takes the rest.
double cores_granted() {
    constexpr int threads = 4;
    std::vector<double> cpu(threads);
    const auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&cpu, t] {
            age::Bytes32 key{};
            auto aead = must(platform::crypto::Aead::create(key), "sleutel");
            std::vector<std::uint8_t> plain(age::chunk_size, 7), sealed(age::sealed_chunk_size);
            const std::array<std::uint8_t, platform::crypto::aead_nonce_size> nonce{};
            const double c0 = thread_cpu_seconds();
            for (int i = 0; i < 256; ++i) must(aead.seal(nonce, plain, sealed.data()), "verzegelen");
            cpu[static_cast<std::size_t>(t)] = thread_cpu_seconds() - c0;
        });
    for (auto& t : pool) t.join();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    double total = 0;
    for (const double c : cpu) total += c;
    return total / wall;
}

// `openssl speed` on 64 KiB blocks for one second, in MB/s; 0 when it cannot be read.
double openssl_speed() {
    FILE* p = ::popen("/usr/bin/openssl speed -evp chacha20-poly1305 -bytes 65536 -seconds 1 2>/dev/null", "r");
    if (!p) return 0;
    double kb = 0;
    char line[512];
    while (std::fgets(line, sizeof line, p))
        if (std::strncmp(line, "ChaCha20-Poly1305", 17) == 0) kb = std::strtod(line + 17, nullptr);
    ::pclose(p);
    // Its figures are in 1000s of bytes per second, the last field ending in "k".
    return kb / 1000.0;
}

fs::path own_folder() {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) die("eigen pad");
    return fs::path(std::string(buf.data(), static_cast<std::size_t>(n))).parent_path();
}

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
    auto tool = [](const std::vector<std::string>& args, const char* what) {
        const auto run = bench::run_tool_measured(args);
        if (run.code != 0) die(what);
        return run.cpu;
    };
    Step enc_ours{[&] { remove(ours_age); }, [&] {
                      encrypt_stream(must(identity.recipient(), "ontvanger"), source, ours_age);
                      return -1.0;
                  }};
    Step enc_tool{[&] { remove(tool_age); },
                  [&] { return tool({"/usr/bin/age", "-r", recipient, "-o", tool_age.string(), source.string()}, "age -r"); }};
    // Both sides decrypt the same file, made by the tool.
    Step dec_ours{[&] { remove(ours_plain); }, [&] {
                      decrypt_stream(tool_age, ours_plain);
                      return -1.0;
                  }};
    Step dec_tool{[&] { remove(tool_plain); }, [&] {
                      return tool({"/usr/bin/age", "-d", "-i", key.string(), "-o", tool_plain.string(), tool_age.string()},
                                  "age -d");
                  }};
    // The floor of encrypting file to file: the same bytes copied through the page cache.
    const fs::path copied = dir / "copy.wav";
    Step copy{[&] { remove(copied); }, [&] {
                  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
                  const int out = ::open(copied.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                  if (in < 0 || out < 0) die("kopie openen");
                  std::vector<char> buffer(4 << 20);
                  for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;)
                      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) die("kopie schrijven");
                  ::close(in);
                  ::close(out);
                  return -1.0;
              }};
    Step enc_vault{[&] { copy_plain(source, plain_copy); }, [&] {
                       must(vault::encrypt_file_into_vault(plain_copy, target), "encrypt_file_into_vault");
                       return -1.0;
                   }};
    const double load_before = bench::load_average();
    // Rounds alternate between the two sides, so a slow moment of the machine hits both alike.
    std::vector<double> cores;  // granted, before each round and each pair of processes
    for (int r = 0; r < rounds; ++r) {
        cores.push_back(cores_granted());
        for (Step* step : {&enc_ours, &enc_tool, &copy, &dec_ours, &dec_tool, &enc_vault}) step->run();
    }
    remove(copied);

    if (!same_content(ours_plain, source) || !same_content(tool_plain, source)) die("ontsleutelde inhoud wijkt af");
    // Our file must read back in the tool too.
    remove(tool_plain);
    if (bench::run_tool({"/usr/bin/age", "-d", "-i", key.string(), "-o", tool_plain.string(), ours_age.string()}) != 0 ||
        !same_content(tool_plain, source))
        die("age leest ons bestand niet");
    const long peak_kb = status_kb("VmHWM");

    // Whole processes, file to /dev/null, in interleaved rounds (the order alternates).
    constexpr int process_rounds = 5;
    struct Processes {
        std::vector<double> ours, tool, ours_cpu, tool_cpu, ratio;
    };
    auto interleave = [&](const std::vector<std::string>& ours_args, const std::vector<std::string>& tool_args,
                          const char* what) {
        Processes p;
        for (int r = 0; r < process_rounds; ++r) {
            cores.push_back(cores_granted());
            bench::ToolRun ours, theirs;
            auto run_ours = [&] { ours = bench::run_tool_measured(ours_args); };
            auto run_tool = [&] { theirs = bench::run_tool_measured(tool_args); };
            if (r % 2 == 0) {
                run_ours();
                run_tool();
            } else {
                run_tool();
                run_ours();
            }
            if (ours.code != 0 || theirs.code != 0) die(std::string(what) + " als proces faalde");
            p.ours.push_back(ours.wall);
            p.tool.push_back(theirs.wall);
            p.ours_cpu.push_back(ours.cpu);
            p.tool_cpu.push_back(theirs.cpu);
            p.ratio.push_back(theirs.wall / ours.wall);
        }
        return p;
    };
    const fs::path folder = own_folder();
    const Processes p_enc = interleave({(folder / "tolmare_vault_encrypt").string(), recipient, source.string(), "/dev/null"},
                                       {"/usr/bin/age", "-r", recipient, "-o", "/dev/null", source.string()}, "versleutelen");
    const Processes p_dec = interleave({(folder / "tolmare_vault_decrypt").string(), key.string(), tool_age.string(), "/dev/null"},
                                       {"/usr/bin/age", "-d", "-i", key.string(), "-o", "/dev/null", tool_age.string()},
                                       "ontsleutelen");
    const double core_open = one_core_rate(false);
    const double core_seal = one_core_rate(true);
    const double openssl_rate = openssl_speed();
    const double load_after = bench::load_average();

    const double mb = static_cast<double>(size) / 1e6;
    const double enc_ratio = enc_tool.best / enc_ours.best;
    const double dec_ratio = dec_tool.best / dec_ours.best;
    const double enc_proc_ratio = bench::median(p_enc.ratio);
    const double dec_proc_ratio = bench::median(p_dec.ratio);
    // Twice the tool's speed takes two cores at least where the tool's CPU time per byte comes
    // near one core's cipher (age -r does): ours cannot seal or open a chunk in less. A miss
    // with fewer cores granted (the rest taken by other work) says so; it stays a miss.
    std::sort(cores.begin(), cores.end());
    const double granted = bench::median(cores);
    auto verdict = [&](double ratio, double ours_cpu, double tool_cpu) -> std::pair<bool, std::string> {
        if (ratio >= 2) return {true, ""};
        if (granted >= 2) return {false, " MISSED"};
        char text[160];
        std::snprintf(text, sizeof text, " MISSED with %.1f cores granted; per CPU second ours %.2f of the tool's",
                      granted, ours_cpu / tool_cpu);
        return {false, text};
    };
    std::printf("file: %llu bytes; in this process best of %d rounds; %u cores, load average %.1f before, %.1f after; "
                "cores granted to four threads at once, before each round: median %.1f (%.1f to %.1f)\n",
                static_cast<unsigned long long>(size), rounds, std::thread::hardware_concurrency(), load_before, load_after,
                granted, cores.front(), cores.back());
    const auto enc = verdict(enc_ratio, enc_ours.best_cpu, enc_tool.best_cpu);
    std::printf("encrypt: ours %.0f MB/s (%.2f CPU s), age %.0f MB/s (%.2f CPU s), ratio %.2f (target >= 2)%s; the floor, "
                "a plain copy of the file through the page cache: %.0f MB/s (%.2f CPU s), ours %.2f of its time\n",
                mb / enc_ours.best, enc_ours.best_cpu, mb / enc_tool.best, enc_tool.best_cpu, enc_ratio,
                enc.second.c_str(), mb / copy.best, copy.best_cpu, enc_ours.best / copy.best);
    const auto dec = verdict(dec_ratio, dec_ours.best_cpu, dec_tool.best_cpu);
    std::printf("decrypt: ours %.0f MB/s (%.2f CPU s), age %.0f MB/s (%.2f CPU s), ratio %.2f (target >= 2)%s\n",
                mb / dec_ours.best, dec_ours.best_cpu, mb / dec_tool.best, dec_tool.best_cpu, dec_ratio,
                dec.second.c_str());
    auto print_processes = [&](const char* what, const char* tool_name, const Processes& p, double ratio) {
        const auto judged = verdict(ratio, bench::median(p.ours_cpu), bench::median(p.tool_cpu));
        std::printf("%s as processes to /dev/null, median of %d interleaved rounds: ours %.3f s (%.2f CPU s), "
                    "%s %.3f s (%.2f CPU s), ratio %.2f (rounds",
                    what, process_rounds, bench::median(p.ours), bench::median(p.ours_cpu), tool_name,
                    bench::median(p.tool), bench::median(p.tool_cpu), ratio);
        for (const double r : p.ratio) std::printf(" %.2f", r);
        std::printf("; target >= 2)%s\n", judged.second.c_str());
        return judged.first;
    };
    const bool enc_proc_met = print_processes("encrypt", "age -r", p_enc, enc_proc_ratio);
    const bool dec_proc_met = print_processes("decrypt", "age -d", p_dec, dec_proc_ratio);
    std::printf("one core, ChaCha20-Poly1305 on 64 KiB chunks in memory: sealing %.0f, opening %.0f MB per CPU s here, "
                "%.0f MB/s by `openssl speed`; per CPU second age -r runs at %.2f of sealing, age -d at %.2f of opening; "
                "ours spreads its chunks over up to 4 threads\n",
                core_seal, core_open, openssl_rate, mb / bench::median(p_enc.tool_cpu) / core_seal,
                mb / bench::median(p_dec.tool_cpu) / core_open);
    std::printf("encrypt_file_into_vault, forced to disk: %.0f MB/s\n", mb / enc_vault.best);
    const bool memory_met = peak_kb - idle_kb < 64 * 1024;
    std::printf("peak memory above idle: %.1f MiB (idle %.1f MiB, target < 64 MiB)%s\n",
                static_cast<double>(peak_kb - idle_kb) / 1024.0, static_cast<double>(idle_kb) / 1024.0,
                memory_met ? "" : " MISSED");

    std::error_code ec;
    fs::remove_all(dir, ec);
    const bool met = enc.first && dec.first && enc_proc_met && dec_proc_met && memory_met;
    std::printf("verdict: %s\n", met ? "all targets met" : "a target was missed");
    return met ? 0 : 1;
}
