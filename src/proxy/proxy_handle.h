#pragma once
// The running local gateway as AppState holds it. Dropping the handle stops the gateway, as
// stop_proxy does; a moved-from handle holds nothing.

#include <cstdint>
#include <memory>
#include <string>

namespace tolmare::proxy {

struct Gateway;  // the listener, its threads and the state they share

// Where the listener is bound: "127.0.0.1" and the port the system chose.
struct SocketAddress {
    std::string ip;
    std::uint16_t port = 0;
    std::string text() const { return ip + ":" + std::to_string(port); }
};

class ProxyHandle {
public:
    ProxyHandle(std::string path_token, SocketAddress address, std::shared_ptr<Gateway> gateway);
    ~ProxyHandle();
    ProxyHandle(ProxyHandle&&) noexcept;
    ProxyHandle& operator=(ProxyHandle&&) noexcept;
    ProxyHandle(const ProxyHandle&) = delete;
    ProxyHandle& operator=(const ProxyHandle&) = delete;

    // The secret of the gateway's addresses; it never goes into a log line.
    const std::string& path_token() const { return path_token_; }
    const SocketAddress& address() const { return address_; }
    // "http://127.0.0.1:<port>/p/<token>": the page's base for every server path.
    std::string base_address() const { return "http://" + address_.text() + "/p/" + path_token_; }

private:
    friend void stop_proxy(ProxyHandle& handle);
    std::string path_token_;
    SocketAddress address_;
    std::shared_ptr<Gateway> gateway_;
};

// Ends the gateway: the listener closes (its port refuses at once), open connections are cut,
// transfers in flight are abandoned. Returns when every thread of the gateway has ended.
// Stopping twice does nothing.
void stop_proxy(ProxyHandle& handle);

}  // namespace tolmare::proxy
