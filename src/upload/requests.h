#pragma once
// How every request of a sync pass reaches the paired server: over the pass's SyncContext, on
// the first route that can be reached, with the device token as bearer token. The answer comes
// back with any status; the caller maps it (first the statuses with a meaning of their own for
// its request, then status_to_error). Transport failures and an empty route list come back
// under the request's context phrase; status errors and the outcome kinds without one, so that
// their kind stays testable and their short form is the kind's own text.
//
// Only a failure before the connection stood (name lookup, TCP, TLS, or a time-out before
// those were done) moves on to the next route: nothing of the request reached that server.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/strict_json.h"
#include "platform/http_client.h"

namespace tolmare::upload {

// Links a recording's notes (if it has any) to its conversation on the paired server: the
// notes store's link_note_to_conversation, which lies beside this module, not below it.
using NoteLinker = std::function<Status(const std::filesystem::path& data_dir, std::string_view local_id,
                                        std::int64_t conversation_id, std::string_view fingerprint)>;

// Waits between attempts; the pass's own thread is the one that waits.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_on_this_thread(std::chrono::milliseconds wait);

// Built once at the start of a pass, passed by reference to every request of it, dropped at its
// end. One pass sends one request at a time, so it needs no lock.
struct SyncContext {
    SyncContext(std::vector<std::string> routes, std::string device_token, std::string fingerprint,
                platform::http::Client client, Sleeper sleep = sleep_on_this_thread);

    std::vector<std::string> routes;  // base URLs: the LAN address first, then the relay
    std::string device_token;         // the bearer token; never logged, never in an error
    std::string fingerprint;          // zolk_fingerprint of the stored ca-cert.pem
    platform::http::Session client;   // pinned; keeps its connections for the next request
    std::size_t last_route = 0;       // the route of the latest answer
    Sleeper sleep;
    NoteLinker link_notes;            // none: nothing to link
};

enum class Method { get, post, put };

// A JSON body, already compact text; it goes with Content-Type: application/json.
struct JsonBody {
    std::string text;
};

struct SyncRequest {
    Method method = Method::get;
    std::string path;  // appended to the route's base URL as it is ("/api/v1/recordings")
    // Raw bytes go without a content type. A POST or PUT without a body sends an empty one.
    std::variant<std::monostate, JsonBody, std::span<const std::uint8_t>> body;
    std::vector<platform::http::Header> headers;  // extra headers
    std::string phrase;                           // in front of a transport failure
};

struct Reply {
    int status = 0;
    // The whole body, or the transport's failure when the answer broke off after its head.
    Result<std::string> body = std::string();
};

// Sends the request on the routes from last_route on and remembers the route that answered.
// Errors: "<phrase>: geen route naar de Zolk bekend — opnieuw koppelen", "<phrase>: <transport>".
Result<Reply> send_via_routes(SyncContext& context, const SyncRequest& request);

// Whether a transport failure came before a connection to the server stood.
bool is_connect_failure(const Error& error);

// 200–299: none; 413: TeGroot; 401: Revoked; otherwise "Zolk gaf status 404 Not Found".
Status status_to_error(int status);

// Whether the body is a JSON object whose "code" is exactly "gesprek_onbekend".
bool is_gesprek_onbekend(const Reply& reply);

// The body's "detail" text, else "geen reden opgegeven"; at most 300 characters.
inline constexpr std::size_t max_detail_chars = 300;
std::string error_detail(const Reply& reply);

// Reads a 2xx reply's body with `decode`; an unreadable or unparsable body fails under `phrase`
// ("chunks-respons lezen: …").
template <class T, class Decode>
Result<T> read_reply(const Reply& reply, std::string_view phrase, Decode decode) {
    if (!reply.body.ok()) return Error(reply.body.error()).context(std::string(phrase));
    auto doc = strict_json::parse(reply.body.value());
    if (!doc) return std::move(doc).error().context(std::string(phrase));
    Result<T> out = decode(doc.value());
    return std::move(out).context(std::string(phrase));
}

// Two lowercase hexadecimal digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// A name as one path segment: every byte outside A-Z a-z 0-9 "-" "_" "." "~" as %XX, so a name
// from a stored file cannot add a query, a fragment or another segment to a request; "." and
// ".." are written out whole, so no client folds them away.
std::string encode_path_segment(std::string_view name);

// The retry policy of the chunk-status request and the chunk PUT: three attempts, with waits of
// 400 ms before the second and 800 ms before the third.
inline constexpr int max_attempts = 3;
std::chrono::milliseconds retry_wait(int attempt);

// Runs `attempt` until it succeeds, fails with an error that `is_final` accepts, or has failed
// three times; `failed(attempt_number, error)` hears of every other failure, the third too.
// Answers the last result.
template <class T, class Attempt, class IsFinal, class Failed>
Result<T> with_retries(SyncContext& context, Attempt attempt, IsFinal is_final, Failed failed) {
    for (int n = 1;; ++n) {
        if (n > 1) context.sleep(retry_wait(n));
        Result<T> result = attempt();
        if (result.ok() || is_final(result.error())) return result;
        failed(n, result.error());
        if (n == max_attempts) return result;
    }
}

}  // namespace tolmare::upload
