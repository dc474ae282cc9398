#pragma once
// Who keeps a place among the gateway's page connections once every place is taken. Any local
// process (or a web page that found the port) can open connections without the path token,
// and they must not shut the page out: a new connection is let in, and the connection that
// has shown the least makes room for it. First come those that are only closing (their last
// answer is out), then those that never carried a request with the right token, then the
// longest idle. A connection carrying a request in flight is never
// closed for room; only when every one does is the new connection closed instead.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>

namespace tolmare::proxy {

using SteadyTime = std::chrono::steady_clock::time_point;

// One connection as the choice sees it.
struct PlaceView {
    bool in_flight = false;    // serving a request with the right token
    bool shown_token = false;  // has carried a request with the right token
    bool closing = false;      // its last answer is out; it only drains before it closes
    SteadyTime idle_since{};   // opened, or its last request ended

    bool operator==(const PlaceView&) const = default;
};

// The index of the connection that makes room, or nullopt when every one is in flight. Of
// equals, the first.
std::optional<std::size_t> place_to_free(std::span<const PlaceView> places);

// What the accept thread and one page connection's thread share of that connection.
class PagePlace {
public:
    explicit PagePlace(SteadyTime opened);
    PagePlace(const PagePlace&) = delete;
    PagePlace& operator=(const PagePlace&) = delete;

    // The connection's thread, once a head with the right token has been read: false when the
    // connection was taken away to make room, and then it serves nothing more.
    bool begin_request();
    // The connection's thread, after each exchange (whether or not it began a request).
    void end_request(SteadyTime now);
    // The connection's thread, once it serves nothing more.
    void closing();

    // The accept thread.
    PlaceView view() const;
    // Takes the place away unless a request is in flight; answers whether it did. The caller
    // then cuts the connection.
    bool take_away();

private:
    mutable std::mutex mutex_;
    PlaceView view_;
    bool taken_ = false;
};

}  // namespace tolmare::proxy
