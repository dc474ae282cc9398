#pragma once
// A page's side of the gateway for tests: a plain TCP connection to 127.0.0.1 that sends raw
// request bytes and reads answers with an HTTP/1 parser, so tests see exactly what the gateway
// wrote (status, headers in order, body, framing, and how the connection ended).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolmare::test {

struct PageAnswer {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as written
    std::string body;
    bool chunked = false;
    // The first value of a header (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

class PageClient {
public:
    explicit PageClient(std::uint16_t port);
    ~PageClient();
    PageClient(const PageClient&) = delete;
    PageClient& operator=(const PageClient&) = delete;

    // Sends raw bytes; false when the connection no longer takes them.
    bool send(std::string_view raw);
    // Reads one whole answer; nullopt when the connection ended or broke off before it was
    // complete (then `error` says how).
    std::optional<PageAnswer> read(bool head_request = false, std::string* error = nullptr);
    // Reads the head of an answer; its body then comes through next_piece.
    std::optional<PageAnswer> read_head();
    // The next piece of the body as it arrives; nullopt at its end or when it broke off
    // (then `broken` is set).
    std::optional<std::string> next_piece(bool* broken = nullptr);
    // Whether the gateway has closed the connection, waiting up to 10 s for it to happen.
    bool closed();
    // Shuts the connection in both directions, as a page that goes away does.
    void hang_up();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One request on a fresh connection.
std::optional<PageAnswer> page_request(std::uint16_t port, std::string_view raw, bool head_request = false);

}  // namespace tolmare::test
