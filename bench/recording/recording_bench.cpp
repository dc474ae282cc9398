// Workload 1: a three-hour recording of two tracks (microphone and computer sound) from the
// tests' fake capture layer, started and stopped through the recording commands. Each track
// thread runs on its own test time: every wait for a block gets the next 10 ms block at once
// and moves that thread's time on by 10 ms, so both tracks write three hours as fast as they
// can. Once both hold three hours the recording is stopped: the tracks are joined, the manifest
// written and both tracks encrypted into the vault. Beside it, what the disk allows for the
// same bytes: two files of the same size copied and each forced to disk with fsync (the stop
// must have both encrypted tracks on disk before it deletes the plain ones), and for reference
// the age tool encrypting them (which leaves its output in the page cache).
// Workload 2: twenty starts (each followed by its stop) against a private PulseAudio daemon
// with a fed pipe microphone and two null sinks, so the system track runs through the mixer.
//
// Figures to beat: peak resident memory under 64 MiB above the size before the recording; the
// stop within 1.1 times the copy with fsync; the median time until a start answers under 1 s.
//
// Usage: tolmare_recording_bench [--seconds N (default 10800)] [--dir DIR] [--starts N (default 20)]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/app/runtime.h"
#include "lib/commands/recording_commands.h"
#include "platform/capture.h"
#include "recorder/track_writer.h"
#include "support/fake_audio_backend.h"
#include "support/fake_notifier.h"
#include "support/pulse_daemon.h"
#include "vault/age/age.h"
#include "vault/vault_identity.h"

namespace {

using namespace std::chrono_literals;
using namespace tolmare;
using bench::die;
namespace fs = std::filesystem;

constexpr double memory_target = 64.0;  // MiB above the idle size
constexpr double stop_target = 1.1;     // of the copy with fsync
constexpr double start_target = 1.0;    // seconds, median

// Every thread has a time of its own, moved on only by its own blocks and sleeps.
struct ThreadClock : audio::Clock {
    static inline thread_local std::chrono::nanoseconds now{0};
    audio::RecInstant monotonic_now() override { return audio::RecInstant(now); }
    audio::OrdinaryInstant ordinary_now() override { return audio::OrdinaryInstant(now); }
    std::int64_t wall_ms() override { return 1712345678901 + now / 1ms; }
    void sleep_for(std::chrono::nanoseconds d) override { now += d; }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Client {
    lib::Runtime runtime{1, 1};
    test::FakeNotifier notifier;
    lib::App app{runtime, notifier, [](std::string_view, const nlohmann::json&) {}};

    explicit Client(const fs::path& data) {
        auto state = std::make_unique<lib::AppState>();
        state->data_dir = data;
        app.manage(std::move(state));
    }
};

bool three_hours(Client& client, const fs::path& data, long seconds, const std::string& recipient,
                 const fs::path& work) {
    auto audio = std::make_shared<test::FakeAudioBackend>();
    audio->add_microphone("mic1", "Microfoon", {platform::SampleFormat::i16, 1, 16000});
    audio->set_default(platform::Flow::capture, "mic1");
    audio->add_speaker("spk1", "Luidspreker", {platform::SampleFormat::i16, 1, 16000});
    audio->set_default(platform::Flow::render, "spk1");

    ThreadClock track_clock;
    const auto end = std::chrono::seconds(seconds);
    std::atomic<int> finished{0};
    const audio::Block packet(160, 1000);
    lib::RecorderEnv env;
    env.backend = audio;
    env.track.clock = &track_clock;
    env.track.wait_for_block = [&](audio::Receiver<audio::TimedBlock>&, std::chrono::nanoseconds, audio::Doorbell&,
                                   std::uint32_t) {
        static thread_local bool counted = false;
        if (ThreadClock::now >= end) {
            // The track holds its hours; it waits for the stop without time passing.
            if (!counted) finished += 1;
            counted = true;
            std::this_thread::sleep_for(1ms);
            return audio::Receiver<audio::TimedBlock>::Received{};
        }
        ThreadClock::now += 10ms;
        return audio::Receiver<audio::TimedBlock>::Received{audio::TimedBlock{packet, track_clock.monotonic_now()},
                                                            false};
    };

    std::printf("opname van %ld s met twee sporen uit de nep-opnamelaag, testklok per spoor\n", seconds);
    const double idle = static_cast<double>(bench::status_kb("VmRSS")) / 1024.0;
    const auto began = std::chrono::steady_clock::now();
    auto started = lib::start_recording_command(client.app, audio::RecordingMeta{}, std::nullopt, env);
    if (!started) die("start: " + started.error().full());
    if ((*started)["capture_system"] != true) die("geen systeemspoor");
    while (finished.load() < 2) std::this_thread::sleep_for(10ms);
    std::printf("opnemen:            %.2f s\n", seconds_since(began));

    const auto stop_began = std::chrono::steady_clock::now();
    auto stopped = lib::stop_recording_command(client.app, env);
    const double stop = seconds_since(stop_began);
    if (!stopped) die("stop: " + stopped.error().full());
    const double peak = static_cast<double>(bench::status_kb("VmHWM")) / 1024.0;
    const std::string id = (*stopped)["local_id"];
    const std::uint64_t track_bytes = 44 + static_cast<std::uint64_t>(seconds) * 32000;
    for (const char* t : {"mic.wav.age", "system.wav.age"})
        if (!fs::exists(data / "vault" / id / t)) die(std::string(t) + " ontbreekt in de vault");

    // The disk and the tool on two plain files of the tracks' size.
    for (const char* t : {"mic.wav", "system.wav"})
        if (!bench::write_source(work / t, track_bytes)) die("bron schrijven");
    ::sync();
    const auto copy_began = std::chrono::steady_clock::now();
    for (const char* t : {"mic.wav", "system.wav"}) bench::copy_to_disk(work / t, work / (std::string(t) + ".kopie"));
    const double copy = seconds_since(copy_began);
    ::sync();
    const auto tool_began = std::chrono::steady_clock::now();
    for (const char* t : {"mic.wav", "system.wav"})
        if (bench::run_tool({"/usr/bin/age", "-r", recipient, "-o", (work / (std::string(t) + ".age")).string(),
                             (work / t).string()}) != 0)
            die("age -r");
    const double tool = seconds_since(tool_began);
    std::error_code ec;
    for (const char* t : {"mic.wav", "system.wav"}) {
        fs::remove(work / t, ec);
        fs::remove(work / (std::string(t) + ".kopie"), ec);
        fs::remove(work / (std::string(t) + ".age"), ec);
    }
    fs::remove_all(data / "vault", ec);

    std::printf("stop_recording:     %.2f s; kopie met fsync van dezelfde bytes %.2f s: %.2f (doel <= %.1f)\n", stop,
                copy, stop / copy, stop_target);
    std::printf("                    age op dezelfde twee sporen (in de paginacache) %.2f s: %.2f\n", tool, stop / tool);
    std::printf("belasting:          %.1f aan het eind\n", bench::load_average());
    std::printf("geheugen:           %.1f MiB rust, piek %.1f MiB, +%.1f MiB (doel < %.0f MiB)\n", idle, peak,
                peak - idle, memory_target);
    bool ok = true;
    if (peak - idle >= memory_target) {
        std::printf("DOEL GEMIST: geheugen\n");
        ok = false;
    }
    if (stop > stop_target * copy) {
        std::printf("DOEL GEMIST: stop tegenover de kopie met fsync\n");
        ok = false;
    }
    return ok;
}

bool starts(Client& client, int count) {
    test::PulseDaemon pulse;
    if (!pulse.ready()) die("geluidsserver starten: " + pulse.log());
    auto mic = pulse.add_pipe_source("mic1", "Microfoon", {"s16le", 48000, 1});
    if (!mic || !pulse.add_null_sink("spk1", "Luidspreker 1", {"s16le", 48000, 2}) ||
        !pulse.add_null_sink("spk2", "Luidspreker 2", {"s16le", 48000, 2}) ||
        !pulse.pactl({"set-default-source", "mic1"}) || !pulse.pactl({"set-default-sink", "spk1"}))
        die("apparaten maken: " + pulse.log());
    mic->feed(test::s16le_bytes(std::vector<std::int16_t>(static_cast<std::size_t>(48000) * 3 * count + 480000, 700)));

    lib::RecorderEnv env;
    env.backend = platform::make_sound_server_backend(pulse.server());
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto began = std::chrono::steady_clock::now();
        auto started = lib::start_recording_command(client.app, audio::RecordingMeta{}, std::nullopt, env);
        times.push_back(seconds_since(began));
        if (!started) die("start " + std::to_string(i + 1) + ": " + started.error().full());
        if ((*started)["capture_system"] != true) die("geen systeemspoor bij start " + std::to_string(i + 1));
        auto stopped = lib::stop_recording_command(client.app, env);
        if (!stopped) die("stop " + std::to_string(i + 1) + ": " + stopped.error().full());
    }
    std::sort(times.begin(), times.end());
    const double median = (times[(times.size() - 1) / 2] + times[times.size() / 2]) / 2;
    std::printf("%d starts met microfoon en twee luidsprekers: mediaan %.3f s, snelste %.3f s, traagste %.3f s "
                "(doel mediaan < %.1f s)\n",
                count, median, times.front(), times.back(), start_target);
    if (median >= start_target) {
        std::printf("DOEL GEMIST: start\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // every figure shows even when a later step hangs
    long seconds = 3 * 3600;
    int count = 20;
    fs::path dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--seconds") seconds = std::max(1L, std::strtol(argv[i + 1], nullptr, 10));
        else if (opt == "--dir") dir = argv[i + 1];
        else if (opt == "--starts") count = std::max(1, std::atoi(argv[i + 1]));
        else die("onbekende optie " + opt);
    }
    fs::path work;
    {
        // A fresh folder of our own inside the given one; only that is removed at the end.
        std::string templ = ((dir.empty() ? fs::temp_directory_path() : dir) / "tolmare-recording-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) die("werkmap maken");
        work = templ;
    }
    bench::failure_cleanup_dir = work;
    // The identity's creation lock lives in the data folder; keep it inside the work folder.
    ::setenv("XDG_DATA_HOME", work.c_str(), 1);
    const fs::path data = work / "nl.dravoli.tolmare";
    fs::create_directories(data);
    platform::install_secret_store(std::make_shared<bench::MemoryStore>());
    const auto identity = bench::must(vault::load_or_create_vault_identity(true), "identiteit");
    const auto recipient = bench::must(identity.recipient(), "ontvanger");

    // As in the client, the application outlives every thread a recording leaves running.
    Client& client = *new Client(data);
    bool ok = three_hours(client, data, seconds, vault::age::recipient_text(recipient), work);
    ok = starts(client, count) && ok;
    std::error_code ec;
    fs::remove_all(work, ec);
    std::printf("oordeel:            %s\n", ok ? "alle doelen gehaald" : "een doel gemist");
    return ok ? 0 : 1;
}
