/*
 * Sends one request to the first reachable route and returns the status with whatever became of
 * the body, and holds the helpers that turn such a reply into an error, a reason text or a yes or
 * no. An answer stores its route in the context's last_route, so the next request of the pass
 * starts where the last one got through. The remaining helpers format digests, path segments and
 * waits, and keep no state.
 */
#include "upload/requests.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

#include "common/http_status.h"
#include "common/log.h"
#include "common/text.h"
#include "upload/outcome.h"

namespace tolmare::upload {

namespace http = platform::http;
namespace sj = strict_json;

namespace {

const char* method_name(Method m) {
    switch (m) {
        case Method::get:
            return "GET";
        case Method::post:
            return "POST";
        case Method::put:
            return "PUT";
    }
    return "GET";
}

// A top-level string member of the body, when the body is a JSON object without a repeated key.
std::optional<std::string> string_member(const Reply& reply, std::string_view key) {
    // A body that broke off, text that does not parse, a missing key and a value that is not a
    // string all give nullopt, so callers cannot tell these cases apart.
    if (!reply.body.ok()) return std::nullopt;
    const auto doc = sj::parse(reply.body.value());
    if (!doc) return std::nullopt;
    const auto fields = sj::ObjectFields::of(doc.value(), "een object");
    if (!fields) return std::nullopt;
    const sj::Value* v = fields.value().find(key);
    if (!v || v->kind != sj::Value::Kind::string) return std::nullopt;
    return v->text;
}

}  // namespace

void sleep_on_this_thread(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

SyncContext::SyncContext(std::vector<std::string> routes_, std::string device_token_, std::string fingerprint_,
                         http::Client client_, Sleeper sleep_)
    : routes(std::move(routes_)),
      device_token(std::move(device_token_)),
      fingerprint(std::move(fingerprint_)),
      client(std::move(client_)),
      sleep(std::move(sleep_)) {}

bool is_connect_failure(const Error& error) {
    // Any other failure may have come after the server got the request, so send_via_routes does
    // not repeat it elsewhere: a POST could then take effect twice.
    return error.is<http::BeforeConnection>() || error.is<http::HostNotFound>() || error.is<http::ConnectFailed>() ||
           error.is<http::TlsFailed>() || error.is<http::NameMismatch>();
}

Result<Reply> send_via_routes(SyncContext& context, const SyncRequest& request) {
    const std::size_t n = context.routes.size();
    if (n == 0) return Error("geen route naar de Zolk bekend — opnieuw koppelen").context(request.phrase);

    http::Request out;
    out.method = method_name(request.method);
    out.headers.push_back({"Authorization", "Bearer " + context.device_token});
    if (const auto* json = std::get_if<JsonBody>(&request.body)) {
        out.headers.push_back({"Content-Type", "application/json"});
        out.body = json->text;
    } else if (request.method != Method::get && std::holds_alternative<std::monostate>(request.body)) {
        out.body = std::string();  // Content-Length: 0, which every server and proxy accepts
    }
    out.headers.insert(out.headers.end(), request.headers.begin(), request.headers.end());
    // Points into the caller's request, whose span must stay valid until this function returns.
    const auto* raw = std::get_if<std::span<const std::uint8_t>>(&request.body);

    // The modulo keeps an index beyond the list in range. With three routes and last_route 2, the
    // order is 2, 0, 1.
    const std::size_t start = context.last_route % n;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (start + k) % n;
        out.url = context.routes[i] + request.path;
        // Starts at 0 for each route, and the reader below is rebuilt around it, so a second route
        // gets the raw body from its first byte.
        std::size_t sent = 0;
        if (raw)
            out.body = http::BodyReader{[raw, &sent](char* buffer, std::size_t size) -> std::optional<std::size_t> {
                                            // With 10 bytes and a buffer of 4, successive calls
                                            // give 4, 4, 2 and then 0.
                                            const std::size_t take = std::min(size, raw->size() - sent);
                                            std::memcpy(buffer, raw->data() + sent, take);
                                            sent += take;
                                            return take;
                                        },
                                        raw->size()};
        // Set as soon as the head arrives, which later tells an answer with a broken body from no
        // answer at all.
        std::optional<int> status;
        std::string body;
        http::Handlers handlers;
        handlers.on_head = [&](const http::ResponseHead& head) {
            status = head.status;
            return true;
        };
        handlers.on_body = [&](std::string_view piece) {
            body.append(piece);
            return true;
        };
        auto head = context.client.perform(out, handlers);
        if (head) {
            context.last_route = i;
            return Reply{head.value().status, std::move(body)};
        }
        // An answer that broke off in its body is still the server's answer.
        if (status) {
            // The transport error takes the place of the body; the pieces collected so far are
            // dropped.
            context.last_route = i;
            return Reply{*status, std::move(head).error()};
        }
        // The last route's failure is not logged here but returned to the caller under the
        // request's phrase.
        if (is_connect_failure(head.error()) && k + 1 < n) {
            log::warn(log::Target::sync, "route {} niet bereikbaar, volgende route: {}", i + 1, head.error().full());
            continue;
        }
        return std::move(head).error().context(request.phrase);
    }
    return Error("geen route naar de Zolk bekend — opnieuw koppelen").context(request.phrase);  // not reached
}

Status status_to_error(int status) {
    if (status >= 200 && status <= 299) return {};
    if (status == 413) return outcome<TeGroot>();
    if (status == 401) return outcome<Revoked>();
    return Error("Zolk gaf status " + status_with_reason(status));
}

// An absent code compares unequal to the text, so an unreadable body answers false.
bool is_gesprek_onbekend(const Reply& reply) { return string_member(reply, "code") == "gesprek_onbekend"; }

std::string error_detail(const Reply& reply) {
    const auto detail = string_member(reply, "detail");
    if (!detail) return "geen reden opgegeven";
    // Counting decoded characters instead of bytes keeps the cut from splitting a multi-byte UTF-8
    // sequence.
    std::u32string chars = text::decode_utf8(*detail);
    if (chars.size() <= max_detail_chars) return *detail;
    chars.resize(max_detail_chars);
    return text::encode_utf8(chars);
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // The high half goes first and a leading zero stays: 0x0a gives "0a".
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

std::string encode_path_segment(std::string_view name) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // Dots pass through the loop below unchanged, so these two names need their own case.
    if (name == "." || name == "..") return name == "." ? "%2E" : "%2E%2E";
    std::string out;
    for (const char c : name) {
        // Where char is signed, a byte above 0x7f would be negative and index outside the digits.
        // The UTF-8 bytes C3 A9 become "%C3%A9".
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
            b == '.' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0x0f];
        }
    }
    return out;
}

// Takes the number of the attempt about to start, counted from 1. Attempt 1 would give 0 ms, but
// with_retries asks only from the second on.
std::chrono::milliseconds retry_wait(int attempt) { return std::chrono::milliseconds(400 * (attempt - 1)); }

}  // namespace tolmare::upload
