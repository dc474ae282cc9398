#pragma once
// The running local gateway as AppState holds it; dropping the handle stops the gateway. The
// gateway module gives it its members.

namespace tolmare::proxy {

struct ProxyHandle {};

}  // namespace tolmare::proxy
