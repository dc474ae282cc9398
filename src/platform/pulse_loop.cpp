/*
 * Runs a sound library's events (descriptors, timers, deferred calls) on one poll thread. The
 * functions put in api_ only add events, change them or mark them dead in the lists of Events,
 * with the caller holding the lock; run() turns those lists into a poll, calls back what is ready
 * and then sweeps out the dead. Because a freed event keeps its memory until a sweep, raw pointers
 * to events stay valid through a turn and through its poll.
 */
#include "platform/pulse_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <vector>

#include "platform/thread_name.h"

namespace tolmare::platform {

namespace {

using Steady = std::chrono::steady_clock;

// The library's handle for an event is this object's own address. A freed one stays in the list
// with dead set, since run() may still hold a pointer to it in polled.
struct Io {
    PulseLoop* loop;
    bool dead = false;
    int fd;
    pa_io_event_flags_t events;
    pa_io_event_cb_t callback;
    void* userdata;
    pa_io_event_destroy_cb_t destroy = nullptr;
};

struct Timer {
    PulseLoop* loop;
    bool dead = false;
    bool enabled = false;
    timeval when{};        // as the library gave it, handed back to its callback
    Steady::time_point at;  // the same instant on the monotonic clock
    pa_time_event_cb_t callback;
    void* userdata;
    pa_time_event_destroy_cb_t destroy = nullptr;
};

struct Defer {
    PulseLoop* loop;
    bool dead = false;
    bool enabled = true;
    pa_defer_event_cb_t callback;
    void* userdata;
    pa_defer_event_destroy_cb_t destroy = nullptr;
};

PulseLoop& loop_of(pa_mainloop_api* a) { return *static_cast<PulseLoop*>(a->userdata); }

template <class E, class P>
E* ours(P* e) { return reinterpret_cast<E*>(e); }
template <class P, class E>
P* theirs(E* e) { return reinterpret_cast<P*>(e); }

short poll_flags(pa_io_event_flags_t f) {
    return static_cast<short>(((f & PA_IO_EVENT_INPUT) ? POLLIN : 0) | ((f & PA_IO_EVENT_OUTPUT) ? POLLOUT : 0) |
                              ((f & PA_IO_EVENT_HANGUP) ? POLLHUP : 0) | ((f & PA_IO_EVENT_ERROR) ? POLLERR : 0));
}

pa_io_event_flags_t event_flags(short revents) {
    return static_cast<pa_io_event_flags_t>(((revents & POLLIN) ? PA_IO_EVENT_INPUT : 0) |
                                            ((revents & POLLOUT) ? PA_IO_EVENT_OUTPUT : 0) |
                                            ((revents & (POLLHUP | POLLNVAL)) ? PA_IO_EVENT_HANGUP : 0) |
                                            ((revents & POLLERR) ? PA_IO_EVENT_ERROR : 0));
}

// A wall-clock instant as a point on the monotonic clock.
Steady::time_point monotonic_of(const timeval& tv) {
    // The distance is measured on the wall clock and added to the monotonic one. With now at 100.9
    // s and tv at 102.1 s it is 2 * 1000000 - 800000 = 1200000 microseconds; an instant already
    // past gives a negative distance and is due at once.
    timeval now{};
    gettimeofday(&now, nullptr);
    const std::int64_t usec = (static_cast<std::int64_t>(tv.tv_sec) - now.tv_sec) * 1'000'000 +
                              (static_cast<std::int64_t>(tv.tv_usec) - now.tv_usec);
    return Steady::now() + std::chrono::microseconds(usec);
}

// Null turns the timer off and leaves its old time in place.
void set_time(Timer& t, const timeval* tv) {
    t.enabled = tv != nullptr;
    if (!tv) return;
    t.when = *tv;
    t.at = monotonic_of(*tv);
}

}  // namespace

// Releases the events of `list` that were freed (every one with `all`), then calls their
// destroy callbacks, which may make or free other events.
template <class P, class E>
void sweep(std::vector<std::unique_ptr<E>>& list, bool all, pa_mainloop_api* api) {
    // The dead leave the list before a destroy callback runs, because a callback that adds an
    // event may reallocate the list. Their memory goes when gone does, after the last callback.
    std::vector<std::unique_ptr<E>> kept, gone;
    for (auto& e : list) (all || e->dead ? gone : kept).push_back(std::move(e));
    list = std::move(kept);
    for (const auto& e : gone)
        if (e->destroy) e->destroy(api, theirs<P>(e.get()), e->userdata);
}

struct PulseLoop::Events {
    std::vector<std::unique_ptr<Io>> io;
    std::vector<std::unique_ptr<Timer>> timers;
    std::vector<std::unique_ptr<Defer>> defers;

    void sweep_all(bool all, pa_mainloop_api* api) {
        sweep<pa_io_event>(io, all, api);
        sweep<pa_time_event>(timers, all, api);
        sweep<pa_defer_event>(defers, all, api);
    }
};

PulseLoop::PulseLoop() : events_(std::make_unique<Events>()) {
    api_.userdata = this;
    api_.io_new = [](pa_mainloop_api* a, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                     void* userdata) -> pa_io_event* {
        PulseLoop& loop = loop_of(a);
        auto& list = loop.events_->io;
        // The list may move its elements when it grows, but each event has its own heap block, so
        // the pointer handed out stays good.
        list.push_back(std::make_unique<Io>(Io{&loop, false, fd, events, cb, userdata}));
        loop.changed_elsewhere();
        return theirs<pa_io_event>(list.back().get());
    };
    api_.io_enable = [](pa_io_event* e, pa_io_event_flags_t events) {
        Io& io = *ours<Io>(e);
        // No change, no wake: this spares the write to the eventfd.
        if (io.events == events) return;
        io.events = events;
        io.loop->changed_elsewhere();
    };
    api_.io_free = [](pa_io_event* e) {
        Io& io = *ours<Io>(e);
        io.dead = true;
        io.loop->changed_elsewhere();
    };
    api_.io_set_destroy = [](pa_io_event* e, pa_io_event_destroy_cb_t cb) { ours<Io>(e)->destroy = cb; };

    api_.time_new = [](pa_mainloop_api* a, const timeval* tv, pa_time_event_cb_t cb, void* userdata) -> pa_time_event* {
        PulseLoop& loop = loop_of(a);
        auto& list = loop.events_->timers;
        list.push_back(std::make_unique<Timer>(Timer{&loop, false, false, {}, {}, cb, userdata}));
        set_time(*list.back(), tv);
        loop.changed_elsewhere();
        return theirs<pa_time_event>(list.back().get());
    };
    api_.time_restart = [](pa_time_event* e, const timeval* tv) {
        Timer& t = *ours<Timer>(e);
        set_time(t, tv);
        t.loop->changed_elsewhere();
    };
    api_.time_free = [](pa_time_event* e) {
        Timer& t = *ours<Timer>(e);
        t.dead = true;
        t.loop->changed_elsewhere();
    };
    api_.time_set_destroy = [](pa_time_event* e, pa_time_event_destroy_cb_t cb) { ours<Timer>(e)->destroy = cb; };

    api_.defer_new = [](pa_mainloop_api* a, pa_defer_event_cb_t cb, void* userdata) -> pa_defer_event* {
        PulseLoop& loop = loop_of(a);
        auto& list = loop.events_->defers;
        list.push_back(std::make_unique<Defer>(Defer{&loop, false, true, cb, userdata}));
        loop.changed_elsewhere();
        return theirs<pa_defer_event>(list.back().get());
    };
    // Turning one off needs no wake, as run() looks at enabled again after the poll.
    api_.defer_enable = [](pa_defer_event* e, int b) {
        Defer& d = *ours<Defer>(e);
        d.enabled = b != 0;
        if (d.enabled) d.loop->changed_elsewhere();
    };
    api_.defer_free = [](pa_defer_event* e) { ours<Defer>(e)->dead = true; };
    api_.defer_set_destroy = [](pa_defer_event* e, pa_defer_event_destroy_cb_t cb) { ours<Defer>(e)->destroy = cb; };

    api_.quit = [](pa_mainloop_api* a, int) {
        PulseLoop& loop = loop_of(a);
        loop.quit_ = true;
        loop.changed_elsewhere();
    };
}

Result<std::unique_ptr<PulseLoop>> PulseLoop::create() {
    std::unique_ptr<PulseLoop> loop(new PulseLoop);
    loop->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (loop->wake_fd_ < 0) return Error("geen audiolus");
    return loop;
}

// stop() comes before the lock is taken, since the thread needs the lock to end. The eventfd is
// closed last: a destroy callback may still call the api, which writes to it.
PulseLoop::~PulseLoop() {
    stop();
    std::lock_guard guard(mutex_);
    events_->sweep_all(true, &api_);
    if (wake_fd_ >= 0) close(wake_fd_);
}

Status PulseLoop::start() {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return Error("audiolus starten mislukt");
    }
    return {};
}

// The join is outside the guard's scope because run() must take the lock after its poll to see
// quit_. A second call finds no joinable thread and returns.
void PulseLoop::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard guard(mutex_);
        quit_ = true;
        changed_elsewhere();
    }
    thread_.join();
}

// Unlocks the recursive mutex one level only; held twice, it would stay locked and the loop could
// not go on.
void PulseLoop::wait() { changed_.wait(mutex_); }

void PulseLoop::changed_elsewhere() {
    // The loop's own thread builds its next poll after the callback that made the change.
    if (std::this_thread::get_id() == loop_id_ || wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
}

void PulseLoop::run() {
    set_thread_name("tolmare-geluid");
    std::unique_lock guard(mutex_);
    loop_id_ = std::this_thread::get_id();
    Events& ev = *events_;
    std::vector<pollfd> fds;
    std::vector<Io*> polled;
    while (!quit_) {
        // Slot 0 is the eventfd, so polled[k] belongs to fds[k + 1].
        fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
        polled.clear();
        for (const auto& io : ev.io) {
            // An event with no interest is left out altogether: poll reports hangup and error even
            // when not asked, and would return at once again and again.
            if (io->dead || io->events == 0) continue;
            fds.push_back(pollfd{io->fd, poll_flags(io->events), 0});
            polled.push_back(io.get());
        }
        int timeout = -1;
        bool deferred = false;
        for (const auto& d : ev.defers) deferred = deferred || (!d->dead && d->enabled);
        if (deferred) {
            timeout = 0;
        } else {
            const auto now = Steady::now();
            for (const auto& t : ev.timers) {
                if (t->dead || !t->enabled) continue;
                // Rounded up: a timer is never polled for before it is due.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(t->at - now).count();
                // 2.3 ms left gives 3. The cap keeps the value within int; an hour, 3600000 ms, is
                // waited out in several polls, as a timer not yet due is measured anew each turn.
                const int ms = left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, 1'000'000));
                if (timeout < 0 || ms < timeout) timeout = ms;
            }
        }

        // While unlocked, other threads may add or free events. fds and polled are this thread's
        // own, and a freed event is only marked, so both stay usable.
        guard.unlock();
        const int ready = poll(fds.data(), fds.size(), timeout);
        guard.lock();
        if (quit_) break;

        // Emptied here, or the counter would make each later poll return at once.
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t count = 0;
            (void)!read(wake_fd_, &count, sizeof count);
        }
        // Callbacks may add events: what is added now waits for the next turn. As in the
        // library's own loop, a turn with deferred work does only that.
        if (deferred) {
            for (std::size_t i = 0, n = ev.defers.size(); i < n; ++i) {
                Defer* d = ev.defers[i].get();
                if (!d->dead && d->enabled) d->callback(&api_, theirs<pa_defer_event>(d), d->userdata);
            }
            ev.sweep_all(false, &api_);
            // Ready descriptors are not lost: poll reports them again next turn.
            continue;
        }
        const auto now = Steady::now();
        for (std::size_t i = 0, n = ev.timers.size(); i < n; ++i) {
            Timer* t = ev.timers[i].get();
            if (t->dead || !t->enabled || t->at > now) continue;
            // Cleared first, so that a callback which restarts its own timer is not undone.
            t->enabled = false;
            t->callback(&api_, theirs<pa_time_event>(t), &t->when, t->userdata);
        }
        if (ready > 0) {
            for (std::size_t k = 0; k < polled.size(); ++k) {
                Io* io = polled[k];
                const short revents = fds[k + 1].revents;
                if (revents == 0 || io->dead) continue;
                // Interest may have shrunk since the poll: if output was turned off meanwhile, a
                // ready POLLOUT is masked away. Hangup and error pass whatever was asked.
                const auto flags = static_cast<pa_io_event_flags_t>(
                    event_flags(revents) & (io->events | PA_IO_EVENT_HANGUP | PA_IO_EVENT_ERROR));
                if (flags != 0) io->callback(&api_, theirs<pa_io_event>(io), io->fd, flags, io->userdata);
            }
        }
        ev.sweep_all(false, &api_);
    }
    // A thread id can be used again after the join; left in place it could make another thread
    // pass for the loop and skip its wake.
    loop_id_ = std::thread::id();
}

}  // namespace tolmare::platform
