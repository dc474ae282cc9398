#pragma once
// Many tasks served by one thread: each task runs on a fiber of its own and is written as
// plain blocking code; where it would wait for a descriptor it calls wait_ready (sockets.h),
// and while it waits the thread runs the others and sleeps in one epoll_wait for all of them.
// A task is for a connection that spends most of its life waiting, such as the gateway's page
// connections: one thread per connection would sleep and wake twice a request, and each wake
// costs more than the request's own work.
//
// What stays true: every task runs on the thread that called run(), and no two run at once; a
// task gives the thread up only inside wait_ready, so between two waits it runs alone; a task
// that is ready runs before the thread sleeps again, and each wait ends exactly once: with
// its descriptor ready (or failed), at once for readiness that came while the task was
// elsewhere, or with its time up. Nothing a task waits for elsewhere (a mutex, a condition
// variable, a sleep) lets the others run: the whole loop waits with it.
// A descriptor stays in the loop's epoll set, edge-triggered, from a task's first wait on it
// until the task lets it go (release_descriptor) or ends, so a wait costs no call to arm it;
// what it says meanwhile is kept for the next wait. A descriptor that a task waits on is closed
// by that task only: closed from elsewhere, it leaves epoll's set silently and the task waits
// until its time is up (shutdown() wakes it instead).

#include <functional>
#include <memory>

#include "common/error.h"

namespace tolmare::platform {

class FiberLoop {
public:
    // The loop's descriptors; "taaklus openen" when the system has none to give.
    static Result<std::unique_ptr<FiberLoop>> open();
    ~FiberLoop();
    FiberLoop(const FiberLoop&) = delete;
    FiberLoop& operator=(const FiberLoop&) = delete;

    // From any thread: `task` will run on the loop's thread. False when no fiber could be
    // made for it or the loop is stopping; the task is then dropped unrun.
    bool spawn(std::function<void()> task);
    // Runs the tasks on the calling thread until stop() has been called and every task has
    // returned. A task that throws ends there; the exception is logged.
    void run();
    // From any thread: run() returns once the tasks it has (and those already spawned) have
    // returned. The tasks are not interrupted: their owner ends them.
    void stop();

    struct State;

private:
    explicit FiberLoop(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tolmare::platform
