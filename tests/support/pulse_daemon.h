#pragma once
// A private PulseAudio daemon for tests that use real sound devices, and the devices a test
// gives it. It runs in a temporary folder of its own (its HOME and runtime folder), listens
// only on its own socket and leaves the user's sound server alone; it is stopped by its pid
// when the fixture ends, and dies with the test process if that dies first. It starts without
// any device: the test loads what it needs.
//
//   PulseDaemon pulse;                                  // ASSERT_TRUE(pulse.ready()) << pulse.log();
//   auto backend = platform::make_sound_server_backend(pulse.server());
//   pulse.add_null_sink("spk1", "Luidspreker 1", {"s16le", 48000, 2});
//   auto mic = pulse.add_pipe_source("mic1", "Microfoon (USB)", {"s16le", 48000, 2});
//   pulse.pactl({"set-default-source", "mic1"});
//   ... open a stream on it ...
//   mic->feed(bytes);                                   // paced as a device delivers
//   ASSERT_TRUE(mic->wait_fed(30s));
//
// Child processes (pactl, pacat, tolmare-invoke, the client) reach it through env(), which
// sets PULSE_SERVER; the test process's own environment is not changed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "support/process.h"

namespace tolmare::test {

namespace fs = std::filesystem;

// A device format in the server's words: "s16le", "s32le", "float32le", "u8", ...
struct PulseFormat {
    std::string sample_format = "s16le";
    std::uint32_t rate = 48000;
    std::uint16_t channels = 2;

    std::size_t frame_bytes() const;
};

class PipeSource;

class PulseDaemon {
public:
    PulseDaemon();
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // Whether the daemon came up (its start-up is complete and its socket answers).
    bool ready() const { return ready_; }
    // "unix:<socket>": for make_sound_server_backend and PULSE_SERVER.
    const std::string& server() const { return server_; }
    // PULSE_SERVER for a child process (display and session bus unset, so nothing else is found).
    std::map<std::string, std::optional<std::string>> env() const;
    pid_t pid() const;
    const fs::path& dir() const { return dir_; }
    // Whether the daemon ended on its own (crashed) while the fixture still held it; such a
    // test also fails when the fixture ends. log() then says so first.
    bool died() const;
    // The daemon's recent log lines, for a failure message.
    std::string log() const;

    // pactl on this daemon: its output lines, or none when it failed.
    std::optional<std::vector<std::string>> pactl(const std::vector<std::string>& args);
    // Loads a module with its arguments; its index, none when loading failed.
    std::optional<std::uint32_t> load_module(const std::string& name, const std::vector<std::string>& args);
    bool unload_module(std::uint32_t index);

    // A sink that plays into nothing; its monitor delivers what is played (zeros when idle).
    std::optional<std::uint32_t> add_null_sink(const std::string& name, const std::string& description,
                                               const PulseFormat& format);
    // A source whose samples the test writes; none when loading failed.
    std::unique_ptr<PipeSource> add_pipe_source(const std::string& name, const std::string& description,
                                                const PulseFormat& format);

    // SIGSTOP: the daemon stops answering, its socket stays. thaw() sends SIGCONT.
    void freeze();
    void thaw();

private:
    void read_log();

    fs::path dir_;
    std::string server_;
    std::unique_ptr<Process> daemon_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> log_;
    bool started_ = false;  // the daemon said its start-up is complete, or ended
    bool ready_ = false;
    bool frozen_ = false;
    bool stopping_ = false;  // the fixture is ending it
    bool died_ = false;      // it ended before the fixture ended it
};

// A source fed through a FIFO. The server passes on what it reads at once, without a clock of
// its own, so feed() keeps the pace of a real device: 10 ms of frames every 10 ms, on a thread
// of its own (a burst would overflow the 200 ms that a record stream keeps).
class PipeSource {
public:
    PipeSource(std::uint32_t module, fs::path fifo, PulseFormat format);
    ~PipeSource();
    PipeSource(const PipeSource&) = delete;
    PipeSource& operator=(const PipeSource&) = delete;

    std::uint32_t module() const { return module_; }
    const PulseFormat& format() const { return format_; }

    // Starts writing `bytes` (whole frames in the source's format) after what is still being
    // fed; returns at once.
    void feed(std::vector<std::uint8_t> bytes);
    // Waits until all that was fed is written; false after `timeout`.
    bool wait_fed(std::chrono::milliseconds timeout);
    // Bytes fed and not yet written.
    std::size_t waiting_bytes() const;
    // The time at which the frame of byte `offset` (counted over everything fed) was written;
    // none while it is not written yet.
    std::optional<std::chrono::steady_clock::time_point> written_at(std::size_t offset) const;
    // CPU time the feeding has taken so far, to leave it out of a measurement.
    std::chrono::nanoseconds feeder_cpu();

private:
    void run();

    const std::uint32_t module_;
    const fs::path fifo_;
    const PulseFormat format_;
    int fd_ = -1;
    std::thread feeder_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint8_t> pending_;
    std::size_t written_ = 0;  // bytes written over the source's life
    std::size_t fed_ = 0;      // bytes handed to feed()
    std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> marks_;  // chunk ends
    bool stopping_ = false;
};

// Raw little-endian bytes of 16-bit samples, for a source or a player.
std::vector<std::uint8_t> s16le_bytes(const std::vector<std::int16_t>& samples);

}  // namespace tolmare::test
