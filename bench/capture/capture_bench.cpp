// Workload: real-time capture of a recording's three sources on a private PulseAudio daemon
// that this benchmark starts itself: a 48 kHz stereo 16-bit microphone (a pipe source fed at
// the device's pace) as the microphone track, and two null sinks (48 kHz stereo 16-bit and
// 44.1 kHz 5.1 float) through the loopback mixer as the system-sound track, for ten minutes.
// The blocks are received as the track writer receives them.
//
// Figures to beat: under 2 CPU seconds per hour of audio for the three sources together (the
// capture streams, the conversion, the mixer and the receiving, all in this process; the
// feeding of the pipe is left out); and under 50 ms at the 99th percentile from a sample
// written into the pipe to its block arriving in the microphone track's channel.
//
// Usage: tolmare_capture_bench [seconds of audio, default 600]

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/track_spec.h"
#include "support/pulse_daemon.h"

namespace {

using namespace std::chrono_literals;
using namespace tolmare;
using namespace tolmare::audio;
using Steady = std::chrono::steady_clock;

constexpr double cpu_target = 2.0;    // seconds per audio hour
constexpr double delay_target = 50.0;  // ms, 99th percentile
constexpr std::uint32_t mic_rate = 48000;
constexpr std::size_t mic_frame_bytes = 4;  // stereo 16-bit

std::chrono::nanoseconds process_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// CPU time per thread name, from the scheduler's own count (the clock of a thread id).
std::map<std::string, std::chrono::nanoseconds> cpu_by_thread() {
    std::map<std::string, std::chrono::nanoseconds> out;
    DIR* d = opendir("/proc/self/task");
    if (!d) return out;
    while (const dirent* e = readdir(d)) {
        const long tid = std::strtol(e->d_name, nullptr, 10);
        if (tid <= 0) continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        const auto clock = static_cast<clockid_t>((~static_cast<unsigned long>(tid) << 3) | 6);  // CPUCLOCK_SCHED
        timespec ts{};
        if (clock_gettime(clock, &ts) == 0)
            out[name] += std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
    closedir(d);
    return out;
}

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One second of the microphone's signal: two slow ramps, different per channel.
std::vector<std::uint8_t> one_second(std::uint64_t second) {
    std::vector<std::int16_t> s;
    s.reserve(2 * mic_rate);
    for (std::uint32_t f = 0; f < mic_rate; ++f) {
        const std::uint64_t n = second * mic_rate + f;
        s.push_back(static_cast<std::int16_t>(static_cast<int>(n * 7 % 20000) - 10000));
        s.push_back(static_cast<std::int16_t>(static_cast<int>(n * 3 % 16000) - 8000));
    }
    return test::s16le_bytes(s);
}

struct Track {
    explicit Track(TrackSpec s) : spec(std::move(s)) {}

    TrackSpec spec;
    Receiver<Block> blocks;
    std::shared_ptr<std::atomic<bool>> stream_error = std::make_shared<std::atomic<bool>>(false);
    std::optional<CaptureHandle> handle;
    std::uint64_t samples = 0;

    bool open() {
        auto [tx, rx] = make_channel<Block>();
        blocks = std::move(rx);
        auto h = spec.opener.open(std::move(tx), stream_error);
        if (!h) {
            std::fprintf(stderr, "spoor %s niet geopend: %s\n", spec.name.c_str(), h.error().full().c_str());
            return false;
        }
        handle.emplace(std::move(*h));
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 600;
    if (seconds <= 0) {
        std::fprintf(stderr, "gebruik: %s [seconden audio]\n", argv[0]);
        return 2;
    }

    test::PulseDaemon pulse;
    if (!pulse.ready()) {
        std::fprintf(stderr, "PulseAudio-daemon niet gestart:\n%s", pulse.log().c_str());
        return 1;
    }
    auto mic = pulse.add_pipe_source("mic1", "Microfoon", {"s16le", mic_rate, 2});
    if (!mic || !pulse.add_null_sink("spk1", "Luidspreker 1", {"s16le", 48000, 2}) ||
        !pulse.add_null_sink("spk2", "Luidspreker 2", {"float32le", 44100, 6}) ||
        !pulse.pactl({"set-default-source", "mic1"}) || !pulse.pactl({"set-default-sink", "spk1"})) {
        std::fprintf(stderr, "apparaten niet aangemaakt:\n%s", pulse.log().c_str());
        return 1;
    }

    auto backend = platform::make_sound_server_backend(pulse.server());
    Track mic_track(make_track_spec("mic", "mic.wav", false, true, std::nullopt, backend));
    Track system_track(make_track_spec("system", "system.wav", true, false, std::nullopt, backend));
    if (!mic_track.open() || !system_track.open()) return 1;
    if (!system_track.handle->has_mixer()) {
        std::fprintf(stderr, "geen menger voor twee afspeelapparaten\n");
        return 1;
    }

    std::printf("%ld s real-time capture: microfoon 48 kHz stereo, twee afspeelapparaten via de menger\n", seconds);
    std::fflush(stdout);
    const auto threads_start = cpu_by_thread();
    const auto cpu_start = process_cpu();
    const auto feeder_start = mic->feeder_cpu();
    const auto start = Steady::now();
    std::uint64_t fed_seconds = 0;
    std::vector<double> delays;
    delays.reserve(static_cast<std::size_t>(seconds) * 120);

    const auto take = [&](Track& t, const Block& b) {
        t.samples += b.size();
        if (&t != &mic_track || b.empty()) return;
        // Track sample k lies at input frame 3k (48 kHz to 16 kHz).
        const std::size_t offset = static_cast<std::size_t>(3 * (t.samples - 1)) * mic_frame_bytes;
        if (const auto written = mic->written_at(offset)) delays.push_back(ms(Steady::now() - *written));
    };
    const auto drain = [&](Track& t) {
        while (auto b = t.blocks.try_recv()) take(t, *b);
    };
    const auto wait_for_mic = [&] {
        auto r = mic_track.blocks.recv_for(20ms);
        if (r.value) take(mic_track, *r.value);
        drain(mic_track);
        drain(system_track);
    };
    const auto total = static_cast<std::uint64_t>(seconds);
    while (fed_seconds < total || mic->waiting_bytes() > 0) {
        if (fed_seconds < total && mic->waiting_bytes() < mic_rate * mic_frame_bytes)
            mic->feed(one_second(fed_seconds++));
        wait_for_mic();
        if (mic_track.stream_error->load() || system_track.stream_error->load()) {
            std::fprintf(stderr, "een audiostream meldde een fout\n");
            return 1;
        }
    }
    // The last packets reach the track shortly after the pipe took them.
    const std::uint64_t expected = total * 16000;
    const auto drain_end = Steady::now() + 5s;
    while (mic_track.samples < expected && Steady::now() < drain_end) wait_for_mic();
    const auto elapsed = Steady::now() - start;
    const auto cpu = (process_cpu() - cpu_start) - (mic->feeder_cpu() - feeder_start);
    auto threads = cpu_by_thread();
    for (const auto& [name, t] : threads_start) threads[name] -= t;
    mic_track.handle.reset();
    system_track.handle.reset();

    const double audio_hours = static_cast<double>(seconds) / 3600.0;
    const double cpu_per_hour = std::chrono::duration<double>(cpu).count() / audio_hours;
    std::sort(delays.begin(), delays.end());
    const auto at = [&](double q) {
        return delays.empty() ? 0.0 : delays[std::min(delays.size() - 1, static_cast<std::size_t>(q * delays.size()))];
    };
    std::printf("duur:                %.1f s\n", std::chrono::duration<double>(elapsed).count());
    std::printf("CPU per audio-uur:   %.3f s (doel < %.1f s; drie bronnen samen)\n", cpu_per_hour, cpu_target);
    const auto per_hour = [&](const char* name) {
        const auto it = threads.find(name);
        return it == threads.end() ? 0.0 : std::chrono::duration<double>(it->second).count() / audio_hours;
    };
    std::printf("  waarvan geluidsstreams %.3f s, menger %.3f s, ontvangst %.3f s\n", per_hour("threaded-ml"),
                per_hour("tolmare-audio-m"), per_hour("tolmare_capture"));
    std::printf("vertraging microfoon: mediaan %.1f ms, p99 %.1f ms, max %.1f ms (doel p99 < %.0f ms; %zu blokken)\n",
                at(0.5), at(0.99), delays.empty() ? 0.0 : delays.back(), delay_target, delays.size());
    std::printf("microfoonspoor:      %llu van %llu samples\n", static_cast<unsigned long long>(mic_track.samples),
                static_cast<unsigned long long>(expected));
    std::printf("systeemspoor:        %llu samples\n", static_cast<unsigned long long>(system_track.samples));

    bool ok = true;
    if (cpu_per_hour >= cpu_target) {
        std::printf("DOEL GEMIST: CPU per audio-uur\n");
        ok = false;
    }
    if (delays.empty() || at(0.99) >= delay_target) {
        std::printf("DOEL GEMIST: vertraging\n");
        ok = false;
    }
    if (mic_track.samples != expected) {
        std::printf("FOUT: het microfoonspoor kreeg niet precies wat de bron leverde\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
