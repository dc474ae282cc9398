#pragma once
// The gateway's way to its server: a lane of upstream requests per page connection, made by a
// factory the gateway is opened with (the paired server's client, or a test's own).

#include <functional>
#include <memory>

#include "common/error.h"
#include "platform/http_client.h"

namespace tolmare::proxy {

// One lane of upstream requests, used by one page connection at a time: it keeps that
// connection's server connections open between its requests.
class UpstreamLane {
public:
    virtual ~UpstreamLane() = default;
    virtual Result<platform::http::ResponseHead> perform(const platform::http::Request& request,
                                                         const platform::http::Handlers& handlers) = 0;
};
using LaneFactory = std::function<std::unique_ptr<UpstreamLane>()>;

}  // namespace tolmare::proxy
