// Workload: one three-hour recording (two tracks of 346 MB, 16 kHz mono 16-bit) uploaded from
// the vault to zolk-dev on 127.0.0.1 by upload_recording, and the same chunks with the same
// headers sent by the curl command (one process, one connection, files already cut and their
// digests known) to the same server, in one run. The two take turns for R rounds; the verdict
// is the median of the rounds' own ratios, which holds when the machine's speed drifts.
// Our side decrypts each chunk from the vault file and digests it as it goes. Before the create
// it reads every track once to its end, so that no damaged track starts a conversation: that
// check (the tracks at once, as the upload makes it) is timed apart as well (best of R), and
// printed as the share of the upload it is. The CPU time of both sides is printed beside.
//
// Figures to beat: within 1.2 times the curl time, and a peak resident memory under 64 MiB
// above this process's size before the upload. It exits with 1 when a target is missed.
//
//   tolmare_upload_bench [--bytes N per track] [--rounds R]
//
// Its files (about 2.1 GB for the default size) go into a fresh folder under the temporary
// folder, removed at the end.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "bench_support.h"
#include "config/client_config.h"
#include "config/https_clients.h"
#include "support/digest.h"
#include "support/temp_home.h"
#include "support/zolk_dev.h"
#include "upload/requests.h"
#include "upload/track_data.h"
#include "upload/upload_recording.h"
#include "vault/manifest.h"
#include "vault/vault_file.h"

namespace {

namespace fs = std::filesystem;
using namespace tolmare;
using Clock = std::chrono::steady_clock;
using bench::die;
using bench::must;
using bench::status_kb;
constexpr const char* local_id = "1712345678901";
const std::vector<std::string> track_names = {"mic", "system"};

// Sets the peak resident size back to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The bytes of a track at `offset`: a WAV header, then a pattern that no two tracks share.
void fill(std::vector<std::uint8_t>& out, std::uint64_t offset, std::uint64_t total, unsigned seed) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t at = offset + i;
        out[i] = static_cast<std::uint8_t>(at * 131 + (at >> 12) + seed);
    }
    if (offset == 0 && out.size() >= 44) {
        const std::uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                         16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3E, 0, 0, 0, 0x7D, 0, 0, 2, 0, 16, 0,
                                         'd', 'a', 't', 'a', 0, 0, 0, 0};
        std::copy(header, header + 44, out.begin());
        const auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
        };
        put32(4, static_cast<std::uint32_t>(total - 8));
        put32(40, static_cast<std::uint32_t>(total - 44));
    }
}

void write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) die("schrijven");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

struct Chunk {
    fs::path file;
    std::string track;
    std::uint64_t index;
    std::string digest;
};

// Writes the plain track (then encrypted into the vault) and its chunk files for curl.
std::vector<Chunk> make_track(const fs::path& vault, const fs::path& chunks, const std::string& name,
                              std::uint64_t size, unsigned seed) {
    const fs::path plain = chunks / (name + ".wav");
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) die("spoor maken");
    std::vector<Chunk> out;
    std::vector<std::uint8_t> buffer;
    for (const auto& r : upload::chunk_ranges(size, upload::chunk_size)) {
        buffer.resize(static_cast<std::size_t>(r.end - r.start));
        fill(buffer, r.start, size, seed);
        write_all(fd, buffer);
        Chunk c{chunks / (name + "." + std::to_string(out.size())), name, out.size(), {}};
        c.digest = test::sha256_hex(buffer);
        const int cfd = ::open(c.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (cfd < 0) die("chunk maken");
        write_all(cfd, buffer);
        ::close(cfd);
        out.push_back(std::move(c));
    }
    ::close(fd);
    must(vault::encrypt_file_into_vault(plain, vault / (name + ".wav.age")), "versleutelen");
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size = bench::three_hour_track;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--bytes")
            size = std::strtoull(argv[i + 1], nullptr, 10);
        else if (opt == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else
            die("onbekende optie " + opt);
    }

    test::TempHome home;
    bench::failure_cleanup_dir = home.home();
    platform::install_secret_store(std::make_shared<bench::MemoryStore>());
    test::ZolkDev zolk;
    const std::string token = zolk.pair_device();
    // Every completion fails, so the recording stays in the vault for the next round.
    zolk.add_fault({{"route", "/api/v1/recordings/{id}/complete"}, {"status", 500}});

    fs::path folder = home.data_dir() / "vault" / local_id;
    const fs::path chunks = home.home() / "chunks";
    fs::create_directories(folder);
    fs::create_directories(chunks);
    std::vector<Chunk> all;
    vault::Manifest manifest;
    manifest.local_id = local_id;
    manifest.duration_sec = 10800;
    manifest.started_at = local_id;
    for (std::size_t t = 0; t < track_names.size(); ++t) {
        auto made = make_track(folder, chunks, track_names[t], size, static_cast<unsigned>(t));
        all.insert(all.end(), made.begin(), made.end());
        manifest.tracks.push_back({track_names[t], track_names[t] + ".wav.age", false, false});
    }
    const fs::path ca = home.home() / "ca.pem";
    std::ofstream(ca) << zolk.ca_pem();

    auto make_context = [&] {
        return upload::SyncContext({zolk.base_url()}, token, config::ca_fingerprint(zolk.ca_pem()),
                                 must(config::build_pinned_client(zolk.ca_pem()), "client bouwen"));
    };

    double ours = 1e30, theirs = 1e30, check = 1e30;
    std::vector<double> ratios, cpu_ratios;  // of each round, ours to curl's
    long peak_above_idle_kb = 0;
    for (int round = 0; round < rounds; ++round) {
        // curl into a conversation of its own.
        auto ctx = make_context();
        const auto created = upload::send_via_routes(
            ctx, {upload::Method::post, "/api/v1/recordings", upload::JsonBody{upload::recording_start_body(manifest.meta)},
                  {}, "gesprek aanmaken"});
        const std::int64_t cid = must(upload::read_recording_start_resp(must(created, "gesprek aanmaken")), "gesprek");
        const fs::path config = home.home() / "curl.conf";
        {
            std::ofstream conf(config);
            for (std::size_t i = 0; i < all.size(); ++i) {
                const Chunk& c = all[i];
                if (i) conf << "next\n";
                conf << "silent\nshow-error\nfail\nhttp1.1\nnoproxy = \"*\"\ncacert = \"" << ca.string() << "\"\n"
                     << "output = \"/dev/null\"\nuser-agent = \"TolmareClient/1.2.4\"\n"
                     << "header = \"Authorization: Bearer " << token << "\"\nheader = \"Expect:\"\n"
                     << "header = \"X-Chunk-SHA256: " << c.digest << "\"\nupload-file = \"" << c.file.string()
                     << "\"\nurl = \"" << zolk.base_url() << "/api/v1/recordings/" << cid << "/tracks/" << c.track
                     << "/chunks/" << c.index << "\"\n";
            }
        }
        ::sync();
        const auto curl = bench::run_tool_measured({"/usr/bin/curl", "--config", config.string()});
        if (curl.code != 0) die("curl faalde");
        theirs = std::min(theirs, curl.wall);

        // The check before the create alone, as the upload makes it: the tracks at once.
        auto t0 = Clock::now();
        {
            std::vector<std::future<Status>> checks;
            for (const auto& t : manifest.tracks)
                checks.push_back(std::async(std::launch::async, [&, file = t.file] {
                    return upload::check_track_file(folder, file);
                }));
            for (auto& c : checks) must(c.get(), "spoor controleren");
        }
        check = std::min(check, std::chrono::duration<double>(Clock::now() - t0).count());

        // Ours: from the vault as the pass does it.
        vault::Manifest fresh = manifest;
        // A recording of its own each round: the server answers a create for a recording it
        // knows with that recording's conversation, whose chunks are all there. Its folder
        // carries its id, as the vault's folders do.
        fresh.local_id = std::to_string(std::stoll(local_id) + round);
        const fs::path renamed = folder.parent_path() / fresh.local_id;
        if (renamed != folder) fs::rename(folder, renamed);
        folder = renamed;
        must(vault::write_manifest(fresh, folder), "manifest schrijven");
        auto upload_ctx = make_context();
        reset_peak();
        const long idle_kb = status_kb("VmRSS");
        const double cpu0 = bench::own_cpu_seconds();
        t0 = Clock::now();
        const Status uploaded = upload::upload_recording(upload_ctx, folder);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = bench::own_cpu_seconds() - cpu0;
        std::printf("round %d: curl %.2f s (%.2f CPU s), upload_recording %.2f s (%.2f CPU s): %.2f\n", round + 1,
                    curl.wall, curl.cpu, seconds, cpu, seconds / curl.wall);
        ratios.push_back(seconds / curl.wall);
        cpu_ratios.push_back(cpu / curl.cpu);
        peak_above_idle_kb = std::max(peak_above_idle_kb, status_kb("VmHWM") - idle_kb);
        if (uploaded || uploaded.error().full() != "Zolk gaf status 500 Internal Server Error")
            die("upload: " + (uploaded ? std::string("voltooid") : uploaded.error().full()));
        const auto after = must(vault::read_manifest(folder), "manifest lezen");
        for (const auto& t : after.tracks)
            if (!t.uploaded) die("spoor " + t.name + " niet verstuurd");
        ours = std::min(ours, seconds);
    }

    const double mb = 2.0 * static_cast<double>(size) / 1e6;
    const double ratio = bench::median(ratios);
    std::printf("upload of %.0f MB in %zu chunks of 8 MiB, %d interleaved rounds, load %.1f at the end\n", mb,
                all.size(), rounds, bench::load_average());
    std::printf("curl:             %6.2f s  %7.1f MB/s (best round)\n", theirs, mb / theirs);
    std::printf("upload_recording: %6.2f s  %7.1f MB/s (best round)\n", ours, mb / ours);
    std::printf("median of the rounds' time ratios: %.2f of the curl time (target <= 1.2); CPU time %.2f of curl's\n",
                ratio, bench::median(cpu_ratios));
    std::printf("of which the check of every chunk before the create:   %6.2f s  %7.1f MB/s  (%.0f %% of the best upload)\n",
                check, mb / check, 100.0 * check / ours);
    std::printf("peak memory above idle: %.1f MiB (target < 64 MiB)\n", static_cast<double>(peak_above_idle_kb) / 1024);
    const bool ok = ratio <= 1.2 && peak_above_idle_kb < 64 * 1024;
    std::printf("%s\n", ok ? "targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
