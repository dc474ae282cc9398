// One page connection of the gateway. Each request is read in two steps: first its head, which
// alone decides the token, origin, preflight, probe and declared-length answers; then, only for
// a request that is forwarded, its body (at most body_limit bytes, kept in memory so that it
// can go to a second route). The server's answer is streamed to the page as it arrives:
// chunked for HTTP/1.1, delimited by the end of the connection for HTTP/1.0. What came is
// written before the next piece is read from the server, so a page that reads slowly holds the
// server back. Every wait, the page's and the server's, goes through platform::wait_ready: the
// gateway runs its connections as tasks of one fiber loop.
//
// A connection whose request body was left unread is closed after the answer: its bytes would
// otherwise be read as the next request. So is one whose request lacks the right path token:
// only the page knows it, and whoever else connects must not keep a place with such requests. A
// server answer that breaks off midway never ends in a final chunk: the page gets what came and
// an orderly end, or a reset where the end of the connection would delimit the body, so the page
// never takes a truncated body for a whole one.
//
// No peer can hold a connection by saying nothing: a head must be complete within head_limit
// of the connection or of the first byte of a later request, a kept-alive connection closes
// after idle_limit without one, and a request body, or the page taking one of the gateway's
// own answers, may not stand still for stall_limit. The drain before a close ends after
// drain_overall, however slowly the peer goes on sending. A forwarded answer (a download, the
// event stream) has no limit: the page reads it at its own pace for as long as it lasts.

#include <poll.h>

#include <algorithm>
#include <boost/asio/socket_base.hpp>
#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "platform/sockets.h"
#include "proxy/answer_head.h"
#include "proxy/rules.h"
#include "proxy/state.h"

namespace tolmare::proxy {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace phttp = platform::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Response = http::response<http::string_body>;

constexpr std::uint32_t header_limit = 64 * 1024;
constexpr std::size_t read_room = 64 * 1024;
// How often a transfer in flight looks whether its page is still there.
constexpr auto peer_check_interval = std::chrono::milliseconds(20);
// After a closing answer, this much more is read and dropped before the connection closes (for
// at most drain_overall, and until the peer has been quiet for drain_quiet), so the page reads
// the answer rather than a reset.
constexpr std::size_t drain_limit = 4 * 1024 * 1024;
constexpr auto drain_quiet = std::chrono::milliseconds(1000);
constexpr auto drain_overall = std::chrono::milliseconds(2000);
// What came of an answer is written as soon as the transfer looks up from reading, or once
// this much waits.
constexpr std::size_t write_batch = 64 * 1024;

// What becomes of the connection after an exchange.
enum class After {
    keep,   // ready for the next request
    close,  // the answer is out; close in order
    abort,  // reset the connection: the answer could not be completed
    gone,   // the page or the gateway ended it; nothing more to send
};

Response text_response(unsigned status, std::string_view text) {
    Response res;
    res.result(status);
    res.set(http::field::content_type, bsv(text_type));
    res.body() = std::string(text);
    return res;
}

Response json_response(std::string text) {
    Response res;
    res.result(http::status::ok);
    res.set(http::field::content_type, bsv(json_type));
    res.body() = std::move(text);
    return res;
}

template <class Fields>
void cors_headers(Fields& fields, const std::string& origin) {
    fields.set(http::field::access_control_allow_origin, origin);
    fields.set(http::field::vary, "Origin");
    fields.set(http::field::access_control_expose_headers, bsv(exposed_headers));
}

std::optional<std::string_view> first_value(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& h : headers)
        if (beast::iequals(h.name, bsv(name))) return std::string_view(h.value);
    return std::nullopt;
}

std::vector<std::string_view> transfer_codings(const http::request_header<>& req) {
    std::vector<std::string_view> out;
    for (const auto& f : req)
        if (f.name() == http::field::transfer_encoding) out.push_back(ssv(f.value()));
    return out;
}

bool is_http_parse_error(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// The page's socket as Beast reads and writes it. The socket does not block: a call waits for
// it until `deadline`, and each call at most `stall` when that is set, and then fails with
// timed_out. A connection cut at a stop wakes every wait.
class PageStream {
public:
    using executor_type = tcp::socket::executor_type;
    explicit PageStream(tcp::socket& socket) : socket_(socket) {}
    executor_type get_executor() { return socket_.get_executor(); }

    Clock::time_point deadline = Clock::time_point::max();
    std::chrono::milliseconds stall{0};  // 0: none

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
        const std::size_t n = io(POLLIN, ec, [&] { return socket_.read_some(buffers, ec); });
        // Less than there was room for: the page had sent no more, and the next wait need
        // not try first.
        if (!ec && n < asio::buffer_size(buffers)) platform::note_wanting(socket_.native_handle(), POLLIN);
        return n;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
        return io(POLLOUT, ec, [&] { return socket_.write_some(buffers, ec); });
    }
    // The throwing forms the stream concepts ask for; the gateway calls only the ones above.
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        return or_throw([&](beast::error_code& ec) { return read_some(buffers, ec); });
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return or_throw([&](beast::error_code& ec) { return write_some(buffers, ec); });
    }

    // Whether the page sends something (or closes) before `until`.
    bool wait_readable(Clock::time_point until) { return ready(POLLIN, until); }

private:
    template <class Call>
    static std::size_t or_throw(Call call) {
        beast::error_code ec;
        const std::size_t n = call(ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }

    template <class Op>
    std::size_t io(short events, beast::error_code& ec, Op op) {
        const auto limit =
            stall.count() > 0 ? std::min(deadline, Clock::now() + std::chrono::duration_cast<Clock::duration>(stall))
                              : deadline;
        for (;;) {
            const std::size_t n = op();
            if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
            platform::note_wanting(socket_.native_handle(), events);
            if (!ready(events, limit)) {
                ec = asio::error::timed_out;
                return 0;
            }
        }
    }

    bool ready(short events, Clock::time_point until) { return platform::wait_ready(socket_.native_handle(), events, until); }

    tcp::socket& socket_;
};

class Connection {
public:
    Connection(tcp::socket& socket, ProxyState& state, PagePlace& place)
        : socket_(socket), page_(socket), state_(state), place_(place) {}

    void run() {
        beast::error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        socket_.non_blocking(true, ec);
        if (ec) return;
        // The first head counts from the connection; later ones from their first byte.
        head_deadline_ = Clock::now() + state_.head_limit;
        // Beast reads no more than the buffer's free room (at least 512 bytes) at a time, so a
        // small buffer would take a large body in hundreds of thousands of reads.
        buffer_.reserve(read_room);
        for (;;) {
            const After after = handle_proxy_request();
            // Done with its request, the connection may make room again (also while it drains).
            place_.end_request(Clock::now());
            if (after == After::keep) continue;
            place_.closing();
            if (after == After::close) close_in_order();
            if (after == After::abort) abort();
            break;
        }
        if (state_.stopping.load()) log::debug(log::Target::proxy, "proxy: verbinding afgebroken bij afsluiten");
    }

private:
    After handle_proxy_request() {
        if (!head_deadline_) {
            // Kept alive: the next request may be a while in coming, but not for ever.
            if (buffer_.size() == 0 && !page_.wait_readable(Clock::now() + state_.idle_limit)) return After::gone;
            head_deadline_ = Clock::now() + state_.head_limit;
        }
        http::request_parser<http::empty_body> head;
        head.header_limit(header_limit);
        // The declared length is judged after the token, in our own words. (Boost 1.74 takes
        // "no limit" for a limit of nothing, so the largest number stands for none.)
        head.body_limit(std::numeric_limits<std::uint64_t>::max());
        beast::error_code ec;
        page_.deadline = *std::exchange(head_deadline_, std::nullopt);
        http::read_header(page_, buffer_, head, ec);
        page_.deadline = Clock::time_point::max();
        if (ec) return after_failed_head(ec);
        // A page that has just sent a request is there; the first look comes a while later.
        next_peer_check_ = Clock::now() + peer_check_interval;

        const auto& req = head.get();
        version_ = req.version() == 10 ? 10 : 11;
        head_only_ = req.method() == http::verb::head;
        if (!has_defined_body_end(transfer_codings(req))) return answer(text_response(400, "Ongeldig verzoek"), false);
        const bool body_pending = !head.is_done();
        // With its body still unread the connection cannot carry another request.
        const bool keep = req.keep_alive() && !body_pending;

        const auto target = server_target(ssv(req.target()), state_.path_token);
        if (!target) return answer(text_response(403, "Verboden"), false);
        if (has_dot_segment(*target)) return answer(text_response(400, "Ongeldig verzoek"), false);
        // Taken away to make room while its head came in: the gateway has cut it already.
        if (!place_.begin_request()) return After::gone;

        std::vector<Header> headers;
        for (const auto& f : req) headers.push_back({std::string(f.name_string()), std::string(f.value())});
        const auto origin = allowed_origin(first_value(headers, "Origin"));
        const std::string method(req.method_string());

        if (method == "OPTIONS" && origin) {
            Response res = text_response(204, "");
            cors_headers(res, *origin);
            res.set(http::field::access_control_allow_methods, bsv(preflight_methods));
            res.set(http::field::access_control_allow_headers,
                    preflight_allow_headers(first_value(headers, "Access-Control-Request-Headers")));
            res.set(http::field::access_control_max_age, bsv(preflight_max_age));
            res.set("access-control-allow-private-network", "true");
            return answer(std::move(res), keep);
        }
        if (std::string_view(*target).substr(0, target->find('?')) == probe_path) {
            auto result = probe();
            if (!result) return After::gone;
            return answer(with_cors(json_response(std::move(*result)), origin), keep);
        }
        if (const auto declared = head.content_length(); declared && *declared > body_limit)
            return answer(with_cors(text_response(413, "Verzoek te groot"), origin), false);

        std::optional<std::string> body;
        bool keep_after_body = keep;
        if (body_pending) {
            keep_after_body = req.keep_alive();
            if (version_ == 11 && beast::iequals(bsv(first_value(headers, "Expect").value_or("")), "100-continue")) {
                http::response<http::empty_body> go_on{http::status::continue_, 11};
                page_.stall = state_.stall_limit;
                http::write(page_, go_on, ec);
                page_.stall = {};
                if (ec) return After::gone;
            }
            http::request_parser<http::string_body> full(std::move(head));
            full.body_limit(body_limit);
            page_.stall = state_.stall_limit;
            http::read(page_, buffer_, full, ec);
            page_.stall = {};
            if (state_.stopping.load()) return After::gone;
            if (ec == http::error::body_limit)
                return answer(with_cors(text_response(413, "Verzoek te groot"), origin), false);
            if (ec) return answer(with_cors(text_response(400, "Ongeldig verzoek"), origin), false);
            body = std::move(full.get().body());
        }
        return forward(method, *target, headers, std::move(body), origin, keep_after_body);
    }

    After after_failed_head(const beast::error_code& ec) {
        if (ec == http::error::end_of_stream) return After::gone;
        if (is_http_parse_error(ec) && !state_.stopping.load()) {
            // A head we cannot read leaves no way to find where its body ends.
            version_ = 11;
            head_only_ = false;
            return answer(text_response(400, "Ongeldig verzoek"), false);
        }
        if (!state_.stopping.load()) log::debug(log::Target::proxy, "proxy: verbinding beëindigd: {}", ec.message());
        return After::gone;
    }

    static Response with_cors(Response res, const std::optional<std::string>& origin) {
        if (origin) cors_headers(res, *origin);
        return res;
    }

    After answer(Response res, bool keep) {
        res.version(version_);
        res.keep_alive(keep);
        res.prepare_payload();
        if (res.result() == http::status::no_content) res.erase(http::field::content_length);
        beast::error_code ec;
        // A peer that takes none of our own answer cannot hold the connection with it.
        page_.stall = state_.stall_limit;
        if (head_only_) {
            http::response_serializer<http::string_body> sr{res};
            http::write_header(page_, sr, ec);
        } else {
            http::write(page_, res, ec);
        }
        page_.stall = {};
        if (ec) return After::gone;
        return keep ? After::keep : After::close;
    }

    // The page went away, or the gateway is stopping: the transfer in flight is given up.
    bool should_give_up() {
        if (state_.stopping.load()) return true;
        const auto now = Clock::now();
        if (now < next_peer_check_) return false;
        next_peer_check_ = now + peer_check_interval;
        page_gone_ = platform::peer_gone(socket_.native_handle());
        return page_gone_;
    }

    UpstreamLane& lane() {
        if (!lane_) lane_ = state_.lanes();
        return *lane_;
    }

    // The probe's JSON text, or nullopt when the page or the gateway went away meanwhile.
    std::optional<std::string> probe() {
        const auto order = proxy_route_order(state_.routes.size(), state_.preferred_route.load());
        for (const std::size_t index : order) {
            const Route& route = state_.routes[index];
            phttp::Request request;
            request.url = join_route_url(route.url, health_path);
            std::optional<int> status;
            const auto deadline = Clock::now() + state_.probe_head_limit;
            phttp::Handlers handlers;
            handlers.on_head = [&](const phttp::ResponseHead& h) {
                status = h.status;
                return false;  // the body is of no interest
            };
            handlers.cancelled = [&] { return should_give_up() || Clock::now() >= deadline; };
            (void)lane().perform(request, handlers);
            if (state_.stopping.load() || page_gone_) return std::nullopt;
            if (status && *status >= 200 && *status <= 299) {
                state_.preferred_route.store(index);
                return fmt::format(R"({{"verbonden":true,"route":{}}})", nlohmann::json(route.name).dump());
            }
        }
        return std::string(R"({"verbonden":false,"route":null})");
    }

    After forward(const std::string& method, const std::string& target, const std::vector<Header>& page_headers,
                  std::optional<std::string> body, const std::optional<std::string>& origin, bool keep) {
        const bool reading = is_reading_method(method);
        const bool limited = reading && !accepts_event_stream(first_value(page_headers, "Accept"));
        const auto bearer = bearer_token(first_value(page_headers, "Authorization"), state_.device_token);
        const auto headers = request_headers_upstream(page_headers);

        phttp::Request request;
        request.method = method;
        if (body || !reading) request.body = std::move(body).value_or(std::string());
        // A writing request that may have reached the server is never sent twice.
        request.send_once = !reading;

        std::optional<Error> last;
        const auto order = proxy_route_order(state_.routes.size(), state_.preferred_route.load());
        for (const std::size_t index : order) {
            const Route& route = state_.routes[index];
            request.url = join_route_url(route.url, target);
            request.headers = headers;
            if (bearer) request.headers.push_back({"Authorization", "Bearer " + *bearer});

            Stream stream(*this, origin, keep, Stream::Place{request.url, route.url});
            bool timed_out = false;
            const auto deadline = Clock::now() + state_.read_head_limit;
            phttp::Handlers handlers;
            handlers.on_head = [&](const phttp::ResponseHead& h) {
                state_.preferred_route.store(index);
                return stream.start(h);
            };
            handlers.on_body = [&](std::string_view piece) { return stream.piece(piece); };
            handlers.cancelled = [&] {
                if (!stream.flush() || should_give_up()) return true;
                if (limited && !stream.answered() && Clock::now() >= deadline) timed_out = true;
                return timed_out;
            };
            auto result = lane().perform(request, handlers);

            if (stream.answered()) {
                if (stream.refused_redirect()) {
                    log::warn(log::Target::proxy, "proxy: doorverwijzing van upstream {} buiten de route geweigerd",
                              route.name);
                    return answer(with_cors(text_response(502, "Doorverwijzing buiten de Zolk geweigerd"), origin), keep);
                }
                if (stream.failed_to_build())
                    return answer(with_cors(text_response(502, "kon respons niet opbouwen"), origin), keep);
                if (!result) return stream.hand_on_broken() ? After::close : After::abort;
                if (!stream.finish()) return After::abort;
                return stream.keeps_alive() ? After::keep : After::close;
            }
            if (state_.stopping.load() || page_gone_) return After::gone;
            if (timed_out) {
                log::debug(log::Target::proxy, "proxy: upstream {} ({}) antwoordt niet binnen de tijd", route.name,
                           route.url);
                last = Error(fmt::format("upstream {} antwoordt niet", route.name));
                continue;
            }
            log::debug(log::Target::proxy, "proxy: upstream {} ({}) onbereikbaar: {}", route.name, route.url,
                       result.error().full());
            const bool before_connection = result.error().is<phttp::BeforeConnection>();
            last = std::move(result).error().context(fmt::format("upstream {}", route.name));
            // A writing request that may have reached the server is never sent twice.
            if (!reading && !before_connection) break;
        }
        log::debug(log::Target::proxy, "proxy 502: {}", last ? last->full() : std::string("geen bereikbare upstream"));
        return answer(with_cors(text_response(502, "Zolk onbereikbaar"), origin), keep);
    }

    // The server's answer on its way to the page.
    class Stream {
    public:
        // Where the request went: a redirect may lead the page only further on that route.
        struct Place {
            std::string_view request_url;
            std::string_view route_url;
        };
        Stream(Connection& c, const std::optional<std::string>& origin, bool keep, Place place)
            : c_(c), origin_(origin), keep_(keep), place_(place) {}

        bool answered() const { return answered_; }
        bool failed_to_build() const { return build_failed_; }
        bool refused_redirect() const { return redirect_refused_; }
        bool keeps_alive() const { return keep_; }

        // The head waits in the output with the first body bytes, so that a small answer
        // leaves in one write.
        bool start(const phttp::ResponseHead& head) {
            answered_ = true;
            // A status line has three digits.
            build_failed_ = head.status < 100 || head.status > 999;
            if (build_failed_) return false;
            std::optional<std::string> location;
            if (head.status / 100 == 3)
                if (const auto given = first_value(head.headers, "Location")) {
                    location = page_redirect_location(*given, place_.request_url, place_.route_url, c_.state_.path_token);
                    if (!location) {
                        redirect_refused_ = true;
                        return false;
                    }
                }
            const bool bodyless = c_.head_only_ || head.status / 100 == 1 || head.status == 204 || head.status == 304;
            if (!bodyless) {
                if (c_.version_ == 11)
                    chunked_ = true;
                else
                    keep_ = false;  // the end of the connection marks the end of the body
            }
            body_ = !bodyless;
            AnswerHead framing;
            framing.status = head.status;
            framing.version = c_.version_;
            framing.chunked = chunked_;
            framing.keep_alive = keep_;
            framing.location = &location;
            framing.origin = &origin_;
            build_failed_ = !write_answer_head(out_, framing, head.headers);
            return ok_ = !build_failed_;
        }

        bool piece(std::string_view data) {
            if (!ok_ || !body_ || data.empty()) return ok_;
            if (chunked_) {
                fmt::format_to(std::back_inserter(out_), "{:x}\r\n", data.size());
                out_.append(data);
                out_.append("\r\n");
            } else {
                out_.append(data);
            }
            // It goes out when the transfer looks up from reading, as it does when the server
            // pauses (an event of a stream), or once a batch has gathered.
            if (out_.size() >= write_batch) return flush();
            return ok_;
        }

        // Hands on what has been gathered.
        bool flush() {
            if (!ok_) return false;
            if (out_.empty()) return true;
            beast::error_code ec;
            asio::write(c_.page_, asio::buffer(out_), ec);
            ok_ = !ec;
            out_.clear();
            return ok_;
        }

        bool finish() {
            // An empty chunk ends the body; pieces never make one, as they are never empty.
            constexpr std::string_view last_chunk = "0\r\n\r\n";
            if (!ok_) return false;
            if (chunked_) out_.append(last_chunk);
            return flush();
        }

        // The server broke off midway. A chunked body without its last chunk is broken to every
        // page, so what came still goes out and the connection ends in order: a reset would also
        // destroy what the page had not read yet, its head included. A body that only the end of
        // the connection delimits can be marked broken by a reset alone (false: reset).
        bool hand_on_broken() {
            if (!ok_ || !chunked_ || c_.state_.stopping.load() || c_.page_gone_) return false;
            return flush();
        }

    private:
        Connection& c_;
        const std::optional<std::string>& origin_;
        bool keep_;
        Place place_;
        bool answered_ = false;
        bool build_failed_ = false;
        bool redirect_refused_ = false;
        bool chunked_ = false;
        bool body_ = false;
        bool ok_ = true;
        std::string out_;  // bytes for the page not yet handed on
    };

    void close_in_order() {
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        if (ec) return;
        // Unread request bytes would make the close a reset, which can destroy the answer
        // before the page has read it.
        platform::drain(socket_.native_handle(), drain_limit, drain_quiet, drain_overall);
    }

    // The close that follows resets the connection instead of ending it in order.
    void abort() {
        beast::error_code ec;
        socket_.set_option(asio::socket_base::linger(true, 0), ec);
    }

    tcp::socket& socket_;
    PageStream page_;
    ProxyState& state_;
    PagePlace& place_;
    std::optional<Clock::time_point> head_deadline_;  // set: the next head's, counted already
    beast::flat_buffer buffer_;
    std::unique_ptr<UpstreamLane> lane_;
    Clock::time_point next_peer_check_{};
    bool page_gone_ = false;
    unsigned version_ = 11;
    bool head_only_ = false;
};

}  // namespace

void proxy_connection(tcp::socket& socket, ProxyState& state, PagePlace& place) {
    Connection(socket, state, place).run();
}

}  // namespace tolmare::proxy
