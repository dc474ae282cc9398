// Workload: a recording of a microphone and one playback device (a 440 Hz module-sine-source,
// which hands over two seconds at once, and an idle null sink), on a private PulseAudio daemon
// that this benchmark starts, for ten minutes per contender in interleaved rounds of one run:
//   - idle:      nobody records; the daemon's own cost, taken out of every other figure;
//   - Tolmare:   the client (tolmare-invoke) recording both tracks, as a user's recording does;
//   - parecord:  two parecord processes at their defaults recording the same two sources;
//   - parecord16: the same two at 16 kHz mono, the tracks' own format (the server converts);
//   - mixer:     the client with a second playback device, both through the loopback mixer.
// A contender's cost is the CPU time of its processes plus the daemon's CPU time above its
// idle rate over the same seconds, per hour of recording (the start and the stop are left
// out). After the rounds, one minute of a pipe-source microphone fed 10 ms at a time gives the
// delay from a sample written into the pipe to its block in the microphone track's channel.
//
// Targets: Tolmare at most 1.0 x the two parecord processes at their defaults and at most
// 1.0 x the two at 16 kHz mono (both ratios printed), and at most 8 CPU s per hour;
// the mixer at most 30 CPU s per hour; the microphone's delay under 250 ms at the 99th
// percentile. Exits with 1 when one is missed or a track lost sound. The load average is
// printed before and after: a busy machine inflates every figure.
//
// Usage: tolmare_capture_bench [seconds per contender, default 600] [rounds, default 5]
//                              [--client PATH] [--before PATH]
// --client records with another build's tolmare-invoke; --before adds another build's as one
// more contender in the same rounds (no target), to compare two builds under the same load.

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/wav.h"
#include "recorder/track_spec.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using namespace tolmare;
using namespace tolmare::audio;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double ratio_target = 1.0;   // of the two parecord processes
constexpr double cost_target = 8.0;    // CPU s per hour of recording
constexpr double mixer_target = 30.0;  // CPU s per hour, two playback devices
constexpr double delay_target = 250.0;  // ms, 99th percentile
constexpr auto settle = 2s;            // after a start, before the measured stretch
constexpr std::uint32_t pipe_rate = 48000;
constexpr std::size_t pipe_frame_bytes = 4;  // stereo 16-bit

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// CPU time of every thread of a process so far, from the scheduler's own count.
std::chrono::nanoseconds cpu_of(pid_t pid) {
    std::chrono::nanoseconds total{0};
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d) return total;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + e->d_name + "/schedstat");
        long long ns = 0;
        if (stat >> ns) total += std::chrono::nanoseconds(ns);
    }
    closedir(d);
    return total;
}

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// What one contender used over all its rounds.
struct Tally {
    std::chrono::nanoseconds own{0};     // its processes
    std::chrono::nanoseconds daemon{0};  // the daemon over the same stretches, idle rate taken out
    std::chrono::nanoseconds wall{0};

    double per_hour() const { return seconds(own + daemon) / (seconds(wall) / 3600.0); }
    double own_per_hour() const { return seconds(own) / (seconds(wall) / 3600.0); }
    double daemon_per_hour() const { return seconds(daemon) / (seconds(wall) / 3600.0); }
};

class Bench {
public:
    explicit Bench(test::PulseDaemon& pulse) : pulse_(pulse) {}

    // The daemon's CPU per second while nobody records.
    void measure_idle(std::chrono::seconds length) {
        const auto cpu0 = cpu_of(pulse_.pid());
        const auto t0 = Steady::now();
        std::this_thread::sleep_for(length);
        idle_cpu_ += cpu_of(pulse_.pid()) - cpu0;
        idle_wall_ += Steady::now() - t0;
    }

    // Runs `started` processes' measured stretch: their CPU and the daemon's above idle.
    void measure(Tally& tally, const std::vector<pid_t>& pids, std::chrono::seconds length) {
        std::this_thread::sleep_for(settle);
        std::chrono::nanoseconds own0{0};
        for (const pid_t p : pids) own0 += cpu_of(p);
        const auto daemon0 = cpu_of(pulse_.pid());
        const auto t0 = Steady::now();
        std::this_thread::sleep_for(length);
        std::chrono::nanoseconds own1{0};
        for (const pid_t p : pids) own1 += cpu_of(p);
        const auto wall = Steady::now() - t0;
        const auto daemon = cpu_of(pulse_.pid()) - daemon0;
        tally.own += own1 - own0;
        tally.daemon += daemon - std::chrono::duration_cast<std::chrono::nanoseconds>(idle_rate() * wall);
        tally.wall += wall;
    }

    // The client records for `length`; false when it did not start or a track came up short.
    bool client_round(const std::string& program, Tally& tally, std::chrono::seconds length) {
        test::TempHome home;
        auto env = pulse_.env();
        for (const auto& [k, v] : home.env()) env[k] = v;
        env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
        test::Process client(program, {}, env);
        client.write(R"({"id":1,"cmd":"start_recording","args":{"meta":{}}})" "\n");
        std::optional<std::string> id;
        while (auto line = client.read_line()) {
            const auto parsed = nlohmann::json::parse(*line, nullptr, false);
            if (parsed.is_discarded() || !parsed.contains("id")) continue;
            if (parsed.contains("ok")) id = parsed["ok"]["local_id"].get<std::string>();
            else std::fprintf(stderr, "opname niet gestart: %s\n", line->c_str());
            break;
        }
        if (!id) return false;
        const auto began = Steady::now();
        measure(tally, {client.pid()}, length);
        const double recorded = seconds(Steady::now() - began);
        client.kill(SIGKILL);
        client.wait();
        // The tracks are on disk as the writer left them: their length shows what was kept.
        bool whole = true;
        for (const char* file : {"mic.wav", "system.wav"}) {
            std::error_code ec;
            const auto size = fs::file_size(home.data_dir() / "recordings" / *id / file, ec);
            const double held = ec ? 0.0 : static_cast<double>(size - wav_header_bytes) / (2.0 * track_rate);
            if (held < recorded - 2.5) {
                std::printf("  FOUT: %s van %s houdt %.1f s van %.1f s opname\n", file, program.c_str(), held,
                            recorded);
                whole = false;
            }
        }
        return whole;
    }

    // `track_format`: at 16 kHz mono, as the tracks are kept; else at parecord's defaults.
    void parecord_round(Tally& tally, std::chrono::seconds length, bool track_format = false) {
        test::TempDir dir("tolmare-parecord");
        std::vector<std::unique_ptr<test::Process>> recorders;
        for (const char* source : {"mic1", "spk1.monitor"}) {
            std::vector<std::string> args{"-d", source};
            if (track_format) args.insert(args.end(), {"--rate=16000", "--channels=1", "--format=s16le"});
            args.push_back((dir.path() / (std::string(source) + ".wav")).string());
            recorders.push_back(std::make_unique<test::Process>("/usr/bin/parecord", args, pulse_.env()));
        }
        std::vector<pid_t> pids;
        for (const auto& r : recorders) pids.push_back(r->pid());
        measure(tally, pids, length);
        for (auto& r : recorders) {
            r->kill(SIGTERM);
            r->wait();
        }
    }

private:
    double idle_rate() const { return idle_wall_.count() > 0 ? seconds(idle_cpu_) / seconds(idle_wall_) : 0.0; }

    test::PulseDaemon& pulse_;
    std::chrono::nanoseconds idle_cpu_{0};
    Steady::duration idle_wall_{0};
};

// One second of the pipe microphone's signal: a slow ramp, different per channel.
std::vector<std::uint8_t> one_second(std::uint64_t second) {
    std::vector<std::int16_t> s;
    s.reserve(2 * pipe_rate);
    for (std::uint32_t f = 0; f < pipe_rate; ++f) {
        const std::uint64_t n = second * pipe_rate + f;
        s.push_back(static_cast<std::int16_t>(static_cast<int>(n * 7 % 20000) - 10000));
        s.push_back(static_cast<std::int16_t>(static_cast<int>(n * 3 % 16000) - 8000));
    }
    return test::s16le_bytes(s);
}

// The delay of a pipe microphone's samples to their blocks, in ms, sorted; empty when it failed.
std::vector<double> microphone_delays(test::PulseDaemon& pulse, long length) {
    auto mic = pulse.add_pipe_source("pipe1", "Pijpmicrofoon", {"s16le", pipe_rate, 2});
    if (!mic) return {};
    auto backend = platform::make_sound_server_backend(pulse.server());
    TrackSpec spec = make_track_spec("mic", "mic.wav", false, true, std::string("Pijpmicrofoon"), backend);
    auto [tx, rx] = make_channel<TimedBlock>();
    auto stream_error = std::make_shared<std::atomic<bool>>(false);
    auto handle = spec.opener.open(std::move(tx), stream_error);
    if (!handle) {
        std::fprintf(stderr, "pijpmicrofoon niet geopend: %s\n", handle.error().full().c_str());
        return {};
    }
    std::vector<double> delays;
    std::uint64_t samples = 0, fed = 0;
    const auto take = [&](const TimedBlock& b) {
        samples += b.samples.size();
        // Track sample k lies at input frame 3k (48 kHz to 16 kHz).
        const std::size_t offset = static_cast<std::size_t>(3 * (samples - 1)) * pipe_frame_bytes;
        if (const auto written = mic->written_at(offset))
            delays.push_back(std::chrono::duration<double, std::milli>(Steady::now() - *written).count());
    };
    const auto total = static_cast<std::uint64_t>(length);
    while (fed < total || mic->waiting_bytes() > 0) {
        if (fed < total && mic->waiting_bytes() < pipe_rate * pipe_frame_bytes) mic->feed(one_second(fed++));
        auto r = rx.recv_for(20ms);
        if (r.value) take(*r.value);
        while (auto more = rx.try_recv()) take(*more);
        if (stream_error->load()) return {};
    }
    const auto end = Steady::now() + 5s;
    while (samples < total * track_rate && Steady::now() < end)
        if (auto r = rx.recv_for(20ms); r.value) take(*r.value);
    std::sort(delays.begin(), delays.end());
    return delays;
}

}  // namespace

int main(int argc, char** argv) {
    std::string client = TOLMARE_INVOKE_PATH;
    std::optional<std::string> before;
    std::vector<long> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--client") == 0 && i + 1 < argc)
            client = argv[++i];
        else if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc)
            before = argv[++i];
        else
            numbers.push_back(std::strtol(argv[i], nullptr, 10));
    }
    const long total = numbers.size() > 0 ? numbers[0] : 600;
    const long rounds = numbers.size() > 1 ? numbers[1] : 5;
    if (total <= 0 || rounds <= 0 || total / rounds < 5) {
        std::fprintf(stderr, "gebruik: %s [seconden per deelnemer] [rondes] [--client PAD]\n", argv[0]);
        return 2;
    }
    const auto length = std::chrono::seconds(total / rounds);
    const auto idle_length = std::chrono::seconds(std::max<long>(10, total / rounds / 4));

    test::PulseDaemon pulse;
    if (!pulse.ready()) {
        std::fprintf(stderr, "PulseAudio-daemon niet gestart:\n%s", pulse.log().c_str());
        return 1;
    }
    if (!pulse.load_module("module-sine-source",
                           {"source_name=mic1", "rate=48000", "frequency=440",
                            "source_properties=device.description=Microfoon"}) ||
        !pulse.add_null_sink("spk1", "Luidspreker 1", {"s16le", 48000, 2}) ||
        !pulse.pactl({"set-default-source", "mic1"}) || !pulse.pactl({"set-default-sink", "spk1"})) {
        std::fprintf(stderr, "apparaten niet aangemaakt:\n%s", pulse.log().c_str());
        return 1;
    }

    std::printf("opname van sinusmicrofoon en een afspeelapparaat, %ld s per deelnemer in %ld rondes\n", total, rounds);
    std::printf("client: %s\nbelasting vooraf: %s\n", client.c_str(), load_average().c_str());
    std::fflush(stdout);
    if (before) std::printf("ter vergelijking: %s\n", before->c_str());
    Bench bench(pulse);
    Tally ours, parecord, parecord16, mixer, earlier, earlier_mixer;
    bool whole = true;
    for (long r = 0; r < rounds; ++r) {
        bench.measure_idle(idle_length);
        whole = bench.client_round(client, ours, length) && whole;
        if (before) (void)bench.client_round(*before, earlier, length);
        bench.parecord_round(parecord, length);
        bench.parecord_round(parecord16, length, true);
        const auto second = pulse.add_null_sink("spk2", "Luidspreker 2", {"float32le", 44100, 6});
        if (!second) {
            std::fprintf(stderr, "tweede afspeelapparaat niet aangemaakt:\n%s", pulse.log().c_str());
            return 1;
        }
        whole = bench.client_round(client, mixer, length) && whole;
        if (before) (void)bench.client_round(*before, earlier_mixer, length);
        pulse.unload_module(*second);
        std::printf("ronde %ld van %ld klaar (belasting %s)\n", r + 1, rounds, load_average().c_str());
        std::fflush(stdout);
    }

    const auto delays = microphone_delays(pulse, 60);
    const auto at = [&](double q) {
        return delays.empty() ? 0.0 : delays[std::min(delays.size() - 1, static_cast<std::size_t>(q * delays.size()))];
    };
    const double ratio = ours.per_hour() / std::max(parecord.per_hour(), 1e-9);
    const double ratio16 = ours.per_hour() / std::max(parecord16.per_hour(), 1e-9);
    const auto row = [](const char* name, const Tally& t) {
        std::printf("  %-9s %7.2f CPU s per uur  (eigen processen %.2f, daemon boven nullast %.2f)\n", name,
                    t.per_hour(), t.own_per_hour(), t.daemon_per_hour());
    };
    std::printf("kosten per uur opname:\n");
    row("Tolmare", ours);
    row("parecord", parecord);
    row("parec16k", parecord16);
    row("menger", mixer);
    if (before) {
        row("eerder", earlier);
        row("eerder+m", earlier_mixer);
    }
    std::printf("Tolmare / parecord: %.2f (doel <= %.1f); Tolmare / parecord 16 kHz mono: %.2f (doel <= %.1f); "
                "Tolmare %.2f s/uur (doel <= %.0f); menger %.2f s/uur (doel <= %.0f)\n",
                ratio, ratio_target, ratio16, ratio_target, ours.per_hour(), cost_target, mixer.per_hour(),
                mixer_target);
    std::printf("vertraging microfoon (pijpbron, 10 ms-pakketten): mediaan %.1f ms, p99 %.1f ms, max %.1f ms "
                "(doel p99 < %.0f ms; %zu blokken)\n",
                at(0.5), at(0.99), delays.empty() ? 0.0 : delays.back(), delay_target, delays.size());
    std::printf("belasting achteraf: %s\n", load_average().c_str());

    bool ok = whole;
    const auto miss = [&](bool missed, const char* what) {
        if (!missed) return;
        std::printf("DOEL GEMIST: %s\n", what);
        ok = false;
    };
    miss(ratio > ratio_target, "Tolmare tegenover parecord");
    miss(ratio16 > ratio_target, "Tolmare tegenover parecord op 16 kHz mono");
    miss(ours.per_hour() > cost_target, "CPU per uur");
    miss(mixer.per_hour() > mixer_target, "CPU per uur met de menger");
    miss(delays.empty() || at(0.99) >= delay_target, "vertraging microfoon");
    return ok ? 0 : 1;
}
