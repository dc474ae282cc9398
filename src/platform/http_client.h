#pragma once
// Outbound HTTP over TLS, the one transport of every request the core sends to a server.
// A transfer speaks HTTP/1.1 only and follows no redirect. Unless its client says otherwise it
// never goes through a proxy (neither the environment's nor the system's), accepts https URLs
// only, and trusts no built-in or system root: either exactly the one authority it was built
// with (and the certificate must name the host of the URL), or, for a first contact, anything.
// Only the self-updater's clients say otherwise: they follow the environment's proxy
// variables, trust the system's authorities, and may reach the local gateway over plain http.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"

namespace tolmare::platform::http {

// Markers on the Error of a failed transfer. At most one of the first six is set; callers
// branch on them, never on the text (the cause keeps the library's own English wording).
struct TimedOut {};       // a time limit of the client ran out
struct HostNotFound {};   // the host name could not be resolved
struct ConnectFailed {};  // no TCP connection (refused, unreachable)
struct TlsFailed {};      // handshake or certificate failure, other than the name
struct NameMismatch {};   // the certificate is trusted but not valid for the URL's host
struct Cancelled {};      // the caller's cancel check or one of its callbacks stopped it
// The answer body was larger than the client's max_body; set together with Cancelled.
struct BodyTooLarge {};
// Set beside the above when the failure came before a connection to the server was up (TCP
// and TLS done): nothing of the request can have reached the server.
struct BeforeConnection {};

enum class Trust {
    pinned,  // exactly the authority in ClientSettings::ca_pem, with the host name check
    any,     // every certificate, whatever its issuer, name or validity; no host name check
    // The system's authorities (OpenSSL's default places), and the one in ca_pem when it is
    // not empty; with the host name check.
    system,
};

struct Limits {
    std::chrono::milliseconds total{0};    // the whole transfer; 0: none
    std::chrono::milliseconds connect{0};  // TCP and TLS set-up; 0: the library's default
    std::chrono::milliseconds head{0};     // until the answer head is complete; 0: none
    // Abort when fewer than low_speed_bytes per second arrive for low_speed_time; 0: off.
    std::int64_t low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
};

struct ClientSettings {
    std::string user_agent;  // the User-Agent of every request, unless a request gives its own
    Trust trust = Trust::pinned;
    std::string ca_pem;  // Trust::pinned: PEM text; its first certificate is the only root
    Limits limits;
    // Answer bodies above this many bytes fail, at the head already when it announces such a
    // length; 0: unlimited.
    std::size_t max_body = 0;
    // Also plain http:// URLs, to the host 127.0.0.1 only (the local gateway); any other host
    // is refused before anything is sent.
    bool plain_http_to_loopback = false;
    // Follow the environment's proxy variables (http_proxy, https_proxy, no_proxy, ...).
    bool environment_proxy = false;
};

// A checked set of settings (the authority parsed). Cheap to copy, usable from any thread.
class Client {
public:
    // Fails when the settings cannot work, e.g. a pinned client whose PEM holds no certificate
    // (or a system client whose non-empty PEM holds none).
    static Result<Client> build(ClientSettings settings);

    const ClientSettings& settings() const;

    struct Impl;

private:
    friend class Session;
    friend class Lane;
    // Trust::pinned: the one trusted certificate, as PEM.
    const std::string& authority_pem() const;
    explicit Client(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};

// A request body produced piece by piece. `read` fills at most `size` bytes into `buffer` and
// answers how many it wrote, 0 at the end, or nullopt to abort the transfer (Cancelled).
struct BodyReader {
    std::function<std::optional<std::size_t>(char* buffer, std::size_t size)> read;
    std::optional<std::uint64_t> length;  // unknown: sent with chunked transfer coding
};

struct Request {
    std::string method = "GET";
    std::string url;
    // Sent as given, in this order, repeats kept; an empty value is sent as an empty value.
    // A name or value holding CR, LF or NUL fails the request before anything is sent.
    // Without a Content-Type of its own a body goes without one, and no "Expect" is added.
    std::vector<Header> headers;
    std::variant<std::monostate, std::string, BodyReader> body;
    // Goes out at most once. Otherwise, when a kept-open connection closes without an answer,
    // the request is sent again on a new one (the server may have acted on it already).
    bool send_once = false;
};

struct ResponseHead {
    int status = 0;
    std::vector<Header> headers;  // as received, in order (interim 1xx answers are skipped)
    // The value of the first header of this name (ASCII case ignored), if any.
    std::optional<std::string> header(std::string_view name) const;
};

struct Handlers {
    // Called once with the final answer head, before any body byte; false aborts (Cancelled).
    std::function<bool(const ResponseHead&)> on_head;
    // Each piece of the body as it arrives; false aborts (Cancelled). Absent: body dropped.
    std::function<bool(std::string_view)> on_body;
    // Polled while the transfer runs, also while it waits for the connection or the head, at
    // least every 50 ms; true aborts it promptly (Cancelled).
    std::function<bool()> cancelled;
};

// One lane of requests: keeps its connections open for the next request to the same server.
// Not for concurrent use; give each thread its own.
class Session {
public:
    explicit Session(Client client);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;

    // Runs one request to its end and answers its head; the body went to on_body. Any answer
    // status is a success here; a body cut off before its announced end is a failure.
    Result<ResponseHead> perform(const Request& request, const Handlers& handlers = {});

    struct State;

private:
    std::unique_ptr<State> state_;
};

struct Response {
    int status = 0;
    std::vector<Header> headers;
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
};

// One request on a fresh session, the answer body collected in memory.
Result<Response> fetch(const Client& client, const Request& request);

}  // namespace tolmare::platform::http
