/*
 * Runs a PulseLoop on its own thread with real pipes and timers and checks which callbacks run,
 * when and on which thread. The test thread registers events through the loop's pa_mainloop_api
 * while it holds the lock. The callbacks record what happened in a Seen and mostly signal, and the
 * test sleeps in wait() until its condition holds. A Seen must outlive the loop that writes to it,
 * so the loop is always freed first.
 */
#include "platform/pulse_loop.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolmare::platform {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// What the loop's callbacks saw; read and written with the loop's lock held.
struct Seen {
    // The callbacks get only a void pointer, so the loop they have to signal travels along here.
    PulseLoop* loop = nullptr;
    int reads = 0;
    int timers = 0;
    int defers = 0;
    int destroyed = 0;
    bool gave_up = false;
    std::thread::id on;
    int fd = -1;
};

timeval wall_in(std::chrono::milliseconds d) {
    timeval now{};
    gettimeofday(&now, nullptr);
    // Added up in microseconds and then split, so that a carry reaches the seconds: 10 s and
    // 950000 µs plus 120 ms is 11070000 µs, which gives 11 s and 70000 µs.
    const long long usec = static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_usec + d.count() * 1000;
    return timeval{static_cast<time_t>(usec / 1'000'000), static_cast<suseconds_t>(usec % 1'000'000)};
}

void on_read(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* p) {
    auto& seen = *static_cast<Seen*>(p);
    char c = 0;
    // Takes the byte out of the pipe. Left there, it would keep the pipe readable and the callback
    // would run again.
    if (read(fd, &c, 1) == 1) ++seen.reads;
    seen.on = std::this_thread::get_id();
    seen.loop->signal();
}
void on_timer(pa_mainloop_api*, pa_time_event*, const timeval*, void* p) {
    auto& seen = *static_cast<Seen*>(p);
    ++seen.timers;
    seen.on = std::this_thread::get_id();
    seen.loop->signal();
}
void on_give_up(pa_mainloop_api*, pa_time_event*, const timeval*, void* p) {
    auto& seen = *static_cast<Seen*>(p);
    seen.gave_up = true;
    seen.loop->signal();
}
void on_defer(pa_mainloop_api* a, pa_defer_event* e, void* p) {
    auto& seen = *static_cast<Seen*>(p);
    ++seen.defers;
    // An enabled defer event runs on every turn of the loop. Switched off, it counts once, which
    // the tests for `defers == 1` rely on.
    a->defer_enable(e, 0);
    seen.loop->signal();
}
// Does not signal, so a waiting test notices it only when another callback, such as on_defer,
// wakes it.
void on_destroy_io(pa_mainloop_api*, pa_io_event*, void* p) {
    auto& seen = *static_cast<Seen*>(p);
    ++seen.destroyed;
    seen.on = std::this_thread::get_id();
}

// A started loop, a pipe, and a bound on every wait: a timer that gives up after 20 s.
struct Fixture {
    // Throws where a test would assert, because gtest's fatal assertions cannot be used in a
    // constructor.
    Fixture() {
        auto made = PulseLoop::create();
        if (!made) throw std::runtime_error(made.error().full());
        loop = std::move(*made);
        seen.loop = loop.get();
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        // Before the start, so that the bound holds even when a wake-up goes missing.
        give_up_at = wall_in(20s);
        loop->api()->time_new(loop->api(), &give_up_at, &on_give_up, &seen);
        if (!loop->start()) throw std::runtime_error("start");
    }
    ~Fixture() {
        // Ends the loop's thread before the pipe is closed. It has to be explicit: `loop` is
        // declared before `seen` and would otherwise be destroyed after it, while callbacks could
        // still write there.
        loop.reset();
        close(fds[0]);
        close(fds[1]);
    }
    // With the lock held: waits until `done()` holds or the bound runs out.
    template <class Done>
    bool wait_for(Done done) {
        while (!done() && !seen.gave_up) loop->wait();
        // Asked once more, so false means that the bound ran out first.
        return done();
    }

    std::unique_ptr<PulseLoop> loop;
    Seen seen;
    int fds[2] = {-1, -1};
    timeval give_up_at{};
};

TEST(PulseLoop, AnEventMadeOnAnotherThreadWhileTheLoopPollsIsServedOnTheLoopsThread) {
    Fixture f;
    pa_mainloop_api* api = f.loop->api();
    f.loop->lock();
    api->io_new(api, f.fds[0], PA_IO_EVENT_INPUT, &on_read, &f.seen);
    f.loop->unlock();
    ASSERT_EQ(write(f.fds[1], "x", 1), 1);

    // Held until the end of the test, except inside wait(), because `seen` is shared with the
    // loop's thread.
    f.loop->lock();
    EXPECT_TRUE(f.wait_for([&] { return f.seen.reads == 1; }));
    EXPECT_NE(f.seen.on, std::this_thread::get_id());
    // A timer set from here, due at once, wakes the loop as well.
    const timeval now = wall_in(0ms);
    api->time_new(api, &now, &on_timer, &f.seen);
    EXPECT_TRUE(f.wait_for([&] { return f.seen.timers == 1; }));
    f.loop->unlock();
}

TEST(PulseLoop, AFreedEventIsNeverCalledAgainAndItsDestroyCallbackRunsOnTheLoop) {
    Fixture f;
    pa_mainloop_api* api = f.loop->api();
    ASSERT_EQ(write(f.fds[1], "x", 1), 1);  // readable before the event exists
    f.loop->lock();
    pa_io_event* io = api->io_new(api, f.fds[0], PA_IO_EVENT_INPUT, &on_read, &f.seen);
    api->io_set_destroy(io, &on_destroy_io);
    // Made and freed under one hold of the lock, so the loop gets no turn in between. The waiting
    // byte would otherwise have led to a read.
    api->io_free(io);
    // A turn with deferred work ends with the freed events released.
    api->defer_new(api, &on_defer, &f.seen);
    EXPECT_TRUE(f.wait_for([&] { return f.seen.defers == 1 && f.seen.destroyed == 1; }));
    EXPECT_EQ(f.seen.reads, 0);
    EXPECT_NE(f.seen.on, std::this_thread::get_id());
    f.loop->unlock();
}

TEST(PulseLoop, ATimerFiresNotBeforeItsInstantAndAFreedOneNotAtAll) {
    Fixture f;
    pa_mainloop_api* api = f.loop->api();
    // The freed timer gets its own Seen, so that a wrong call is not mistaken for the second
    // timer's.
    Seen freed;
    freed.loop = f.loop.get();
    f.loop->lock();
    // Taken before the due time is worked out, so the time measured below cannot come out shorter
    // than the delay.
    const auto set_at = Steady::now();
    const timeval soon = wall_in(60ms);
    pa_time_event* gone = api->time_new(api, &soon, &on_timer, &freed);
    api->time_free(gone);
    // Twice the delay of the freed timer, which would thus have fired by the time this one does.
    const timeval later = wall_in(120ms);
    api->time_new(api, &later, &on_timer, &f.seen);
    EXPECT_TRUE(f.wait_for([&] { return f.seen.timers == 1; }));
    EXPECT_GE(Steady::now() - set_at, 120ms);
    EXPECT_EQ(freed.timers, 0);
    f.loop->unlock();
}

TEST(PulseLoop, FreeingTheLoopEndsItsThreadAndReleasesWhatIsLeft) {
    // Outside the inner block, because the destroy callback runs while the loop is being freed at
    // its end.
    Seen seen;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        auto made = PulseLoop::create();
        ASSERT_TRUE(made);
        auto loop = std::move(*made);
        seen.loop = loop.get();
        ASSERT_TRUE(loop->start());
        loop->lock();
        pa_io_event* io = loop->api()->io_new(loop->api(), fds[0], PA_IO_EVENT_INPUT, &on_read, &seen);
        loop->api()->io_set_destroy(io, &on_destroy_io);
        loop->unlock();
    }
    // Read without the lock, as the loop's thread has ended.
    EXPECT_EQ(seen.destroyed, 1);
    EXPECT_EQ(seen.reads, 0);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace tolmare::platform
