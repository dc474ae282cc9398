#pragma once
// Socket services beyond what Asio offers portably: noticing that a peer has gone away without
// reading from its socket, and cutting a connection that another thread is blocked on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/error.h"

namespace tolmare::platform {

// A TCP port on 127.0.0.1 that was free a moment ago: bound with port 0 and let go again.
Result<std::uint16_t> free_loopback_port();

// Whether the peer of a connected socket has closed or reset the connection. Never blocks;
// data waiting to be read does not count as gone.
bool peer_gone(int socket);

// Ends both directions of a connection at once; a thread blocked reading or writing on it
// returns with an error. The descriptor stays open for its owner to close.
void cut_connection(int socket);

// Sends all of `bytes`, waiting while the peer takes none; false when the connection fails
// or, asked at least every 20 ms of waiting, `stop` says true. A peer that went away is an
// answer here, never a signal.
bool send_all(int socket, std::string_view bytes, const std::function<bool()>& stop);

// Reads and drops what the peer still sends until it closes, `limit` bytes have passed, it
// has been silent for `quiet` or `overall` has passed since the call.
void drain(int socket, std::size_t limit, std::chrono::milliseconds quiet, std::chrono::milliseconds overall);

}  // namespace tolmare::platform
