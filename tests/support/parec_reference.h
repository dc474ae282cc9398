#pragma once
// A parec of one device beside the program under test, started from the same trigger: the
// reference a real-time test judges the program against. Its raw stream is read on a thread of
// its own and every chunk is stamped with the instant it came, so a test knows what the sound
// server delivered and when, and a hole or a late start of the program is measured against
// that, not against an ideal machine. Stopped (SIGTERM) when asked or when it goes.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace tolmare::test {

class ParecReference {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // parec on `device` at `rate` and `channels` (16-bit), with the latency it asks for when
    // given (else its defaults); `env` reaches the daemon (PulseDaemon::env()).
    ParecReference(const std::map<std::string, std::optional<std::string>>& env, const std::string& device,
                   std::uint32_t rate, std::uint16_t channels, std::optional<int> latency_ms = std::nullopt);
    ~ParecReference();
    ParecReference(const ParecReference&) = delete;
    ParecReference& operator=(const ParecReference&) = delete;

    // Ends parec and takes in what it still wrote.
    void stop();

    std::uint32_t rate() const { return rate_; }
    std::uint16_t channels() const { return channels_; }
    Instant started() const { return started_; }
    // When its first bytes came; none before.
    std::optional<Instant> first_data() const;
    // Where its own sample count puts its first sample: the earliest of each chunk's instant
    // less the time of the samples up to it. A chunk read late (parec or this reader held up)
    // only raises its own term, so one chunk read in time is enough; none before.
    std::optional<Instant> first_sample_at() const;
    // Every sample so far, interleaved.
    std::vector<std::int16_t> samples() const;
    // The sample count after each chunk, and when that chunk came.
    std::vector<std::pair<std::size_t, Instant>> marks() const;

private:
    void read_all();

    const std::uint32_t rate_;
    const std::uint16_t channels_;
    pid_t pid_ = -1;
    int out_ = -1;
    Instant started_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::pair<std::size_t, Instant>> marks_;
};

// Each stretch of zero samples of at least `shortest` in mono samples: where it begins, how long.
std::vector<std::pair<std::size_t, std::size_t>> zero_runs(const std::vector<std::int16_t>& mono, std::size_t shortest);

}  // namespace tolmare::test
