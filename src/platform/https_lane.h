#pragma once
// A lane of HTTPS requests over kept-open connections to a pinned server, for a caller that
// sends many small requests one after another (the local gateway's way to its server). It
// takes the same Request and Handlers as Session, marks its failures with the same markers,
// and keeps the same promises for a pinned client: HTTP/1.1 only, no redirect followed, no
// proxy, https only, exactly the one authority with the host-name check.
//
// What it leaves out is the per-request work of a general transport: a request leaves in one
// write, its answer comes in as few reads as the server's records allow, and a kept connection
// is looked at before a request only when that request may go out once. A kept connection that
// turns out closed before any byte of the answer came is replaced once for a request that may
// go again; a send_once request then fails and is not sent again. A transfer that is given up
// midway (a callback, the cancel check, a limit) closes its connection.
//
// Every wait goes through wait_ready (sockets.h), so a fiber loop can run many lanes on one
// thread.
//
// Of the client's settings it follows the user agent, the connect, head and total limits and
// max_body; a client of another trust than pinned, one for plain http or a proxy, a low-speed
// limit and a streamed body fail the request before anything is sent.

#include <memory>

#include "common/error.h"
#include "platform/http_client.h"

namespace tolmare::platform::http {

class Lane {
public:
    explicit Lane(Client client);
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Runs one request to its end and answers its head, as Session::perform does.
    Result<ResponseHead> perform(const Request& request, const Handlers& handlers = {});

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tolmare::platform::http
