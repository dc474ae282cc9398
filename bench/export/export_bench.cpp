// Exports one three-hour recording of two tracks (two 346 MB tracks in the vault) with the
// client's export, and decrypts the same two vault files with the age tool in the same run,
// both forced to disk (the export syncs each file; each of the tool's outputs is synced once it
// ends, inside its time), best of R rounds each; prints both times, their ratio and this process's peak memory above
// its size before the set-up (the set-up's own peak is forgotten before the export runs). Then it saves a 50 KB note N times through the command dispatcher, as the page
// does while the user types, and prints the median and 99th-percentile time of one save.
//
//   tolmare_export_bench [--bytes N] [--dir DIR] [--rounds R] [--saves N]
//
// Beside every save, the floor: the save's two files replaced with the same four syncs by
// plain system calls in a folder of its own, so that the disk's share shows.
//
// Targets: the export takes at most 0.7 of the tool's time, peak memory stays under 64 MiB above
// idle, a note save takes under 7 ms beyond its floor (the median of the pairs' differences) and
// its 99th percentile under 47 ms above the floor's. It exits with 1 when a target is missed.
//
// The files go into a fresh folder inside DIR (default: the temporary folder), removed at the
// end; at most about four times the track size is on disk at once (1.4 GB by default).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/app/runtime.h"
#include "lib/commands/dispatcher.h"
#include "platform/secret_store.h"
#include "vault/age/age.h"
#include "vault/manifest.h"
#include "vault/recording_export.h"
#include "vault/vault_identity.h"

namespace {

namespace fs = std::filesystem;
using namespace tolmare;
using bench::die;
using bench::must;
using Clock = std::chrono::steady_clock;

constexpr std::size_t note_bytes = 50 * 1024;

struct Track {
    std::string name;
    std::uint64_t seed;
};
const std::vector<Track> tracks = {{"mic", 0x9E3779B97F4A7C15ull}, {"system", 0xC2B2AE3D27D4EB4Full}};

// Writes the vault file of a track straight from its generator, so no plain copy takes disk
// space and no large buffer raises the idle memory.
void write_vault_track(const fs::path& target, std::uint64_t size, std::uint64_t seed) {
    const auto identity = must(vault::load_or_create_vault_identity(true), "identiteit");
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) die("vault-bestand maken");
    auto enc = must(vault::age::Encryptor::begin(must(identity.recipient(), "ontvanger"),
                                                [&](std::span<const std::uint8_t> b) -> Status {
                                                    if (::write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size()))
                                                        return Error("schrijven");
                                                    return {};
                                                }),
                    "versleutelen");
    bench::PseudoRandom random(seed);
    std::vector<std::uint8_t> block(1 << 20);
    for (std::uint64_t done = 0; done < size;) {
        random.fill(block);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        must(enc.write(std::span(block).first(n)), "versleutelen");
        done += n;
    }
    must(enc.finish(), "versleutelen");
    ::close(fd);
}

// Whether the file holds exactly what the generator gives for `seed`.
bool holds_generated(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    std::ifstream in(path, std::ios::binary);
    bench::PseudoRandom random(seed);
    std::vector<std::uint8_t> want(1 << 20);
    std::vector<char> got(want.size());
    for (std::uint64_t done = 0; done < size;) {
        random.fill(want);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want.size(), size - done));
        in.read(got.data(), static_cast<std::streamsize>(n));
        if (static_cast<std::size_t>(in.gcount()) != n || std::memcmp(got.data(), want.data(), n) != 0) return false;
        done += n;
    }
    return in.peek() == std::char_traits<char>::eof();
}

class NoNotifier final : public platform::Notifier {
public:
    Status show(std::string_view, std::string_view) override { return {}; }
};

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Replaces `name` in `folder` as a save does, with plain system calls: written under a
// temporary name, forced to disk, renamed into place and the folder forced to disk.
void replace_synced(const fs::path& folder, const std::string& name, std::span<const std::uint8_t> bytes) {
    const fs::path tmp = folder / (name + ".tmp");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
        die("vloer schrijven");
    ::close(fd);
    if (::rename(tmp.c_str(), (folder / name).c_str()) != 0) die("vloer plaatsen");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) die("vloermap naar schijf");
    ::close(dir);
}

// The median and the 99th percentile of a few figures.
std::pair<double, double> median_and_p99(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return {xs[xs.size() / 2], xs[std::min(xs.size() - 1, xs.size() * 99 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
    // The size before the set-up: the export is counted against that.
    const long idle_kb = bench::status_kb("VmRSS");
    std::uint64_t size = bench::three_hour_track;
    fs::path dir;
    int rounds = 3;
    int saves = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--bytes") size = std::strtoull(argv[i + 1], nullptr, 10);
        else if (opt == "--dir") dir = argv[i + 1];
        else if (opt == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "--saves") saves = std::max(1, std::atoi(argv[i + 1]));
        else die("onbekende optie " + opt);
    }
    {
        // A fresh folder of our own inside the given one; only that is removed at the end.
        std::string templ = ((dir.empty() ? fs::temp_directory_path() : dir) / "tolmare-export-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) die("werkmap maken");
        dir = templ;
    }
    bench::failure_cleanup_dir = dir;
    // The identity's creation lock lives in the data folder; keep it inside the work folder.
    ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
    platform::install_secret_store(std::make_shared<bench::MemoryStore>());
    const fs::path data = dir / "share" / "nl.dravoli.tolmare";
    const fs::path vault = data / "vault" / "1712345678901";
    fs::create_directories(vault);

    vault::Manifest manifest;
    manifest.local_id = "1712345678901";
    manifest.started_at = manifest.local_id;
    manifest.duration_sec = 3 * 3600;
    for (const auto& t : tracks) {
        manifest.tracks.push_back({t.name, t.name + ".wav.age", false, false});
        write_vault_track(vault / (t.name + ".wav.age"), size, t.seed);
    }
    must(vault::write_manifest(manifest, vault), "manifest");
    const auto identity = must(vault::load_or_create_vault_identity(false), "identiteit");
    const fs::path key = dir / "key.txt";
    std::ofstream(key) << identity.text() << "\n";

    const fs::path downloads = dir / "Downloads";
    const fs::path tool_out = dir / "age";
    fs::create_directories(tool_out);
    // The set-up wrote the tracks through large buffers: its peak must not stand for the export's.
    bench::reset_peak_memory();

    // Each side starts from an empty folder, with the other side's writes on disk already, and
    // its output is checked and removed before the other side runs.
    double ours = 1e30, tool = 1e30;
    for (int r = 0; r < rounds; ++r) {
        ::sync();
        auto t0 = Clock::now();
        const fs::path folder = must(vault::export_recording(data, manifest.local_id, downloads), "exporteren");
        ours = std::min(ours, seconds_since(t0));
        for (const auto& t : tracks)
            if (!holds_generated(folder / (t.name + ".wav"), size, t.seed)) die("export wijkt af: " + t.name);
        fs::remove_all(downloads);

        ::sync();
        t0 = Clock::now();
        // The export forces each file to disk before the next; so does the tool's side, in its time.
        for (const auto& t : tracks) {
            const fs::path out = tool_out / (t.name + ".wav");
            if (bench::run_tool({"/usr/bin/age", "-d", "-i", key.string(), "-o", out.string(),
                                 (vault / (t.name + ".wav.age")).string()}) != 0)
                die("age -d");
            const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fsync(fd) != 0) die("age-uitvoer naar schijf");
            ::close(fd);
        }
        tool = std::min(tool, seconds_since(t0));
        for (const auto& t : tracks) {
            if (!holds_generated(tool_out / (t.name + ".wav"), size, t.seed)) die("age wijkt af: " + t.name);
            fs::remove(tool_out / (t.name + ".wav"));
        }
    }
    const long peak_kb = bench::status_kb("VmHWM");

    // Note saves through the dispatcher, one after another as the page sends them.
    lib::Runtime runtime{2, 2};
    NoNotifier notifier;
    lib::App app(runtime, notifier, nullptr);
    auto state = std::make_unique<lib::AppState>();
    state->data_dir = data;
    app.manage(std::move(state));
    std::string text(note_bytes, 'a');
    for (std::size_t i = 0; i < text.size(); i += 61) text[i] = '\n';
    // The floor, taken in turn with every save on the same disk: the same two files (as large
    // as the save's own) replaced with the same syncs, and nothing else.
    const fs::path floor_folder = data / "vloer";
    fs::create_directories(floor_folder);
    std::vector<std::uint8_t> floor_note, floor_meta;
    std::vector<double> save_ms, floor_ms, beyond_ms;
    auto save_note = [&] {
        std::promise<bool> done;
        const auto t0 = Clock::now();
        lib::dispatch_command(app, "notitie_bewaren", {{"localId", manifest.local_id}, {"text", text}},
                              [&](auto r) { done.set_value(r.ok()); });
        if (!done.get_future().get()) die("notitie_bewaren");
        return seconds_since(t0) * 1000;
    };
    auto save_floor = [&] {
        const auto t0 = Clock::now();
        replace_synced(floor_folder, "notes.age", floor_note);
        replace_synced(floor_folder, "meta.json", floor_meta);
        return seconds_since(t0) * 1000;
    };
    for (int i = -5; i < saves; ++i) {
        text[static_cast<std::size_t>(i + 5) % text.size()] = 'b';
        if (floor_note.empty()) {
            (void)save_note();
            const fs::path notes = data / "notities" / manifest.local_id;
            floor_note.resize(fs::file_size(notes / "notes.age"), 'n');
            floor_meta.resize(fs::file_size(notes / "meta.json"), 'm');
        }
        // The order alternates, so that neither side always follows the other's syncs.
        double save = 0, floor = 0;
        if (i % 2 == 0) {
            save = save_note();
            floor = save_floor();
        } else {
            floor = save_floor();
            save = save_note();
        }
        if (i < 0) continue;
        save_ms.push_back(save);
        floor_ms.push_back(floor);
        beyond_ms.push_back(save - floor);
    }
    runtime.shutdown();
    const auto [median, p99] = median_and_p99(save_ms);
    const auto [floor_median, floor_p99] = median_and_p99(floor_ms);
    const double beyond = median_and_p99(beyond_ms).first;

    const double mb = 2.0 * static_cast<double>(size) / 1e6;
    const bool export_met = ours / tool <= 0.7;
    const bool memory_met = peak_kb - idle_kb < 64 * 1024;
    // Four syncs are what the disk asks for a save: about 3 ms on a quiet disk, which left the
    // rest of a save 7 ms of the 10 in the median and 47 of the 50 at the 99th percentile. On a
    // disk that others share the syncs alone can take longer than the whole, so the save is
    // judged by what it takes beyond them, taken in turn with it.
    const bool saves_met = beyond < 7 && p99 < floor_p99 + 47;
    std::printf("recording: 2 tracks of %llu bytes, best of %d rounds, load average %.1f at the end\n",
                static_cast<unsigned long long>(size), rounds, bench::load_average());
    std::printf("export: ours %.2f s (%.0f MB/s), age -d + fsync %.2f s (%.0f MB/s), ratio %.2f (target <= 0.7)%s\n",
                ours, mb / ours, tool, mb / tool, ours / tool, export_met ? "" : " MISSED");
    std::printf("peak memory above idle: %.1f MiB (idle %.1f MiB, target < 64 MiB)%s\n",
                static_cast<double>(peak_kb - idle_kb) / 1024.0, static_cast<double>(idle_kb) / 1024.0,
                memory_met ? "" : " MISSED");
    std::printf("notitie_bewaren, 50 KB, %d saves: median %.2f ms, p99 %.2f ms (on a disk of its own: under 10 and 50)\n",
                saves, median, p99);
    std::printf("the floor, the save's two files replaced with the same four syncs and nothing else, in turn with "
                "each save: median %.2f ms, p99 %.2f ms\n",
                floor_median, floor_p99);
    std::printf("save beyond its floor: median of the pairs' differences %.2f ms (target < 7), p99 %.2f ms above the "
                "floor's (target < 47)%s\n",
                beyond, p99 - floor_p99, saves_met ? "" : " MISSED");

    std::error_code ec;
    fs::remove_all(dir, ec);
    const bool met = export_met && memory_met && saves_met;
    std::printf("verdict: %s\n", met ? "all targets met" : "a target was missed");
    return met ? 0 : 1;
}
