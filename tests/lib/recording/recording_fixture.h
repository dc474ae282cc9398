#pragma once
// A registered application state over a fresh home and data folder, with the fake capture
// layer (one microphone and one playback device, both the defaults), an in-process keyring for
// the vault identity, and a recorder environment whose clock a test can move forward. The
// microphone is fed like a device (10 ms of non-zero samples for every 10 ms that passed) while
// `feeding` is set. The recording's helper threads are kept and joined when the test ends, after
// a recording still running has been stopped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/clock.h"
#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/app/runtime.h"
#include "lib/recording/recorder_env.h"
#include "lib/recording/stop.h"
#include "platform/thread_name.h"
#include "support/fake_audio_backend.h"
#include "support/fake_notifier.h"
#include "support/fake_secret_store.h"
#include "support/temp_home.h"
#include "vault/vault_identity.h"

namespace tolmare::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until `done` holds; false after `limit`.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The machine's clocks with a jump the test adds: the recording's own time moves on at once,
// while sleeps still take real time. Safe to read from every thread.
struct JumpingClock : audio::Clock {
    std::atomic<std::int64_t> jumped_ns{0};

    audio::RecInstant monotonic_now() override { return audio::system_clock().monotonic_now() + jumped(); }
    audio::OrdinaryInstant ordinary_now() override { return audio::system_clock().ordinary_now() + jumped(); }
    std::int64_t wall_ms() override { return audio::system_clock().wall_ms(); }
    void sleep_for(std::chrono::nanoseconds d) override { audio::system_clock().sleep_for(d); }

    void jump(std::chrono::nanoseconds d) { jumped_ns += d.count(); }
    std::chrono::nanoseconds jumped() const { return std::chrono::nanoseconds(jumped_ns.load()); }
};

// The native events the application emitted, in order.
struct EventLog {
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> seen;

    lib::EventSink sink() {
        return [this](std::string_view name, const nlohmann::json& payload) {
            std::lock_guard lock(mutex);
            seen.emplace_back(std::string(name), payload);
        };
    }
    std::vector<std::pair<std::string, nlohmann::json>> all() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

// Starts the recording's helper threads under their names and joins them at the end.
struct HelperThreads {
    std::mutex mutex;
    std::vector<std::thread> threads;
    std::vector<std::string> names;

    lib::HelperStart starter() {
        return [this](std::string name, std::function<void()> body) {
            std::lock_guard lock(mutex);
            names.push_back(name);
            threads.emplace_back([name, body = std::move(body)] {
                platform::set_thread_name(name);
                body();
            });
        };
    }
    std::vector<std::string> started() {
        std::lock_guard lock(mutex);
        return names;
    }
    void join_all() {
        std::vector<std::thread> all;
        {
            std::lock_guard lock(mutex);
            all.swap(threads);
        }
        for (auto& t : all) t.join();
    }
};

class RecordingFixture : public ::testing::Test {
public:
    TempHome home;
    FakeSecretStoreScope store;
    MachineIdScope machine{std::string("0123456789abcdef0123456789abcdef")};
    FreshVaultScope fresh_vault;
    std::shared_ptr<FakeAudioBackend> audio = std::make_shared<FakeAudioBackend>();
    lib::Runtime runtime{1, 1};
    FakeNotifier notifier;
    EventLog events;
    lib::App app{runtime, notifier, events.sink()};
    HelperThreads helpers;
    JumpingClock clock;
    lib::RecorderEnv env;
    fs::path data = home.data_dir();
    std::atomic<bool> feeding{true};

    void SetUp() override {
        audio->add_microphone("mic1", "Microfoon");
        audio->set_default(platform::Flow::capture, "mic1");
        audio->add_speaker("spk1", "Luidspreker");
        audio->set_default(platform::Flow::render, "spk1");
        fs::create_directories(data);
        auto registered = std::make_unique<lib::AppState>();
        registered->data_dir = data;
        app.manage(std::move(registered));
        env.clock = &clock;
        env.backend = audio;
        env.start_wait = 2s;
        env.limits.limit_poll = env.limits.cutoff_poll = env.limits.watch_poll = 10ms;
        env.start_helper = helpers.starter();
        feeder_ = std::thread([this] { feed(); });
    }

    void TearDown() override {
        if (app.state()->slot.lock()->running) (void)lib::finalize_recording(app, state(), env);
        helpers.join_all();
        stop_feeder_ = true;
        feeder_.join();
    }

    lib::AppState& state() { return *app.state(); }
    fs::path plain(const std::string& id) const { return data / "recordings" / id; }
    fs::path vault(const std::string& id) const { return data / "vault" / id; }

    // The newest stream on the device once it has started.
    std::shared_ptr<FakeStream> started_stream(const std::string& id) {
        std::shared_ptr<FakeStream> s;
        eventually([&] {
            s = audio->last_stream(id);
            return s && s->started() && !s->released();
        });
        return s;
    }

private:
    // Paced by the time since the feeder began, not by its sleeps: a feeder that woke late on a
    // busy machine hands over at once the packets that time asked for, as a device hands over
    // what it kept, so the microphone never delivers less sound than time went by.
    void feed() {
        const std::vector<std::int16_t> packet(480, 1000);
        const auto begin = std::chrono::steady_clock::now();
        std::int64_t handed = 0;
        while (!stop_feeder_) {
            const std::int64_t due = (std::chrono::steady_clock::now() - begin) / 10ms + 1;
            if (!feeding) handed = due;
            auto s = audio->last_stream("mic1");
            for (; handed < due; ++handed)
                if (s) s->push_samples(packet);
            std::this_thread::sleep_until(begin + handed * 10ms);
        }
    }

    std::thread feeder_;
    std::atomic<bool> stop_feeder_{false};
};

}  // namespace tolmare::test
