// The HTTPS transport against the development server: framing of requests and answers,
// streaming both ways, cancellation, limits and how failures are marked.

#include <gtest/gtest.h>

#include <atomic>

#include "platform/http_client.h"
#include "support/zolk_dev.h"
#include "transport_kit.h"

namespace tolmare::platform::http {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

class HttpTransport : public test::ZolkDevSuite<HttpTransport> {
protected:
    // Each call builds a new client that trusts the development server's own authority. A test
    // passes `adjust` to change single settings and keeps the rest, including the user agent that
    // the header test expects.
    static Client client(transport_kit::Adjust adjust = {}) {
        return transport_kit::pinned_client(server(), "transport-test/1", adjust);
    }

    // Returns a copy of the newest entry in the server's log, so it must be called after a request
    // has arrived and before another one is sent.
    static json last_request() { return server().requests().back(); }
};

// Hands out `text` a few bytes at a time; `done` turns true once the end has been reported.
BodyReader piecewise(std::string text, std::optional<std::uint64_t> length, std::atomic<bool>* done = nullptr) {
    // The remaining text is shared, so copies of the reader continue from one position instead of
    // each starting again. A reader therefore serves one request; a second would find it empty.
    auto rest = std::make_shared<std::string>(std::move(text));
    return BodyReader{[rest, done](char* buffer, std::size_t size) -> std::optional<std::size_t> {
                          // At most 3 bytes a call, and fewer if the buffer or the rest is
                          // smaller: a text of 5 bytes gives 3, 2 and then 0. The 0 is the end of
                          // the body, and `done` is set on that call, not on the one that hands
                          // out the last byte.
                          const std::size_t n = std::min<std::size_t>({size, 3, rest->size()});
                          if (n == 0 && done) *done = true;
                          rest->copy(buffer, n);
                          rest->erase(0, n);
                          return n;
                      },
                      length};
}

TEST_F(HttpTransport, DeliversTheHeadInOrderBeforeTheBodyArrivesInPieces) {
    Session session(client());
    std::vector<std::string> events;
    std::string body;
    Handlers handlers;
    handlers.on_head = [&](const ResponseHead& head) {
        events.push_back("head " + std::to_string(head.status));
        return true;
    };
    handlers.on_body = [&](std::string_view piece) {
        // A run of pieces is noted as one event, because how many pieces arrive is not fixed.
        // Looking at the last event relies on on_head having run first; on an empty list back()
        // would be undefined.
        if (events.back() != "body") events.push_back("body");
        body.append(piece);
        return true;
    };
    auto head = session.perform({"GET", url("/api/v1/pair/ca"), {}, {}}, handlers);
    ASSERT_TRUE(head.ok()) << head.error().full();
    EXPECT_EQ(events, (std::vector<std::string>{"head 200", "body"}));
    std::vector<std::string> names;
    for (const auto& h : head->headers) names.push_back(h.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length"}));
    // The header came as "Content-Type" and is asked for in lower case, so this also checks that
    // the lookup ignores case.
    EXPECT_EQ(head->header("content-type"), "application/json");
    EXPECT_EQ(json::parse(body)["ca_cert"], server().ca_pem());
}

TEST_F(HttpTransport, AnErrorStatusIsAnAnswerNotAFailure) {
    // The imposed 503 must come back as a normal response with its body intact; only a transfer
    // that breaks down makes `ok()` false.
    server().add_fault({{"route", "/health"}, {"status", 503}});
    auto response = fetch(client(), {"GET", url("/health"), {}, {}});
    ASSERT_TRUE(response.ok()) << response.error().full();
    EXPECT_EQ(response->status, 503);
    EXPECT_EQ(json::parse(response->body)["detail"], "zolk-dev: opgelegde status");
}

TEST_F(HttpTransport, RequestBodiesArriveWhetherGivenWholeOrStreamed) {
    const std::string claim = json{{"code", "geen-code"}, {"device_name", "pc"}, {"platform", "linux"}}.dump();
    struct Case {
        const char* name;
        std::variant<std::monostate, std::string, BodyReader> body;
        int status;
        std::size_t length;
        bool chunked;
    };
    // The first three cases send the same bytes and differ only in how they are supplied, so the
    // server must give the same 401 and count the same length. Only the reader without a length
    // needs chunked encoding. The last case shows that the body is passed on unparsed: its 6 bytes
    // reach the server, which answers 400.
    const std::vector<Case> cases = {
        {"whole", claim, 401, claim.size(), false},
        {"streamed, known length", piecewise(claim, claim.size()), 401, claim.size(), false},
        {"streamed, unknown length", piecewise(claim, std::nullopt), 401, claim.size(), true},
        {"not json", std::string("{kapot"), 400, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response =
            fetch(client(), {"POST", url("/api/v1/pair/claim"), {{"Content-Type", "application/json"}}, c.body});
        ASSERT_TRUE(response.ok()) << response.error().full();
        EXPECT_EQ(response->status, c.status) << response->body;
        const json seen = last_request();
        // The length is that of the body itself, so it equals the claim's size for the chunked
        // request too, without the chunk framing.
        EXPECT_EQ(seen["body_length"], c.length);
        bool chunked = false;
        for (const auto& h : seen["headers"])
            if (h[0] == "Transfer-Encoding" && h[1] == "chunked") chunked = true;
        EXPECT_EQ(chunked, c.chunked);
    }
}

TEST_F(HttpTransport, SendsTheCallersHeadersAsGivenAndNoneOfTheLibrarysExtras) {
    Request request{"POST", url("/health"), {{"X-Een", "1"}, {"X-Leeg", ""}, {"X-Een", "2"}}, std::string("{}")};
    auto response = fetch(client(), request);
    ASSERT_TRUE(response.ok()) << response.error().full();
    const json seen = last_request();
    EXPECT_EQ(seen["version"], "HTTP/1.1");
    // Arrays compare by order and by count, so an extra, missing or merged header fails the test.
    // X-Een must appear twice in its given places, X-Leeg must survive with an empty value, and no
    // Content-Type may be added to the POST. The length 2 is that of "{}".
    json expected = json::array({json::array({"Host", "127.0.0.1:" + std::to_string(server().port())}),
                                 json::array({"User-Agent", "transport-test/1"}), json::array({"Accept", "*/*"}),
                                 json::array({"X-Een", "1"}), json::array({"X-Leeg", ""}), json::array({"X-Een", "2"}),
                                 json::array({"Content-Length", "2"})});
    EXPECT_EQ(seen["headers"], expected);
}

TEST_F(HttpTransport, RefusesUnsafeRequestsBeforeSendingAnything) {
    const std::size_t before = server().requests().size();
    // A line break in a value or a name would end the header early and let the rest pass as
    // another one. The zero byte needs the explicit length 3, or the string would stop after "a".
    // The last request is plain http, which this client has not been allowed.
    const std::vector<Request> cases = {
        {"GET", url("/health"), {{"X-Ok", "a\r\nX-Ingeschoven: b"}}, {}},
        {"GET", url("/health"), {{"X-Ok\n", "a"}}, {}},
        {"GET", url("/health"), {{"X-Ok", std::string("a\0b", 3)}}, {}},
        {"GET", "http://127.0.0.1:" + std::to_string(server().port()) + "/health", {}, {}},
    };
    for (const auto& request : cases) {
        auto response = fetch(client(), request);
        EXPECT_FALSE(response.ok()) << request.url;
    }
    EXPECT_EQ(server().requests().size(), before);
}

// The self-updater's clients: plain http to 127.0.0.1 alone, the system's authorities plus
// an added one, and a body refused already when its announced length is above the limit.
// (Plain http to 127.0.0.1 itself is the update check's way to the gateway.)
TEST_F(HttpTransport, TheUpdatersModesWidenOnlyWhatTheySay) {
    const std::size_t before = server().requests().size();
    const auto plain = client([](ClientSettings& s) { s.plain_http_to_loopback = true; });
    for (const std::string host : {"localhost", "127.0.0.2", "192.0.2.1", "[::1]"}) {
        SCOPED_TRACE(host);
        auto refused = fetch(plain, {"GET", "http://" + host + ":" + std::to_string(server().port()) + "/health", {}, {}});
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().full().find("gewone http alleen naar 127.0.0.1"), std::string::npos)
            << refused.error().full();
    }
    EXPECT_EQ(server().requests().size(), before) << "nothing was sent";
    EXPECT_TRUE(fetch(plain, {"GET", url("/health"), {}, {}}).ok()) << "https still goes through";

    // With the added authority cleared, only the system's remain. They do not know the development
    // server's issuer, so the handshake must fail as a TLS error. The next client keeps the added
    // authority beside the system's and gets through.
    const auto system_only = client([](ClientSettings& s) {
        s.trust = Trust::system;
        s.ca_pem.clear();
    });
    auto untrusted = fetch(system_only, {"GET", url("/health"), {}, {}});
    ASSERT_FALSE(untrusted.ok());
    EXPECT_TRUE(untrusted.error().is<TlsFailed>()) << untrusted.error().full();
    const auto with_zolk = client([](ClientSettings& s) { s.trust = Trust::system; });
    auto trusted = fetch(with_zolk, {"GET", url("/health"), {}, {}});
    EXPECT_TRUE(trusted.ok()) << trusted.error().full();
    // The issuer is still accepted here, so the name is the only thing left to object to. The
    // normal certificate is put back afterwards because the request below must get as far as its
    // response head.
    server().present_certificate("wrong-name");
    auto wrong_name = fetch(with_zolk, {"GET", url("/health"), {}, {}});
    ASSERT_FALSE(wrong_name.ok());
    EXPECT_TRUE(wrong_name.error().is<NameMismatch>()) << wrong_name.error().full();
    server().present_certificate("normal");

    // An announced length above the limit stops the transfer before any of the body is taken.
    std::string body;
    Handlers handlers;
    handlers.on_body = [&](std::string_view piece) {
        body.append(piece);
        return true;
    };
    // The answer announces its length in Content-Length, and the certificate it carries is far
    // longer than 10 bytes. The empty `body` shows that the refusal came from the announcement,
    // not from counting received bytes.
    Session session(client([](ClientSettings& s) { s.max_body = 10; }));
    auto head = session.perform({"GET", url("/api/v1/pair/ca"), {}, {}}, handlers);
    ASSERT_FALSE(head.ok());
    EXPECT_TRUE(head.error().is<BodyTooLarge>()) << head.error().full();
    EXPECT_EQ(body, "");
}

TEST_F(HttpTransport, ItsCallbacksAndItsCancelCheckStopATransfer) {
    // The answer is held back for 60 seconds, so the third case can end early only through its
    // cancel check.
    server().add_fault({{"route", "/api/v1/pair/claim"}, {"delay_ms", 60000}});
    std::atomic<bool> sent = false;
    struct Case {
        const char* name;
        Request request;
        Handlers handlers;
    };
    std::vector<Case> cases;
    cases.push_back({"head refused", {"GET", url("/health"), {}, {}}, {}});
    cases.back().handlers.on_head = [](const ResponseHead&) { return false; };
    cases.push_back({"body refused", {"GET", url("/health"), {}, {}}, {}});
    cases.back().handlers.on_body = [](std::string_view) { return false; };
    // The request has gone out whole and the server holds its answer back.
    cases.push_back({"cancelled waiting for the head",
                     {"POST", url("/api/v1/pair/claim"), {}, piecewise("{}", std::nullopt, &sent)},
                     {}});
    // Cancelling waits for the reader to report its end. The reader gives no length, so the
    // transport has to ask until it gets 0: "{}" takes one call for its two bytes and a second
    // that sets `sent`. Cancelling sooner would test an unfinished upload instead.
    cases.back().handlers.cancelled = [&] { return sent.load(); };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(client());
        auto head = session.perform(c.request, c.handlers);
        ASSERT_FALSE(head.ok());
        EXPECT_TRUE(head.error().is<Cancelled>()) << head.error().full();
        // All three stops happen after the connection was made, so none may carry the mark that
        // nothing reached the server, nor pass for a timeout.
        EXPECT_FALSE(head.error().is<TimedOut>());
        EXPECT_FALSE(head.error().is<BeforeConnection>());
    }
}

TEST_F(HttpTransport, KeepsItsConnectionForTheNextRequest) {
    // Both requests must go through this one session, as it is what holds the connection between
    // them.
    Session session(client());
    for (int i = 0; i < 2; ++i) {
        auto head = session.perform({"GET", url("/health"), {}, {}});
        ASSERT_TRUE(head.ok()) << head.error().full();
    }
    const json seen = server().requests();
    ASSERT_GE(seen.size(), 2u);
    // The log may hold requests from before, so the last two entries are compared. An equal peer
    // means the same client address and port, hence one connection used twice.
    EXPECT_EQ(seen[seen.size() - 1]["peer"], seen[seen.size() - 2]["peer"]);
}

// Which failures say that nothing reached the server: the ones a caller may retry elsewhere.
TEST_F(HttpTransport, MarksFailuresByKindAndByWhetherAConnectionWasUp) {
    // The checks themselves are shared; this test supplies how to make a client and how to send
    // with it. Each call gets a new session, so no check can borrow a connection that an earlier
    // one left open.
    transport_kit::check_failure_kinds(
        server(), [](const transport_kit::Adjust& adjust) { return client(adjust); },
        [](Client made, const Request& request, const Handlers& handlers) {
            Session session(std::move(made));
            return session.perform(request, handlers);
        });
}

}  // namespace
}  // namespace tolmare::platform::http
