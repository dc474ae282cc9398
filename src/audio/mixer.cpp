#include "audio/mixer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "audio/placement.h"

namespace tolmare::audio {

namespace {

// Beyond the latest a device was seen to deliver, so that a little more still fits.
constexpr std::chrono::milliseconds lag_margin{200};
// How long after the stop a device's sound up to it may still come.
constexpr std::chrono::milliseconds tail{1000};

std::int64_t samples_of(std::chrono::nanoseconds d, std::uint32_t rate) {
    return sample_at(RecInstant(d), rate);
}

// One device's samples on the sample line, from `at` on without a hole. Emitted samples are
// passed over rather than erased, so a tick costs no move of the seconds a line may hold.
struct Line {
    explicit Line(std::int64_t start) : placement(start) {}

    Placement placement;
    std::int64_t at = 0;                 // the place of samples[head]
    std::vector<std::int16_t> samples;   // those before `head` are spent
    std::size_t head = 0;
    std::optional<std::int64_t> arrived;  // the last block

    std::size_t held() const { return samples.size() - head; }
    bool empty() const { return held() == 0; }
    std::int64_t end() const { return at + static_cast<std::int64_t>(held()); }
    std::int16_t operator[](std::int64_t place) const { return samples[head + static_cast<std::size_t>(place - at)]; }

    // Keeps the part of the run in [from, until) that it holds no samples for yet: earlier
    // places were emitted already, later ones cannot be real yet.
    void take(const PlacedRun& run, std::int64_t from, std::int64_t until) {
        std::int64_t first = std::max(run.at, from);
        if (!empty()) first = std::max(first, end());
        const std::int64_t last = std::min(run.at + static_cast<std::int64_t>(run.samples.size()), until);
        if (first >= last) return;
        if (empty()) {
            samples.clear();
            head = 0;
            at = first;
        }
        samples.resize(head + static_cast<std::size_t>(first - at), 0);  // a stretch the device skipped
        samples.insert(samples.end(), run.samples.begin() + (first - run.at), run.samples.begin() + (last - run.at));
    }

    // Everything before `place` is emitted.
    void spend_to(std::int64_t place) {
        if (end() <= place) {
            samples.clear();
            head = 0;
            at = place;
        } else if (at < place) {
            head += static_cast<std::size_t>(place - at);
            at = place;
            // The spent part goes once it outweighs what is held: each sample moves at most once.
            if (head > held()) {
                samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(head));
                head = 0;
            }
        }
    }
};

}  // namespace

void audio_mixer_loop(MixerInputs in, Clock& clock) {
    if (in.stop->load()) return;
    const std::int64_t rate = in.rate;
    const std::int64_t most_ahead = samples_of(max_mixer_lag, in.rate);
    std::int64_t lag = std::min(samples_of(in.lag, in.rate), most_ahead);
    std::int64_t produced = sample_at(clock.monotonic_now(), in.rate);
    std::vector<Line> lines(static_cast<std::size_t>(in.sources), Line(produced));
    std::vector<PlacedRun> runs;
    std::vector<std::int32_t> sums;
    std::optional<std::int64_t> stopped;  // where the stop was seen
    const std::int64_t tail_samples = samples_of(tail, in.rate);

    // The runs of one device: into its line, and the lag long enough for how late they came.
    const auto take = [&](Line& line, std::int64_t arrived, std::int64_t now) {
        for (const auto& run : runs) {
            lag = std::clamp(arrived - run.at + samples_of(lag_margin, in.rate), lag, most_ahead);
            line.take(run, produced, now + most_ahead);
        }
        runs.clear();
    };
    // Sums every line up to `target` in blocks of at most a second; false when the writer is gone.
    const auto emit = [&](std::int64_t target) {
        while (produced < target) {
            const std::int64_t n = std::min(target - produced, rate);
            sums.assign(static_cast<std::size_t>(n), 0);
            for (auto& line : lines) {
                const std::int64_t from = std::max(line.at, produced);
                const std::int64_t to = std::min(line.end(), produced + n);
                for (std::int64_t p = from; p < to; ++p) sums[static_cast<std::size_t>(p - produced)] += line[p];
                line.spend_to(produced + n);
            }
            Block block(sums.size());
            for (std::size_t i = 0; i < sums.size(); ++i)
                block[i] = static_cast<std::int16_t>(std::clamp(sums[i], -32768, 32767));
            produced += n;
            if (!in.sender.send(TimedBlock{std::move(block), instant_of(produced, in.rate)})) return false;
        }
        return true;
    };

    for (;;) {
        clock.sleep_for(in.tick);
        const std::int64_t now = sample_at(clock.monotonic_now(), in.rate);
        while (auto tagged = in.receiver.try_recv()) {
            if (tagged->source >= in.sources) continue;
            Line& line = lines[static_cast<std::size_t>(tagged->source)];
            const std::int64_t arrived = sample_at(tagged->at, in.rate);
            line.arrived = arrived;
            (void)line.placement.add(arrived, std::move(tagged->samples), runs);
            take(line, arrived, now);
        }
        for (auto& line : lines) {
            (void)line.placement.settle(now, runs);
            take(line, now, now);
        }
        if (!emit(now - lag)) return;

        if (in.stop->load()) {
            if (!stopped) stopped = now;
            // A device that delivers half a second at a time may still have its sound up to the
            // stop on the way: the mixer waits for it, at most a second, unless the device
            // delivered nothing in the second before the stop (idle).
            const bool on_its_way =
                now < *stopped + tail_samples && std::any_of(lines.begin(), lines.end(), [&](const Line& line) {
                    return line.arrived && *line.arrived + tail_samples >= *stopped &&
                           line.placement.end() < *stopped - rate / 10;
                });
            if (on_its_way) continue;
            // What the devices delivered up to the stop goes out before the mixer ends.
            std::int64_t last = produced;
            for (auto& line : lines) {
                line.placement.flush(runs);
                take(line, now, now);
                last = std::max(last, line.end());
            }
            (void)emit(std::min(last, *stopped));
            return;
        }
    }
}

}  // namespace tolmare::audio
