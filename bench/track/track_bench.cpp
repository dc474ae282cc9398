// Workload: one three-hour microphone track written by the track writer on a test clock, its
// device opened on the fake capture layer. Every wait of the writer gets the next 10 ms block
// at once and moves the clock on by 10 ms, so the writer runs as fast as it takes blocks: the
// silence check, the file appends, the header every 10 s, the device check every 2 s and the
// disk sync every minute all happen as in a real recording. The conversion of device packets
// is left out (tolmare_audio_bench measures it). The file goes to a temporary folder on disk.
//
// The stop is given as the recording's stop gives it (its instant, the flag, the bell), so the
// file must end exactly at the last block: its length is checked to the sample.
//
// Figures to beat: under 0.2 CPU seconds per audio hour (the process, kernel time of its
// writes and disk syncs included); peak resident memory under 8 MiB above the size before the
// track started, whatever the track's length.
//
// Usage: tolmare_track_bench [seconds of audio, default 10800]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "recorder/recording_slot.h"
#include "recorder/track_writer.h"
#include "support/fake_audio_backend.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace tolmare;
using namespace tolmare::audio;

constexpr double cpu_target = 0.2;  // seconds per audio hour
constexpr double memory_target = 8.0;  // MiB above the idle size

struct Cpu {
    double user = 0, kernel = 0;  // seconds
};
Cpu process_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {s(u.ru_utime), s(u.ru_stime)};
}

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in MiB.
double status_mib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
    return 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3 * 3600;
    if (seconds <= 0) {
        std::fprintf(stderr, "gebruik: %s [seconden audio]\n", argv[0]);
        return 2;
    }
    test::TempDir dir("tolmare-track-bench");
    auto audio = std::make_shared<test::FakeAudioBackend>();
    audio->add_microphone("mic1", "Microfoon", {platform::SampleFormat::i16, 1, 16000});
    audio->set_default(platform::Flow::capture, "mic1");
    test::FakeClock clock;
    const auto end = std::chrono::seconds(seconds);
    auto stop = make_flag();
    auto times = std::make_shared<TrackTimes>();
    auto doorbell = std::make_shared<Doorbell>();
    const Block packet(160, 1000);

    // The stop as a user's stop gives it: its instant first, then the flag and the bell.
    BlockWait next_packet = [&](Receiver<TimedBlock>&, std::chrono::nanoseconds timeout, Doorbell&, std::uint32_t) {
        if (clock.mono >= end) {
            if (!stop->load()) {
                times->set_stopped_at(clock.monotonic_now());
                stop->store(true);
                doorbell->ring();
            }
            clock.advance(timeout);
            return Receiver<TimedBlock>::Received{};
        }
        clock.advance(10ms);
        return Receiver<TimedBlock>::Received{TimedBlock{packet, clock.monotonic_now()}, false};
    };
    TrackThreadArgs args{{},
                         dir / "mic.wav",
                         make_track_spec("mic", "mic.wav", false, true, std::nullopt, audio),
                         stop,
                         make_flag(),
                         make_flag(),
                         make_flag(),
                         make_flag(),
                         make_flag(),
                         times,
                         doorbell};

    std::printf("%ld s audio: een microfoonspoor van 16 kHz in pakketten van 10 ms, testklok\n", seconds);
    std::fflush(stdout);
    const double idle = status_mib("VmRSS:");
    const auto cpu_start = process_cpu();
    const auto wall_start = std::chrono::steady_clock::now();
    auto outcome = track_writer_loop(std::move(args), TrackWriterEnv{&clock, {}, next_packet});
    const Cpu cpu_end = process_cpu();
    const auto wall = std::chrono::steady_clock::now() - wall_start;
    const double peak = status_mib("VmHWM:");
    if (!outcome) {
        std::fprintf(stderr, "spoor mislukt: %s\n", outcome.error().full().c_str());
        return 1;
    }
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(*outcome, ec);

    const double audio_hours = static_cast<double>(seconds) / 3600.0;
    const double user_per_hour = (cpu_end.user - cpu_start.user) / audio_hours;
    const double kernel_per_hour = (cpu_end.kernel - cpu_start.kernel) / audio_hours;
    const double cpu_per_hour = user_per_hour + kernel_per_hour;
    std::printf("duur:               %.2f s\n", std::chrono::duration<double>(wall).count());
    std::printf("bestand:            %llu bytes\n", static_cast<unsigned long long>(bytes));
    std::printf("CPU per audio-uur:  %.3f s (doel < %.1f s): %.3f s programma, %.3f s kernel\n", cpu_per_hour,
                cpu_target, user_per_hour, kernel_per_hour);
    std::printf("geheugen:           %.1f MiB rust, piek %.1f MiB, +%.1f MiB (doel < %.0f MiB)\n", idle, peak,
                peak - idle, memory_target);

    bool ok = true;
    const auto expected = 44 + static_cast<std::uintmax_t>(seconds) * 32000;
    std::printf("lengte:             %llu bytes verwacht (de stop na de laatste 10 ms)\n",
                static_cast<unsigned long long>(expected));
    if (bytes != expected) {
        std::printf("FOUT: het spoor heeft niet de lengte van de audio (%+lld bytes)\n",
                    static_cast<long long>(bytes) - static_cast<long long>(expected));
        ok = false;
    }
    if (cpu_per_hour >= cpu_target) {
        std::printf("DOEL GEMIST: CPU per audio-uur\n");
        ok = false;
    }
    if (peak - idle >= memory_target) {
        std::printf("DOEL GEMIST: geheugen\n");
        ok = false;
    }
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) std::printf("belasting:          %.1f aan het eind\n", load[0]);
    std::printf("oordeel:            %s\n", ok ? "alle doelen gehaald" : "een doel gemist");
    return ok ? 0 : 1;
}
