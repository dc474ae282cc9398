#pragma once
// The main loop a sound server connection runs on: the client library's main-loop interface
// served by a poll loop on a thread of its own. The library's threaded loop wakes its own
// thread through a pipe whenever a callback changes what it waits for, which costs three
// system calls for every read of the socket; here only a change made from another thread
// (which holds the lock while the loop polls) wakes the loop.
//
// What stays true: every callback of the library runs on the loop's thread with the lock held;
// the lock is released only while the loop polls, or in wait(). An event the library frees is
// forgotten at once and its memory released on the loop's thread (or when the loop is freed),
// so no callback runs for it afterwards. Times the library gives are wall-clock instants, as
// it gives them to any main loop but its own; they are kept as distances on the monotonic
// clock, so a change of the wall clock after they were set does not move them.

#include <pulse/mainloop-api.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/error.h"

namespace tolmare::platform {

class PulseLoop {
public:
    // A loop that does not run yet; errors: "geen audiolus".
    static Result<std::unique_ptr<PulseLoop>> create();
    // Stops the thread if it runs and releases every event left, calling their destroy callbacks.
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    pa_mainloop_api* api() { return &api_; }
    // Starts the thread; errors: "audiolus starten mislukt".
    Status start();
    // Ends the thread and waits for it; never with the lock held.
    void stop();

    // The lock every use of the library's objects needs; the same thread may take it again.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    // With the lock held once: gives it up until signal() is called, then takes it again. May
    // return for no reason: callers look at what they wait for again.
    void wait();
    // Wakes every wait().
    void signal() { changed_.notify_all(); }

    struct Events;

private:
    PulseLoop();
    void run();
    // A change that the polling loop must see: from another thread it is woken.
    void changed_elsewhere();

    pa_mainloop_api api_{};
    std::recursive_mutex mutex_;
    std::condition_variable_any changed_;
    std::unique_ptr<Events> events_;
    std::thread thread_;
    std::thread::id loop_id_;
    bool quit_ = false;
    int wake_fd_ = -1;  // an eventfd the poll watches too
};

}  // namespace tolmare::platform
