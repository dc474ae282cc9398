#include "audio/placement.h"

#include <algorithm>
#include <utility>

namespace tolmare::audio {

namespace {

constexpr std::int64_t ns_per_second = 1'000'000'000;

// floor(a / b) for b > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

}  // namespace

std::int64_t sample_at(RecInstant t, std::uint32_t rate) {
    const std::int64_t ns = t.time_since_epoch().count();
    const std::int64_t seconds = floor_div(ns, ns_per_second);
    const std::int64_t rest = ns - seconds * ns_per_second;
    return seconds * rate + rest * rate / ns_per_second;
}

RecInstant instant_of(std::int64_t sample, std::uint32_t rate) {
    const std::int64_t r = rate;
    const std::int64_t seconds = floor_div(sample, r);
    const std::int64_t rest = sample - seconds * r;
    // Rounded up, so that sample_at() of the instant is the sample again.
    const std::int64_t ns = seconds * ns_per_second + (rest * ns_per_second + r - 1) / r;
    return RecInstant(std::chrono::nanoseconds(ns));
}

Placement::Placement(std::int64_t earliest, PlacementLimits limits) : limits_(limits), earliest_(earliest) {}

std::int64_t Placement::end() const {
    if (!started_) {
        if (first_.empty()) return earliest_;
        std::int64_t end = first_start();
        for (const auto& f : first_) end += static_cast<std::int64_t>(f.samples.size());
        return end;
    }
    std::int64_t end = next_;
    for (const auto& h : held_) end += static_cast<std::int64_t>(h.samples.size());
    return end;
}

std::uint64_t Placement::add(std::int64_t arrived, Block samples, std::vector<PlacedRun>& out) {
    const auto n = static_cast<std::int64_t>(samples.size());
    if (n == 0) return 0;
    if (!started_ && limits_.gather > 0) {
        if (first_.empty() || comes_with_first(arrived, n)) {
            first_.push_back(Held{arrived, 0, std::move(samples)});
            return 0;
        }
        place_first(out);
    }
    if (!started_) {
        started_ = true;
        next_ = std::max(earliest_, arrived - n);
        least_ = arrived - (next_ + n);
        follow_on(std::move(samples), out);
        return 0;
    }
    const std::int64_t lateness = arrived - (end() + n);
    const bool in_sequence = lateness <= least_ + limits_.late;
    if (held_.empty() && lateness <= least_ + tolerated()) {
        least_ = std::min(least_, lateness);
        follow_on(std::move(samples), out);
        return 0;
    }
    held_.push_back(Held{arrived, lateness, std::move(samples)});
    if (in_sequence) {
        // The rest of a late delivery came: it was all late, nothing is missing.
        least_ = std::min(least_, lateness);
        release(out);
        return 0;
    }
    return settle(arrived, out);
}

std::uint64_t Placement::settle(std::int64_t now, std::vector<PlacedRun>& out) {
    // A block that still came at once would have come by now.
    if (!first_.empty() && !comes_with_first(now, static_cast<std::int64_t>(first_.back().samples.size())))
        place_first(out);
    if (held_.empty() || now - held_.front().arrived < limits_.hold) return 0;
    std::int64_t least_held = held_.front().lateness;
    for (const auto& h : held_) least_held = std::min(least_held, h.lateness);
    const std::int64_t gap = least_held - least_;
    if (limits_.kept) {
        // What came at once with the first held block, each block far sooner after the one
        // before than its own length, is what the server kept: it lies before the stretch the
        // server dropped. What came at the source's pace after it follows the gap.
        std::size_t kept = 1;
        while (kept < held_.size() &&
               4 * (held_[kept].arrived - held_[kept - 1].arrived) < static_cast<std::int64_t>(held_[kept].samples.size()))
            ++kept;
        for (std::size_t i = 0; i < kept; ++i) follow_on(std::move(held_[i].samples), out);
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    next_ += gap;
    release(out);
    return static_cast<std::uint64_t>(gap);
}

void Placement::flush(std::vector<PlacedRun>& out) {
    if (!first_.empty()) place_first(out);
    release(out);
}

bool Placement::comes_with_first(std::int64_t arrived, std::int64_t n) const {
    // At once: far sooner after the block before than its own length, as a backlog comes.
    return arrived - first_.front().arrived < limits_.gather && 4 * (arrived - first_.back().arrived) < n;
}

std::int64_t Placement::first_bound() const {
    // Each block's arrival less the samples up to its end bounds where the delivery began; a
    // block read late only raises its own bound.
    std::int64_t upto = 0;
    std::int64_t bound = 0;
    for (std::size_t i = 0; i < first_.size(); ++i) {
        upto += static_cast<std::int64_t>(first_[i].samples.size());
        bound = i == 0 ? first_[i].arrived - upto : std::min(bound, first_[i].arrived - upto);
    }
    return bound;
}

std::int64_t Placement::first_start() const { return std::max(earliest_, first_bound()); }

void Placement::place_first(std::vector<PlacedRun>& out) {
    started_ = true;
    const std::int64_t bound = first_bound();
    next_ = std::max(earliest_, bound);
    // A block's lateness is its bound less the start: the least is the least bound's.
    least_ = bound - next_;
    for (auto& f : first_) follow_on(std::move(f.samples), out);
    first_.clear();
}

void Placement::follow_on(Block samples, std::vector<PlacedRun>& out) {
    const auto n = static_cast<std::int64_t>(samples.size());
    out.push_back(PlacedRun{next_, std::move(samples)});
    next_ += n;
}

void Placement::release(std::vector<PlacedRun>& out) {
    for (auto& h : held_) follow_on(std::move(h.samples), out);
    held_.clear();
}

}  // namespace tolmare::audio
