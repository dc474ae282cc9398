/*
 * Speaks HTTP over a blocking loopback socket and turns each reply into a PageAnswer. A request
 * goes out exactly as written; its reply is then taken whole by read, or head first by read_head
 * and piece by piece by next_piece. Bytes that arrive beyond one reply stay in the shared buffer
 * for the next call, so replies to pipelined requests are not lost. The streaming parser lives on
 * between calls: read_head must succeed before next_piece, and the body must be drained before
 * another reply is read.
 */
#include "support/page_client.h"

#include <chrono>
#include <limits>
#include <poll.h>
#include <stdexcept>

#include "proxy/beast.h"

namespace tolmare::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> PageAnswer::header(std::string_view name) const {
    // Names match regardless of case, and the first one wins when a header is repeated.
    for (const auto& [n, v] : headers)
        if (beast::iequals(proxy::bsv(n), proxy::bsv(name))) return v;
    return std::nullopt;
}

namespace {

// Every read waits at most 10 s for its first byte, so a gateway that holds data back fails
// the test instead of hanging it.
struct PatientSocket {
    tcp::socket& socket;
    using executor_type = tcp::socket::executor_type;
    executor_type get_executor() { return socket.get_executor(); }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
        pollfd p{socket.native_handle(), POLLIN, 0};
        // Limits each wait and not the whole reply: a peer that sends a byte every 9 s never runs
        // into it. A failed poll (-1) is reported as a timeout too.
        if (::poll(&p, 1, 10'000) <= 0) {
            ec = asio::error::timed_out;
            return 0;
        }
        return socket.read_some(buffers, ec);
    }
    // Beast accepts a type as a synchronous read stream only when it has this throwing form as
    // well.
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        beast::error_code ec;
        const auto n = read_some(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }
};

}  // namespace

struct PageClient::Impl {
    // The order matters: the socket is built on io and patient refers to the socket, and they are
    // destroyed in reverse.
    asio::io_context io;
    tcp::socket socket{io};
    PatientSocket patient{socket};
    beast::flat_buffer buffer;
    std::optional<http::response_parser<http::buffer_body>> streaming;
};

PageClient::PageClient(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    impl_->socket.connect({asio::ip::address_v4::loopback(), port});
    // As browsers do: a request written while an earlier one waits for its answer goes out at
    // once, not when the gateway's acknowledgement comes.
    impl_->socket.set_option(asio::ip::tcp::no_delay(true));
    impl_->buffer.reserve(64 * 1024);  // else Beast reads 512 bytes at a time
}

PageClient::~PageClient() = default;

bool PageClient::send(std::string_view raw) {
    beast::error_code ec;
    asio::write(impl_->socket, asio::buffer(raw.data(), raw.size()), ec);
    return !ec;
}

namespace {

template <class Header>
PageAnswer answer_of(const Header& h) {
    PageAnswer a;
    a.status = h.result_int();
    for (const auto& f : h) a.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return a;
}

}  // namespace

std::optional<PageAnswer> PageClient::read(bool head_request, std::string* error) {
    http::response_parser<http::string_body> parser;
    // Beast's default limit would turn a large body into an error.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // A reply to HEAD may state a Content-Length yet carry no body; without the skip the parser
    // would wait for bytes that never come.
    parser.skip(head_request);
    beast::error_code ec;
    http::read(impl_->patient, impl_->buffer, parser, ec);
    if (ec) {
        if (error) *error = ec.message();
        return std::nullopt;
    }
    auto a = answer_of(parser.get());
    a.body = parser.get().body();
    a.chunked = parser.chunked();
    return a;
}

std::optional<PageAnswer> PageClient::read_head() {
    // A parser serves one message, so each head starts a new one.
    auto& p = impl_->streaming.emplace();
    p.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    http::read_header(impl_->patient, impl_->buffer, p, ec);
    if (ec) return std::nullopt;
    auto a = answer_of(p.get());
    a.chunked = p.chunked();
    return a;
}

std::optional<std::string> PageClient::next_piece(bool* broken) {
    auto& p = *impl_->streaming;
    if (broken) *broken = false;
    if (p.is_done()) return std::nullopt;
    char data[64 * 1024];
    for (;;) {
        p.get().body().data = data;
        p.get().body().size = sizeof data;
        beast::error_code ec;
        http::read_some(impl_->patient, impl_->buffer, p, ec);
        // need_buffer only says that data is full: the piece is returned and the next call goes on
        // with fresh space.
        if (ec == http::error::need_buffer) ec = {};
        if (ec) {
            if (broken) *broken = true;
            return std::nullopt;
        }
        // The parser lowers size to the space left: 65536 offered and 64536 left means 1000 bytes
        // came in.
        const std::size_t got = sizeof data - p.get().body().size;
        if (got > 0) return std::string(data, got);
        // A pass can consume framing without yielding body bytes; unless the message is done, the
        // loop reads on.
        if (p.is_done()) return std::nullopt;
    }
}

bool PageClient::closed() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Bytes still in the buffer are part of a reply nobody has taken, so this does not count as
    // closed.
    if (impl_->buffer.size() > 0) return false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{impl_->socket.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        beast::error_code ec;
        const auto n = impl_->socket.read_some(asio::buffer(&c, 1), ec);
        // Readable means either an end or error, which gives true, or a real byte, which gives
        // false. That byte is used up, so do not read a reply after it.
        return ec && n == 0;
    }
    return false;
}

void PageClient::hang_up() {
    beast::error_code ec;
    // Errors go into ec and are ignored, as the peer may have closed first.
    impl_->socket.shutdown(tcp::socket::shutdown_both, ec);
    impl_->socket.close(ec);
}

// Uses a new connection per call. A failed connect throws, while a failed write or read gives
// none.
std::optional<PageAnswer> page_request(std::uint16_t port, std::string_view raw, bool head_request) {
    PageClient c(port);
    if (!c.send(raw)) return std::nullopt;
    return c.read(head_request);
}

}  // namespace tolmare::test
