// Crash recovery of a three-hour recording with two tracks (two 346 MB WAV files whose headers
// still carry the sizes of the last periodic update) into the vault, next to what the disk
// allows for the same bytes (a copy of both files, each forced to disk with fsync, as recovery
// must have every copy on disk before it deletes the plain track) and, for reference, the age
// tool encrypting them (which leaves its output in the page cache), all in the same run. It
// prints the wall times, the ratios and this process's peak memory above its idle size, and
// exits with 1 when a target is missed: recovery takes at most 1.1 times the copy with fsync,
// and less than 64 MiB above idle.
//
//   tolmare_recovery_bench [--bytes N] [--dir DIR] [--rounds R]
//
// N is the size of each track (default three hours). The files go into a fresh folder inside
// DIR (default: the temporary folder), removed at the end; it needs about 1.5 GB there. Each
// figure is the best of R rounds (default 2); dirty pages are written out before each timed
// step, so that no step pays for another's writeback.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "vault/age/age.h"
#include "vault/layout.h"
#include "vault/manifest.h"
#include "vault/recovery.h"
#include "vault/vault_identity.h"

namespace {

namespace fs = std::filesystem;
using namespace tolmare;
using Clock = std::chrono::steady_clock;

constexpr const char* local_id = "1712345678901";
constexpr double disk_target = 1.1;  // of the copy with fsync
constexpr long memory_target_kb = 64 * 1024;

fs::path work_dir;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "tolmare_recovery_bench: %s\n", what.c_str());
    std::error_code ec;
    if (!work_dir.empty()) fs::remove_all(work_dir, ec);
    std::exit(1);
}

void put_le32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 16 kHz mono 16-bit header whose sizes are those of a file `stale_by` bytes shorter.
std::string stale_header(std::uint64_t size, std::uint64_t stale_by) {
    std::string h("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0", 44);
    put_le32(h, 4, static_cast<std::uint32_t>(size - stale_by - 8));
    put_le32(h, 40, static_cast<std::uint32_t>(size - stale_by - 44));
    return h;
}

double timed(const std::function<void()>& work) {
    ::sync();
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Copies `from` to `to` and forces the copy to disk: what the disk alone needs for the same bytes.
// The age tool's reading of a vault track: the whole length, and the header with both sizes repaired.
void check_track(const fs::path& key, const fs::path& file, std::uint64_t size) {
    const fs::path out = work_dir / "check.wav";
    if (bench::run_tool({"/usr/bin/age", "-d", "-i", key.string(), "-o", out.string(), file.string()}) != 0)
        die("age leest " + file.filename().string() + " niet");
    std::error_code ec;
    if (fs::file_size(out, ec) != size) die("ontsleuteld spoor heeft de verkeerde lengte");
    std::string header(44, '\0');
    std::ifstream(out, std::ios::binary).read(header.data(), 44);
    if (header != stale_header(size, 0)) die("WAV-header niet hersteld");
    fs::remove(out, ec);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size = bench::three_hour_track;
    fs::path dir;
    int rounds = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--bytes") size = std::max<std::uint64_t>(std::strtoull(argv[i + 1], nullptr, 10), 45);
        else if (opt == "--dir") dir = argv[i + 1];
        else if (opt == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else die("onbekende optie " + opt);
    }
    {
        // A fresh folder of our own inside the given one; only that is removed at the end.
        std::string templ =
            ((dir.empty() ? fs::temp_directory_path() : dir) / "tolmare-recovery-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) die("werkmap maken");
        work_dir = templ;
    }
    // The identity's creation lock lives in the data folder; keep it inside the work folder.
    ::setenv("XDG_DATA_HOME", work_dir.c_str(), 1);
    const fs::path data = work_dir / "nl.dravoli.tolmare";
    fs::create_directories(data);
    const fs::path recording = data / vault::recordings_dir_name / local_id;
    const fs::path vault = data / vault::vault_dir_name / local_id;
    platform::install_secret_store(std::make_shared<bench::MemoryStore>());
    const auto identity = vault::load_or_create_vault_identity(true);
    if (!identity) die("identiteit: " + identity.error().full());
    const auto recipient = identity.value().recipient();
    if (!recipient) die("ontvanger: " + recipient.error().full());
    const std::string recipient_text = vault::age::recipient_text(recipient.value());
    const fs::path key = work_dir / "key.txt";
    std::ofstream(key) << identity.value().text() << "\n";
    const long idle_kb = bench::status_kb("VmHWM");

    // The writer updates the header every 10 s: that much audio is missing from its sizes.
    const std::uint64_t stale_by = std::min<std::uint64_t>(10 * 16000 * 2, size - 44);
    const std::vector<std::string> tracks = {"mic.wav", "system.wav"};
    double best_ours = 1e30, best_tool = 1e30, best_disk = 1e30;
    const double load_before = bench::load_average();
    for (int r = 0; r < rounds; ++r) {
        std::error_code ec;
        fs::remove_all(data / vault::vault_dir_name, ec);
        fs::create_directories(recording);
        for (const auto& t : tracks)
            if (!bench::write_source(recording / t, size, stale_header(size, stale_by))) die("bron schrijven");

        best_tool = std::min(best_tool, timed([&] {
                                 for (const auto& t : tracks)
                                     if (bench::run_tool({"/usr/bin/age", "-r", recipient_text, "-o",
                                                          (work_dir / (t + ".age")).string(),
                                                          (recording / t).string()}) != 0)
                                         die("age -r");
                             }));
        for (const auto& t : tracks) fs::remove(work_dir / (t + ".age"), ec);
        best_disk = std::min(best_disk, timed([&] {
                                 for (const auto& t : tracks) bench::copy_to_disk(recording / t, work_dir / t);
                             }));
        for (const auto& t : tracks) fs::remove(work_dir / t, ec);

        std::vector<std::string> recovered;
        best_ours = std::min(best_ours, timed([&] {
                                 auto ids = vault::recover_recordings(data);
                                 if (!ids) die("herstel: " + ids.error().full());
                                 recovered = std::move(ids).value();
                             }));
        if (recovered != std::vector<std::string>{local_id} || fs::exists(recording)) die("opname niet hersteld");
    }
    const long peak_kb = bench::status_kb("VmHWM");

    const auto manifest = vault::read_manifest(vault);
    if (!manifest || manifest->bezig || manifest->tracks.size() != 2) die("manifest niet zoals verwacht");
    for (const auto& t : tracks) check_track(key, vault / (t + ".age"), size);

    const double mb = 2.0 * static_cast<double>(size) / 1e6;
    const double ratio = best_ours / best_disk;
    std::printf("two tracks of %llu bytes, best of %d rounds; load average %.1f before, %.1f after\n",
                static_cast<unsigned long long>(size), rounds, load_before, bench::load_average());
    std::printf("recovery into the vault, forced to disk: %.2f s (%.0f MB/s)\n", best_ours, mb / best_ours);
    std::printf("copying the same files to disk (write and fsync): %.2f s (%.0f MB/s)\n", best_disk, mb / best_disk);
    const bool disk_met = ratio <= disk_target;
    std::printf("recovery / copy with fsync: %.2f (target <= %.1f)%s\n", ratio, disk_target, disk_met ? "" : " MISSED");
    std::printf("age encrypting the same files, left in the page cache: %.2f s; recovery takes %.2f of that\n",
                best_tool, best_ours / best_tool);
    const bool memory_met = peak_kb - idle_kb < memory_target_kb;
    std::printf("peak memory above idle: %.1f MiB (idle %.1f MiB, target < 64 MiB)%s\n",
                static_cast<double>(peak_kb - idle_kb) / 1024.0, static_cast<double>(idle_kb) / 1024.0,
                memory_met ? "" : " MISSED");

    std::error_code ec;
    fs::remove_all(work_dir, ec);
    const bool met = disk_met && memory_met;
    std::printf("verdict: %s\n", met ? "all targets met" : "a target was missed");
    return met ? 0 : 1;
}
