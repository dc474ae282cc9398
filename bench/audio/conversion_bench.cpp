// Workload: one hour of 48 kHz stereo 32-bit float audio, in 10 ms packets, through the capture
// conversion (mono mix, linear resampling to 16 kHz, 16-bit) of two loopback streams and the
// loopback mixer, as a system-sound track with two playback devices runs it. The mixer's clock
// is simulated, so the hour takes only the CPU time it costs. Next to it, in the same run, sox
// converts the same two streams, each to 16 kHz mono 16-bit without dither, with its quickest
// resampler ("rate -q"). What differs, said plainly: sox's quickest resampler still filters
// (ours interpolates linearly without a filter, as the track format asks), and sox does not
// mix the two results, which ours does.
//
// Figure to beat: under 2 CPU seconds per hour of audio, and less than sox needs.
//
// Usage: tolmare_audio_bench [seconds of audio, default 3600]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture_callbacks.h"
#include "audio/mixer.h"

extern char** environ;

namespace {

using namespace tolmare::audio;

constexpr std::uint32_t device_rate = 48000;
constexpr std::size_t packet_frames = 480;  // 10 ms, as a capture stream delivers them

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One second of stereo signal, repeated: two tones and a little noise, below full scale.
std::vector<float> one_second() {
    std::vector<float> s(2 * device_rate);
    std::uint32_t noise = 12345;
    for (std::size_t f = 0; f < device_rate; ++f) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(f) / device_rate;
        const float n = static_cast<float>(static_cast<int>(noise >> 16) - 32768) / 32768.0f * 0.01f;
        s[2 * f] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t)) + n;
        s[2 * f + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 1000 * t)) - n;
    }
    return s;
}

// Each sleep of the mixer (a tick) lets the two streams deliver the time it slept and takes what
// the mixer emitted, as the track writer would.
class SimulatedRun final : public Clock {
public:
    SimulatedRun(const std::vector<float>& signal, std::size_t total_frames, Receiver<TimedBlock> from_mixer,
                 Sender<TaggedBlock> to_mixer, std::shared_ptr<std::atomic<bool>> stop)
        : signal_(signal), total_frames_(total_frames), from_mixer_(std::move(from_mixer)), stop_(std::move(stop)) {
        for (std::uint64_t i = 0; i < 2; ++i)
            streams_.push_back(TaggedCapture{to_mixer, i, SampleFormat::f32, 2, 2,
                                             ResamplerState{resample_step(device_rate), 0.0, 0.0f}, this});
    }

    RecInstant monotonic_now() override { return RecInstant(now_); }
    OrdinaryInstant ordinary_now() override { return OrdinaryInstant(now_); }
    std::int64_t wall_ms() override { return 0; }
    void sleep_for(std::chrono::nanoseconds d) override {
        now_ += d;
        take_output();
        const std::size_t frames = static_cast<std::size_t>(d.count() / 1'000'000) * (device_rate / 1000);
        for (std::size_t done = 0; done < frames && fed_ < total_frames_; done += packet_frames) {
            const std::size_t at = fed_ % device_rate;
            const auto* bytes = reinterpret_cast<const std::byte*>(signal_.data() + 2 * at);
            for (auto& s : streams_) capture_data_callback(s, {bytes, packet_frames * 2 * sizeof(float)});
            fed_ += packet_frames;
        }
        if (fed_ >= total_frames_) stop_->store(true);
    }

    void take_output() {
        while (auto b = from_mixer_.try_recv()) {
            samples_out_ += b->samples.size();
            for (auto s : b->samples) checksum_ = checksum_ * 31 + static_cast<std::uint16_t>(s);
        }
    }
    std::size_t samples_out() const { return samples_out_; }
    std::uint64_t checksum() const { return checksum_; }

private:
    const std::vector<float>& signal_;
    std::size_t total_frames_;
    Receiver<TimedBlock> from_mixer_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::vector<TaggedCapture> streams_;
    std::chrono::nanoseconds now_{0};
    std::size_t fed_ = 0;
    std::size_t samples_out_ = 0;
    std::uint64_t checksum_ = 0;
};

double run_ours(const std::vector<float>& signal, std::size_t seconds) {
    auto [to_mixer, mixer_in] = make_channel<TaggedBlock>();
    auto [mixer_out, from_mixer] = make_channel<TimedBlock>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    SimulatedRun run(signal, seconds * device_rate, std::move(from_mixer), to_mixer, stop);
    to_mixer.reset();

    const double start = cpu_seconds();
    audio_mixer_loop(MixerInputs{std::move(mixer_in), std::move(mixer_out), stop, 2, track_rate, default_mixer_lag, &run},
                     run);
    run.take_output();
    const double used = cpu_seconds() - start;
    std::printf("  ours: %zu track samples out (checksum %016llx)\n", run.samples_out(),
                static_cast<unsigned long long>(run.checksum()));
    return used;
}

// CPU seconds sox used for one stream, or nullopt when it could not run.
std::optional<double> run_sox(const std::vector<float>& signal, std::size_t seconds) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> args = {"sox", "-q", "-D", "-t", "raw", "-e", "floating-point", "-b", "32",
                                     "-r", "48000", "-c", "2", "-", "-t", "raw", "-e", "signed-integer",
                                     "-b", "16", "-c", "1", "/dev/null", "rate", "-q", "16000"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "sox", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        std::fprintf(stderr, "sox starten: %s\n", std::strerror(rc));
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const char*>(signal.data());
    const std::size_t second_bytes = signal.size() * sizeof(float);
    bool writing = true;
    for (std::size_t s = 0; s < seconds && writing; ++s) {
        for (std::size_t done = 0; done < second_bytes;) {
            const ssize_t n = write(fds[1], bytes + done, second_bytes - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writing = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    close(fds[1]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !writing) {
        std::fprintf(stderr, "sox ended with an error\n");
        return std::nullopt;
    }
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t seconds = 3600;
    if (argc > 1) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(argv[1], &end, 10);
        if (!end || *end || v == 0) {
            std::fprintf(stderr, "usage: %s [seconds of audio, default 3600]\n", argv[0]);
            return 2;
        }
        seconds = v;
    }
    const double hours = static_cast<double>(seconds) / 3600.0;
    const auto signal = one_second();
    std::printf("%zu s of 48 kHz stereo float, two loopback streams and the mixer:\n", seconds);

    const double ours = run_ours(signal, seconds);
    std::printf("  ours: %.3f CPU s, %.3f CPU s per hour of audio\n", ours, ours / hours);

    // The same two streams, one sox run each.
    std::optional<double> sox;
    if (const auto first = run_sox(signal, seconds))
        if (const auto second = run_sox(signal, seconds)) sox = *first + *second;
    if (sox)
        std::printf("  sox:  %.3f CPU s, %.3f CPU s per hour of audio (two streams, rate -q, not mixed)\n", *sox,
                    *sox / hours);
    else
        std::printf("  sox:  not measured (is the Debian package sox installed?)\n");

    const bool under_target = ours / hours < 2.0;
    const bool faster = sox && ours < *sox;
    std::printf("target: under 2 CPU s per hour: %s; faster than sox: %s\n", under_target ? "yes" : "NO",
                sox ? (faster ? "yes" : "NO") : "unknown");
    return under_target && faster ? 0 : 1;
}
