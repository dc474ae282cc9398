#include "audio/mixer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace tolmare::audio {

namespace {

constexpr std::chrono::milliseconds tick{20};

// floor(seconds * rate), 0 for negative values, the largest value on overflow.
std::uint64_t samples_at(std::chrono::nanoseconds elapsed, std::uint32_t rate) {
    const double x = std::floor(to_seconds(elapsed) * static_cast<double>(rate));
    if (!(x > 0.0)) return 0;
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

}  // namespace

void audio_mixer_loop(MixerInputs in, Clock& clock) {
    if (in.stop->load()) return;
    const std::size_t limit = 4 * (in.rate / 10);
    const std::uint64_t lag = in.rate / 10;
    std::vector<std::vector<std::int16_t>> buffers(static_cast<std::size_t>(in.sources));
    const RecInstant start = clock.monotonic_now();
    std::uint64_t produced = 0;
    std::vector<std::int32_t> sums;

    for (;;) {
        clock.sleep_for(tick);

        while (auto tagged = in.receiver.try_recv()) {
            if (tagged->source >= in.sources) continue;
            auto& buf = buffers[static_cast<std::size_t>(tagged->source)];
            buf.insert(buf.end(), tagged->block.begin(), tagged->block.end());
            if (buf.size() > limit) buf.erase(buf.begin(), buf.end() - static_cast<std::ptrdiff_t>(limit));
        }

        const std::uint64_t t = samples_at(elapsed_between(start, clock.monotonic_now()), in.rate);
        const std::uint64_t target = t < lag ? 0 : t - lag;
        if (produced < target) {
            const std::uint64_t n = target - produced;
            if (n > in.rate) {
                for (auto& buf : buffers) buf.clear();
            } else {
                sums.assign(static_cast<std::size_t>(n), 0);
                for (auto& buf : buffers) {
                    const std::size_t m = std::min(buf.size(), sums.size());
                    for (std::size_t i = 0; i < m; ++i) sums[i] += buf[i];
                    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(m));
                }
                Block block(sums.size());
                for (std::size_t i = 0; i < sums.size(); ++i)
                    block[i] = static_cast<std::int16_t>(std::clamp(sums[i], -32768, 32767));
                if (!in.sender.send(std::move(block))) return;
            }
            produced = target;
        }

        if (in.stop->load()) return;
    }
}

}  // namespace tolmare::audio
