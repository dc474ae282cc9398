/*
 * Ends a recording at its time limit, turns changes in the tracks' condition into messages, and
 * works out the length to report after a stop. The duration loop holds its thread and speaks to
 * the others through two shared flags. The remaining functions keep no state: the caller holds on
 * to the previous look and hands it back with the next, because a signal is the difference between
 * the two.
 */
#include "recorder/recording_limits.h"

#include <algorithm>
#include <fmt/format.h>

#include "audio/convert.h"
#include "common/log.h"

namespace tolmare::audio {

void max_duration_loop(SharedFlag stop, SharedFlag afgekapt, Clock& clock, const RecordingLimits& limits,
                       const std::function<void()>& stopped) {
    const OrdinaryInstant deadline = clock.ordinary_now() + limits.limit;
    // Seldom: a thread that ends some seconds after the stop harms nobody.
    for (OrdinaryInstant now = clock.ordinary_now(); now < deadline; now = clock.ordinary_now()) {
        if (stop->load()) return;
        // The last sleep is cut to what remains: a limit of 70 s with a 30 s poll sleeps 30, 30
        // and 10.
        clock.sleep_for(std::min<std::chrono::nanoseconds>(limits.limit_poll, deadline - now));
    }
    // A stop during the last sleep gets here too, and must not be marked as a cut-off.
    if (stop->load()) return;
    log::warn(log::Target::audio, "opname bereikte de bovengrens van {} uur en is afgerond",
              std::chrono::duration_cast<std::chrono::hours>(limits.limit).count());
    // In this order, a thread that sees `stop` raised by this loop also finds `afgekapt` set.
    afgekapt->store(true);
    stop->store(true);
    if (stopped) stopped();
}

std::string track_label(std::string_view track) { return track == "mic" ? "De microfoon" : "Het computergeluid"; }

std::vector<WatchSignal> watch_signals(const std::vector<TrackLook>& before, const std::vector<TrackLook>& now) {
    std::vector<WatchSignal> out;
    for (const auto& t : now) {
        const auto was = std::find_if(before.begin(), before.end(), [&](const TrackLook& b) { return b.name == t.name; });
        const bool was_weg = was != before.end() && was->weg;
        // Sound that keeps getting lost is as good as silence to the listener.
        const bool was_stil = was != before.end() && (was->stil || was->verlies);
        // Joined before the comparison, so a track going from `stil` to `verlies` gives no new
        // signal.
        const bool is_stil = t.stil || t.verlies;
        const std::string label = track_label(t.name);
        if (t.weg && !was_weg)
            out.push_back({event_spoor_weg, t.name,
                           fmt::format("{} is weggevallen tijdens de opname. Tolmare probeert het opnieuw — "
                                       "controleer je headset.",
                                       label)});
        else if (!t.weg && was_weg)
            out.push_back({event_spoor_terug, t.name, fmt::format("{} is terug; de opname loopt door.", label)});
        if (is_stil && !was_stil)
            out.push_back({event_spoor_stil, t.name,
                           fmt::format("{} levert alleen stilte. Staat hij gedempt, of blokkeren de privacy- of "
                                       "geluidsinstellingen van de computer de microfoon?",
                                       label)});
        else if (!is_stil && was_stil)
            out.push_back({event_spoor_geluid, t.name, std::nullopt});
    }
    return out;
}

double stopped_duration(double elapsed, bool afgekapt, std::optional<std::uint64_t> longest_track_data_bytes) {
    if (!afgekapt || !longest_track_data_bytes) return elapsed;
    constexpr double bytes_per_second = track_rate * 2.0;
    // The smaller one counts: a stop at 12000 s with 10800 s of audio gives 10800.
    return std::min(elapsed, static_cast<double>(*longest_track_data_bytes) / bytes_per_second);
}

}  // namespace tolmare::audio
