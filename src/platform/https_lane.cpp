#include "platform/https_lane.h"

// Beast's parser (header-only) frames the answers; with g++ 12, Boost 1.74 needs <utility> first.
#include <utility>

#include <boost/beast/http/basic_parser.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/http_shared.h"
#include "platform/sockets.h"

namespace tolmare::platform::http {

namespace {

namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

// How long a wait lasts before the cancel check is asked again.
constexpr auto look_interval = std::chrono::milliseconds(50);
// Plain text handed on in one go at most while an answer streams without a pause; the cancel
// check (which also lets the caller hand on what it gathered) is asked between such runs.
constexpr std::size_t look_after_bytes = 64 * 1024;
// The most that one read of plain text takes: one record's worth.
constexpr std::size_t plain_piece = 16 * 1024;
constexpr std::uint32_t answer_head_limit = 100 * 1024;
constexpr std::size_t max_kept = 4;

std::string openssl_error_text() { return shared::openssl_error_text("onbekende TLS-fout"); }

using shared::has_header;
using shared::unsafe_text;

Error before_connection(Error e) { return std::move(e.mark<BeforeConnection>()); }

// Every descriptor a wait may have seen is closed this way (sockets.h).
void close_waited(int fd) {
    release_descriptor(fd);
    ::close(fd);
}

// Where a URL leads: https only, a host (a name, an IPv4 address or a bracketed IPv6 one), an
// optional port and the request target.
struct Place {
    std::string host;         // without brackets
    std::uint16_t port = 443;
    bool literal = false;     // an IP address rather than a name
    std::string host_header;  // as the Host header carries it
    std::string target;       // path and query
    std::string key() const { return host_header; }
};

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

Result<Place> parse_place(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size() || !text::equal_ignoring_ascii_case(url.substr(0, scheme.size()), scheme))
        return before_connection(Error("alleen https-adressen, niet '" + std::string(url) + "'"));
    std::string_view rest = url.substr(scheme.size());
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view target = rest.substr(authority_end);
    if (const auto hash = target.find('#'); hash != target.npos) target = target.substr(0, hash);
    Place place;
    std::optional<std::string_view> port_text;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == authority.npos) return before_connection(Error("ongeldig adres '" + std::string(url) + "'"));
        place.host = std::string(authority.substr(1, close - 1));
        const auto after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return before_connection(Error("ongeldig adres '" + std::string(url) + "'"));
        if (!after.empty()) port_text = after.substr(1);
        in6_addr v6{};
        if (inet_pton(AF_INET6, place.host.c_str(), &v6) != 1)
            return before_connection(Error("ongeldig adres '" + std::string(url) + "'"));
        place.literal = true;
    } else {
        const auto colon = authority.find(':');
        place.host = std::string(authority.substr(0, colon));
        if (colon != authority.npos) port_text = authority.substr(colon + 1);
        if (place.host.empty() || !std::all_of(place.host.begin(), place.host.end(), is_host_char))
            return before_connection(Error("ongeldig adres '" + std::string(url) + "'"));
        in_addr v4{};
        place.literal = inet_pton(AF_INET, place.host.c_str(), &v4) == 1;
    }
    if (port_text) {
        const std::string_view digits = *port_text;
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return before_connection(Error("ongeldige poort in '" + std::string(url) + "'"));
        const unsigned long port = std::stoul(std::string(digits));
        if (port == 0 || port > 65535) return before_connection(Error("ongeldige poort in '" + std::string(url) + "'"));
        place.port = static_cast<std::uint16_t>(port);
    }
    for (const char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return before_connection(Error("ongeldig teken in het doel van '" + std::string(url) + "'"));
    place.target = target.empty() ? "/" : target.front() == '?' ? "/" + std::string(target) : std::string(target);
    const std::string shown = place.host.find(':') != std::string::npos ? "[" + place.host + "]" : place.host;
    place.host_header = place.port == 443 ? shown : shown + ":" + std::to_string(place.port);
    return place;
}

// OpenSSL's sockets write with write(), which raises SIGPIPE on a connection the peer closed;
// this one sends without it.
int bio_write(BIO* bio, const char* data, int size) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) note_wanting(fd, POLLOUT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int bio_read(BIO* bio, char* data, int size) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(fd, data, static_cast<std::size_t>(size), 0);
    if ((n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) || (n > 0 && n < size)) note_wanting(fd, POLLIN);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socket_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tolmare-socket");
        if (m) {
            BIO_meth_set_write(m, bio_write);
            BIO_meth_set_read(m, bio_read);
            BIO_meth_set_ctrl(m, bio_ctrl);
            BIO_meth_set_create(m, bio_create);
        }
        return m;
    }();
    return method;
}

// One TLS connection to one place.
struct Connection {
    std::string key;
    int fd = -1;
    SSL* ssl = nullptr;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) close_waited(fd);
    }
    // Nothing has come since the last answer: no end, no reset, no stray bytes.
    bool quiet() const {
        return !SSL_has_pending(ssl) && poll_now(fd, POLLIN | POLLRDHUP) == 0;
    }
};

// Answers framed by Beast; the head is gathered here, body pieces go straight to `on_body`.
class AnswerParser : public beast::http::basic_parser<false> {
public:
    ResponseHead head;
    std::function<bool(std::string_view)> on_body;  // false: stop
    bool stopped = false;

private:
    void on_request_impl(beast::http::verb, beast::string_view, beast::string_view, int,
                         beast::error_code&) override {}
    void on_response_impl(int code, beast::string_view, int, beast::error_code&) override { head.status = code; }
    void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value,
                       beast::error_code&) override {
        if (!is_header_done()) head.headers.push_back({std::string(name), std::string(value)});
    }
    void on_header_impl(beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
    std::size_t on_body_impl(beast::string_view body, beast::error_code& ec) override { return take(body, ec); }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override {
        return take(body, ec);
    }
    void on_finish_impl(beast::error_code&) override {}

    std::size_t take(beast::string_view body, beast::error_code& ec) {
        if (!body.empty() && on_body && !on_body({body.data(), body.size()})) {
            stopped = true;
            ec = beast::http::error::bad_alloc;  // any error ends the parse; `stopped` says why
        }
        return body.size();
    }
};

// A name lookup on a thread of its own, which says through `ready` that it is done: a wait
// on a descriptor is one that a fiber loop can run others beside.
struct Resolved {
    std::mutex mutex;
    bool done = false;  // under mutex
    int code = 0;
    addrinfo* list = nullptr;
    int ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Resolved() {
        if (list) freeaddrinfo(list);
        if (ready >= 0) ::close(ready);
    }
};

}  // namespace

struct Lane::State {
    Client client;
    SSL_CTX* ctx = nullptr;
    std::optional<Error> setup_error;
    std::vector<std::unique_ptr<Connection>> kept;  // at most one per place
    struct Ticket {
        std::string key;
        SSL_SESSION* session;
    };
    std::vector<Ticket> tickets;  // the last resumable session per place
    std::vector<char> plain = std::vector<char>(plain_piece);
    std::string pending;  // answer bytes read but not yet taken by the parser

    explicit State(Client c) : client(std::move(c)) {}
    ~State() {
        kept.clear();
        for (auto& t : tickets) SSL_SESSION_free(t.session);
        if (ctx) SSL_CTX_free(ctx);
    }

    static int ex_index() {
        static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }
    static int key_index() {
        static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }

    // A resumable session the server handed out: the next connection to its place resumes it.
    static int on_new_session(SSL* ssl, SSL_SESSION* session) {
        auto* self = static_cast<State*>(SSL_get_ex_data(ssl, ex_index()));
        const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, key_index()));
        if (!self || !key) return 0;
        for (auto& t : self->tickets)
            if (t.key == *key) {
                SSL_SESSION_free(t.session);
                t.session = session;
                return 1;
            }
        self->tickets.push_back({*key, session});
        return 1;
    }

    Status set_up() {
        if (ctx) return {};
        if (setup_error) return *setup_error;
        const ClientSettings& settings = client.settings();
        auto refuse = [&](std::string why) -> Status {
            setup_error = Error(std::move(why)).context("verbindingslaan opzetten");
            return *setup_error;
        };
        if (settings.trust != Trust::pinned) return refuse("alleen voor een vastgepinde autoriteit");
        if (settings.plain_http_to_loopback || settings.environment_proxy)
            return refuse("geen gewone http en geen proxy");
        if (settings.limits.low_speed_bytes > 0) return refuse("geen snelheidsgrens");
        if (!socket_method()) return refuse("socketlaag voor TLS niet beschikbaar");
        ERR_clear_error();
        const std::string& pem = client.authority_pem();
        std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                     &BIO_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(
            in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
        if (!cert) return refuse(openssl_error_text());
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        if (!made) return refuse(openssl_error_text());
        X509_STORE* store = SSL_CTX_get_cert_store(made);
        // The pinned certificate is the anchor, whatever its place in the chain.
        if (X509_STORE_add_cert(store, cert.get()) != 1 || X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN) != 1 ||
            SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION) != 1) {
            SSL_CTX_free(made);
            return refuse(openssl_error_text());
        }
        SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
        // A body delimited by the end of the connection ends there, as it does without TLS.
        SSL_CTX_set_options(made, SSL_OP_IGNORE_UNEXPECTED_EOF);
        // One read takes a whole record (and what follows of the next), rather than its header
        // and then the rest. The buffer stays one record long: OpenSSL moves what it holds of
        // the next record to the front of its buffer before each record, so a longer one would
        // copy a long answer more than once.
        SSL_CTX_set_read_ahead(made, 1);
        SSL_CTX_set_mode(made, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_CTX_set_session_cache_mode(made, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(made, &State::on_new_session);
        ctx = made;
        return {};
    }

    Connection* find(const std::string& key) {
        for (auto& c : kept)
            if (c->key == key) return c.get();
        return nullptr;
    }
    void drop(const Connection* c) {
        std::erase_if(kept, [&](const std::unique_ptr<Connection>& k) { return k.get() == c; });
    }

    // Waits until `fd` is ready for `events`, at most one look interval and never past `until`;
    // false when `until` has passed.
    static bool wait(int fd, short events, Clock::time_point until) {
        const auto now = Clock::now();
        if (now >= until) return false;
        (void)wait_ready(fd, events, std::min<Clock::time_point>(until, now + look_interval));
        // On a fiber loop, other lanes ran meanwhile on this thread and may have left their
        // failures in its OpenSSL error queue, which the next call would take for its own.
        ERR_clear_error();
        return true;
    }

    Result<std::unique_ptr<Connection>> connect(const Place& place, Clock::time_point until, const Handlers& handlers);
    Result<int> open_socket(const Place& place, Clock::time_point until, const Handlers& handlers);
};

namespace {

bool asked_to_stop(const Handlers& handlers) { return handlers.cancelled && handlers.cancelled(); }

Error stopped_error() { return std::move(Error("overdracht afgebroken").mark<Cancelled>()); }

}  // namespace

// The addresses of the place (its own when it is one), then the first that takes a TCP
// connection before `until`.
Result<int> Lane::State::open_socket(const Place& place, Clock::time_point until, const Handlers& handlers) {
    const std::string port = std::to_string(place.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = place.literal ? AI_NUMERICHOST : AI_ADDRCONFIG;
    auto resolved = std::make_shared<Resolved>();
    if (place.literal) {
        resolved->code = getaddrinfo(place.host.c_str(), port.c_str(), &hints, &resolved->list);
    } else {
        // A name lookup cannot be bounded or called off; it runs beside the transfer, which
        // waits for it only as long as its limit and its cancel check allow.
        bool beside = resolved->ready >= 0;
        if (beside) {
            try {
                std::thread([resolved, host = place.host, port, hints] {
                    addrinfo* list = nullptr;
                    const int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
                    {
                        std::lock_guard lock(resolved->mutex);
                        resolved->code = code;
                        resolved->list = list;
                        resolved->done = true;
                    }
                    const std::uint64_t one = 1;
                    (void)!::write(resolved->ready, &one, sizeof one);
                }).detach();
            } catch (const std::system_error&) {
                beside = false;
            }
        }
        if (!beside) {
            resolved->code = getaddrinfo(place.host.c_str(), port.c_str(), &hints, &resolved->list);
            resolved->done = true;
        }
        const auto done = [&] {
            std::lock_guard lock(resolved->mutex);
            return resolved->done;
        };
        // The lookup's thread may be the one to close its descriptor, later.
        struct Release {
            int fd;
            ~Release() { release_descriptor(fd); }
        } release{resolved->ready};
        while (!done()) {
            if (!wait(resolved->ready, POLLIN, until))
                return before_connection(Error("naam opzoeken duurde te lang").context("'" + place.host + "' opzoeken"))
                    .mark<TimedOut>();
            if (!done() && asked_to_stop(handlers)) return before_connection(stopped_error());
        }
    }
    if (resolved->code != 0 || !resolved->list)
        return before_connection(Error(gai_strerror(resolved->code)).context("'" + place.host + "' opzoeken"))
            .mark<HostNotFound>();

    int last_errno = ECONNREFUSED;
    for (const addrinfo* a = resolved->list; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            last_errno = errno;
            continue;
        }
        const int on = 1, idle = 60;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
        int err = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) err = errno;
        while (err == EINPROGRESS || err == EINTR) {
            if (asked_to_stop(handlers)) {
                close_waited(fd);
                return before_connection(stopped_error());
            }
            if (!wait(fd, POLLOUT, until)) {
                close_waited(fd);
                return before_connection(Error("verbinden duurde te lang").context("verbinden met " + place.key()))
                    .mark<TimedOut>();
            }
            if (poll_now(fd, POLLOUT) <= 0) continue;
            socklen_t size = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
        }
        if (err == 0) return fd;
        close_waited(fd);
        last_errno = err;
    }
    Error e = Error::from_errno(last_errno).context("verbinden met " + place.key());
    if (last_errno == ETIMEDOUT)
        e.mark<TimedOut>();
    else
        e.mark<ConnectFailed>();
    return before_connection(std::move(e));
}

Result<std::unique_ptr<Connection>> Lane::State::connect(const Place& place, Clock::time_point until,
                                                         const Handlers& handlers) {
    auto fd = open_socket(place, until, handlers);
    if (!fd) return std::move(fd).error();
    auto c = std::make_unique<Connection>();
    c->key = place.key();
    c->fd = *fd;
    ERR_clear_error();
    c->ssl = SSL_new(ctx);
    BIO* bio = c->ssl ? BIO_new(socket_method()) : nullptr;
    if (!bio) return before_connection(Error(openssl_error_text()).context("TLS opzetten")).mark<TlsFailed>();
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(c->fd)));
    SSL_set_bio(c->ssl, bio, bio);
    SSL_set_ex_data(c->ssl, ex_index(), this);
    SSL_set_ex_data(c->ssl, key_index(), &c->key);
    X509_VERIFY_PARAM* param = SSL_get0_param(c->ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const bool named = place.literal ? X509_VERIFY_PARAM_set1_ip_asc(param, place.host.c_str()) == 1
                                     : X509_VERIFY_PARAM_set1_host(param, place.host.c_str(), 0) == 1;
    static constexpr unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    if (!named || (!place.literal && SSL_ctrl(c->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                                       const_cast<char*>(place.host.c_str())) != 1) ||
        SSL_set_alpn_protos(c->ssl, alpn, sizeof alpn) != 0)
        return before_connection(Error(openssl_error_text()).context("TLS opzetten")).mark<TlsFailed>();
    for (const auto& t : tickets)
        if (t.key == c->key) SSL_set_session(c->ssl, t.session);

    for (;;) {
        const int done = SSL_connect(c->ssl);
        if (done == 1) break;
        const int why = SSL_get_error(c->ssl, done);
        if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
            if (asked_to_stop(handlers)) return before_connection(stopped_error());
            if (!wait(c->fd, why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until))
                return before_connection(Error("TLS-handdruk duurde te lang").context("TLS met " + place.key()))
                    .mark<TimedOut>();
            continue;
        }
        const long verdict = SSL_get_verify_result(c->ssl);
        std::string cause = verdict != X509_V_OK ? X509_verify_cert_error_string(verdict) : openssl_error_text();
        if (why == SSL_ERROR_SYSCALL && verdict == X509_V_OK && errno != 0) cause = Error::from_errno(errno).cause();
        Error e = Error(std::move(cause)).context("TLS met " + place.key());
        if (verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH)
            e.mark<NameMismatch>();
        else
            e.mark<TlsFailed>();
        return before_connection(std::move(e));
    }
    if (SSL_get_verify_result(c->ssl) != X509_V_OK || !SSL_get0_peer_certificate(c->ssl))
        return before_connection(Error("server toonde geen geldig certificaat").context("TLS met " + place.key()))
            .mark<TlsFailed>();
    return c;
}

Lane::Lane(Client client) : state_(std::make_unique<State>(std::move(client))) {}
Lane::~Lane() = default;

Result<ResponseHead> Lane::perform(const Request& request, const Handlers& handlers) {
    if (auto checked = shared::check_headers(request.headers); !checked) return std::move(checked).error();
    // The lane frames the body itself.
    for (const auto& h : request.headers)
        if (text::equal_ignoring_ascii_case(h.name, "Content-Length") ||
            text::equal_ignoring_ascii_case(h.name, "Transfer-Encoding"))
            return Error("kopregel '" + h.name + "' bepaalt de transportlaag zelf").context("verzoek opbouwen");
    if (std::holds_alternative<BodyReader>(request.body))
        return Error("een gestroomde inhoud gaat niet over deze verbindingslaan").context("verzoek opbouwen");
    if (request.method.empty() || unsafe_text(request.method) || request.method.find(' ') != std::string::npos)
        return Error("ongeldige methode '" + request.method + "'").context("verzoek opbouwen");

    State& s = *state_;
    if (auto ready = s.set_up(); !ready) return before_connection(std::move(ready).error());
    auto place = parse_place(request.url);
    if (!place) return std::move(place).error().context("verzoek opbouwen");

    const ClientSettings& settings = s.client.settings();
    const Limits& limits = settings.limits;
    const auto start = Clock::now();
    const auto never = Clock::time_point::max();
    const auto total_until = limits.total.count() > 0 ? start + limits.total : never;
    const auto head_until = limits.head.count() > 0 ? std::min(total_until, start + limits.head) : total_until;
    const bool head_only = request.method == "HEAD";

    // The request as it leaves: its head, then its body, in one write when the body is small;
    // a large one is written from where it is rather than copied behind the head.
    const auto* text_body = std::get_if<std::string>(&request.body);
    const bool send_body = text_body && !head_only;
    const bool body_apart = send_body && text_body->size() > plain_piece;
    std::string out;
    out.reserve(256 + (send_body && !body_apart ? text_body->size() : 0));
    out.append(request.method).append(" ").append(place->target).append(" HTTP/1.1\r\n");
    if (!has_header(request.headers, "Host")) out.append("Host: ").append(place->host_header).append("\r\n");
    if (!settings.user_agent.empty() && !has_header(request.headers, "User-Agent"))
        out.append("User-Agent: ").append(settings.user_agent).append("\r\n");
    if (!has_header(request.headers, "Accept")) out.append("Accept: */*\r\n");
    for (const auto& h : request.headers) out.append(h.name).append(": ").append(h.value).append("\r\n");
    if (send_body) out.append("Content-Length: ").append(std::to_string(text_body->size())).append("\r\n");
    out.append("\r\n");
    if (send_body && !body_apart) out.append(*text_body);
    const std::string_view parts[] = {out, body_apart ? std::string_view(*text_body) : std::string_view()};

    for (int attempt = 0;; ++attempt) {
        Connection* c = s.find(place->key());
        // A request that goes out once goes only on a connection that nothing has ended.
        if (c && request.send_once && !c->quiet()) {
            s.drop(c);
            c = nullptr;
        }
        const bool reused = c != nullptr;
        if (!c) {
            const auto connect_until =
                limits.connect.count() > 0 ? std::min(total_until, Clock::now() + limits.connect) : total_until;
            auto made = s.connect(*place, connect_until, handlers);
            if (!made) return std::move(made).error();
            // One connection per place, and no more places than a route list holds.
            if (s.kept.size() >= max_kept) s.kept.erase(s.kept.begin());
            s.kept.push_back(std::move(*made));
            c = s.kept.back().get();
        }

        // Sending.
        bool unanswered = false;  // the connection failed before any byte of the answer came
        std::optional<Error> failed;
        ERR_clear_error();
        for (std::size_t part = 0, sent = 0; part < std::size(parts) && !failed && !unanswered;) {
            if (sent == parts[part].size()) {
                ++part;
                sent = 0;
                continue;
            }
            std::size_t n = 0;
            if (SSL_write_ex(c->ssl, parts[part].data() + sent, parts[part].size() - sent, &n) == 1) {
                sent += n;
                continue;
            }
            const int why = SSL_get_error(c->ssl, 0);
            if (why == SSL_ERROR_WANT_WRITE || why == SSL_ERROR_WANT_READ) {
                if (asked_to_stop(handlers)) failed = stopped_error();
                else if (!State::wait(c->fd, why == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, total_until))
                    failed = std::move(Error("verzoek verzenden duurde te lang").mark<TimedOut>());
                continue;
            }
            unanswered = true;
        }

        // Reading the answer.
        std::optional<AnswerParser> parser;
        auto fresh_parser = [&] {
            parser.emplace();
            parser->head.headers.reserve(16);
            parser->header_limit(answer_head_limit);
            parser->body_limit(std::numeric_limits<std::uint64_t>::max());
            if (head_only) parser->skip(true);
        };
        fresh_parser();
        s.pending.clear();
        bool any_answer = false, head_given = false, complete = false, keep = false, too_large = false;
        std::uint64_t body_bytes = 0;
        std::size_t since_look = 0;
        const std::size_t max_body = settings.max_body;
        auto body_sink = [&](std::string_view piece) {
            body_bytes += piece.size();
            since_look += piece.size();
            if (max_body > 0 && body_bytes > max_body) {
                too_large = true;
                return false;
            }
            return !handlers.on_body || handlers.on_body(piece);
        };
        // Takes what the parser can of `bytes`; answers false when the transfer ends here.
        auto take = [&](std::string_view bytes) -> bool {
            for (;;) {
                beast::error_code ec;
                const std::size_t used = parser->put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
                bytes.remove_prefix(used);
                if (ec == beast::http::error::need_more) break;
                if (ec) {
                    if (too_large) {
                        failed = std::move(Error("antwoord groter dan " + std::to_string(max_body) + " bytes")
                                               .mark<Cancelled>()
                                               .mark<BodyTooLarge>());
                    } else if (parser->stopped) {
                        failed = stopped_error();
                    } else {
                        failed = Error(ec.message()).context("antwoord van de server lezen");
                    }
                    return false;
                }
                if (parser->is_header_done() && !head_given) {
                    const int status = parser->head.status;
                    // Interim answers are passed over; the final one follows on the same connection.
                    if (status >= 100 && status < 200 && status != 101) {
                        fresh_parser();
                        if (bytes.empty()) break;
                        continue;
                    }
                    head_given = true;
                    const auto length = parser->content_length();
                    if (max_body > 0 && length && *length > max_body && !head_only) {
                        failed = std::move(Error("antwoord groter dan " + std::to_string(max_body) + " bytes")
                                               .mark<Cancelled>()
                                               .mark<BodyTooLarge>());
                        return false;
                    }
                    if (handlers.on_head && !handlers.on_head(parser->head)) {
                        failed = stopped_error();
                        return false;
                    }
                    parser->on_body = body_sink;
                }
                if (parser->is_done()) {
                    complete = true;
                    // After a switch of protocols the connection no longer speaks HTTP.
                    keep = parser->keep_alive() && parser->head.status != 101 && bytes.empty() &&
                           !SSL_has_pending(c->ssl);
                    return false;
                }
                if (bytes.empty() || used == 0) break;
            }
            s.pending.assign(bytes.data(), bytes.size());
            return true;
        };

        // The answer cannot be there yet: the first look is a wait, not a read.
        bool wait_first = !SSL_has_pending(c->ssl);
        while (!failed && !unanswered && !complete) {
            if (std::exchange(wait_first, false)) {
                if (asked_to_stop(handlers)) failed = stopped_error();
                else if (!State::wait(c->fd, POLLIN, head_until))
                    failed = std::move(Error("geen antwoord binnen " + std::to_string(limits.head.count()) + " ms")
                                           .mark<TimedOut>());
                continue;
            }
            std::size_t got = 0;
            if (SSL_read_ex(c->ssl, s.plain.data(), s.plain.size(), &got) == 1) {
                any_answer = true;
                bool go_on;
                if (s.pending.empty()) {
                    go_on = take({s.plain.data(), got});
                } else {
                    std::string joined = std::move(s.pending);
                    joined.append(s.plain.data(), got);
                    go_on = take(joined);
                }
                if (!go_on) break;
                if (since_look >= look_after_bytes) {
                    since_look = 0;
                    if (asked_to_stop(handlers)) failed = stopped_error();
                }
                continue;
            }
            const int why = SSL_get_error(c->ssl, 0);
            if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
                // Everything that came is handed on; the caller may look up before the wait.
                since_look = 0;
                if (asked_to_stop(handlers)) {
                    failed = stopped_error();
                } else if (!State::wait(c->fd, why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
                                        head_given ? total_until : head_until)) {
                    failed = head_given || total_until == head_until
                                 ? std::move(Error("overdracht duurde langer dan " +
                                                   std::to_string(limits.total.count()) + " ms")
                                                 .mark<TimedOut>())
                                 : std::move(Error("geen antwoord binnen " + std::to_string(limits.head.count()) + " ms")
                                                 .mark<TimedOut>());
                }
                continue;
            }
            if (why == SSL_ERROR_ZERO_RETURN || (why == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
                // The end of the connection: the end of an answer that runs until it, or a cut.
                const int os_error = errno;
                ERR_clear_error();
                if (!any_answer) {
                    unanswered = true;
                    break;
                }
                beast::error_code ec;
                parser->put_eof(ec);
                if (!ec && head_given && parser->is_done()) {
                    complete = true;
                    keep = false;
                } else if (why == SSL_ERROR_SYSCALL && os_error != 0) {
                    failed = Error::from_errno(os_error).context("antwoord van de server lezen");
                } else {
                    failed = Error("de server brak het antwoord af").context("antwoord van de server lezen");
                }
                break;
            }
            if (!any_answer) {
                unanswered = true;
                break;
            }
            failed = Error(openssl_error_text()).context("antwoord van de server lezen");
        }

        if (complete) {
            if (!keep) s.drop(c);
            return std::move(parser->head);
        }
        s.drop(c);
        if (failed) return std::move(*failed);
        // Nothing of the answer came. On a kept connection that the server may have closed
        // meanwhile, a request that may go again goes once more on a new one.
        if (reused && attempt == 0) {
            if (request.send_once) return Error("verbinding gesloten zonder antwoord; verzoek niet opnieuw verzonden");
            continue;
        }
        return Error("de server sloot de verbinding zonder antwoord");
    }
}

}  // namespace tolmare::platform::http
