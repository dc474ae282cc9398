#pragma once
// Socket services beyond what Asio offers portably: waiting for a descriptor in a way a fiber
// loop can take over, noticing that a peer has gone away without reading from its socket, and
// cutting a connection that another thread is blocked on.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "common/error.h"

namespace tolmare::platform {

// Waits until `fd` is ready for `events` (poll's POLLIN, POLLOUT, POLLRDHUP; an error or a
// hang-up always counts) or `until` passes: true when it is ready, or when the descriptor
// itself is wrong (the next call on it says what is), false when `until` passed first. On a
// task of a FiberLoop (fiber_loop.h) the loop's other tasks run meanwhile; elsewhere it is
// poll(). Code that a fiber loop may run waits through here only.
//
// A loop keeps the descriptor in its set from the first wait on, and tells readiness by what
// has come since (so no call per wait): a wait returns at once when the descriptor became
// ready while the task did something else, and the call that follows may then find nothing
// there (it waits again).
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point until);

// The last call on `fd` found nothing for `events` (it would have blocked, or a read took
// less than it asked for): the next wait need not return at once for what came before. Only
// saves that wait's return and the call after it; without it every wait is still right.
void note_wanting(int fd, short events);

// Before a descriptor that tasks of a loop have waited on is closed by one of them: the loop
// lets go of it, so that its number, handed out again, is not taken for it. A task's own
// descriptors are let go when it ends as well; a number closed and handed out again to the
// same task without this is found out at the end of the next wait's time, not before.
void release_descriptor(int fd);

// How the calling thread waits in wait_ready from now on; null: poll(). A FiberLoop sets its
// own for as long as it runs.
class ReadyWaiter {
public:
    virtual ~ReadyWaiter() = default;
    virtual bool wait(int fd, short events, std::chrono::steady_clock::time_point until) = 0;
    virtual void wanting(int fd, short events) = 0;
    virtual void release(int fd) = 0;
};
void set_ready_waiter(ReadyWaiter* waiter);

// A TCP port on 127.0.0.1 that was free a moment ago: bound with port 0 and let go again.
Result<std::uint16_t> free_loopback_port();

// What `fd` is ready for among `events` (poll's revents) this instant, without waiting: 0 for
// nothing, -1 when poll itself failed.
int poll_now(int fd, short events);

// Whether the peer of a connected socket has closed or reset the connection. Never blocks;
// data waiting to be read does not count as gone.
bool peer_gone(int socket);

// Ends both directions of a connection at once; a thread blocked reading or writing on it
// returns with an error. The descriptor stays open for its owner to close.
void cut_connection(int socket);

// Reads and drops what the peer still sends until it closes, `limit` bytes have passed, it
// has been silent for `quiet` or `overall` has passed since the call.
void drain(int socket, std::size_t limit, std::chrono::milliseconds quiet, std::chrono::milliseconds overall);

}  // namespace tolmare::platform
