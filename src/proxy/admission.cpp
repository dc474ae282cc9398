/*
 * Picks the page connection that gives up its place and settles the race with a request starting
 * on it. place_to_free works on copies that may be outdated by the time it answers, so take_away
 * checks again under the lock. Either begin_request wins and take_away fails, or the reverse.
 */
#include "proxy/admission.h"

namespace tolmare::proxy {

std::optional<std::size_t> place_to_free(std::span<const PlaceView> places) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const PlaceView& p = places[i];
        if (p.in_flight) continue;
        if (!best) {
            best = i;
            continue;
        }
        const auto rank = [](const PlaceView& v) { return v.closing ? 0 : !v.shown_token ? 1 : 2; };
        const PlaceView& b = places[*best];
        // A lower rank goes first; idle time decides only between equal ranks, and the strict
        // comparison keeps the earlier index on a tie.
        if (rank(p) != rank(b) ? rank(p) < rank(b) : p.idle_since < b.idle_since) best = i;
    }
    return best;
}

PagePlace::PagePlace(SteadyTime opened) { view_.idle_since = opened; }

bool PagePlace::begin_request() {
    std::lock_guard lock(mutex_);
    if (taken_) return false;
    view_.in_flight = true;
    view_.shown_token = true;
    return true;
}

void PagePlace::end_request(SteadyTime now) {
    std::lock_guard lock(mutex_);
    // Without a begun request the idle time stays, so exchanges without the token do not make a
    // connection look fresh.
    if (!view_.in_flight) return;
    view_.in_flight = false;
    view_.idle_since = now;
}

void PagePlace::closing() {
    std::lock_guard lock(mutex_);
    view_.closing = true;
}

PlaceView PagePlace::view() const {
    std::lock_guard lock(mutex_);
    return view_;
}

bool PagePlace::take_away() {
    std::lock_guard lock(mutex_);
    if (view_.in_flight) return false;
    taken_ = true;
    return true;
}

}  // namespace tolmare::proxy
