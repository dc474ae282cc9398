// The kept-connection lane against the development server: framing of every kind of answer,
// what goes out, which kept connections are replaced and which requests go again, and how
// failures are marked.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/https_lane.h"
#include "support/zolk_dev.h"
#include "transport_kit.h"

namespace tolmare::platform::http {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Static helpers around one development server. Each test makes its own Lane, so it starts without
// a kept connection. The server's request log does not start over with a new Lane, which is why a
// test that counts requests clears it first.
class KeptLane : public test::ZolkDevSuite<KeptLane> {
protected:
    // Connects within 3 s, as the gateway's upstream does.
    static Client client(transport_kit::Adjust adjust = {}) {
        // The test's own change is applied last, so it can override the 3 s connect limit too. An
        // empty one is skipped.
        return transport_kit::pinned_client(server(), "lane-test/1", [adjust](ClientSettings& s) {
            s.limits.connect = 3s;
            if (adjust) adjust(s);
        });
    }

    // The requests the server saw since the last call, as "METHOD /path" with their peers.
    static std::vector<std::pair<std::string, std::string>> seen() {
        // The peer is kept as JSON text and only ever compared: two requests with equal text came
        // over the same connection, different text means different connections.
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& r : server().requests())
            out.emplace_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>(),
                             r["peer"].dump());
        server().clear_requests();
        return out;
    }

    // What one transfer gave: the head that perform() returned, and what the two handlers
    // collected on the way.
    struct Answer {
        Result<ResponseHead> head;
        std::string body;
        std::vector<std::string> events;  // "head <status>" and "body", in the order they came
    };
    // The handlers write into `a` by reference, which works because perform() calls them before it
    // returns. Both return true to let the transfer go on; false would stop it as Cancelled.
    static Answer run(Lane& lane, Request request) {
        // The head starts as an error only to have a value; the result of perform() replaces it
        // below.
        Answer a{Error("niet uitgevoerd"), {}, {}};
        Handlers handlers;
        handlers.on_head = [&](const ResponseHead& head) {
            a.events.push_back("head " + std::to_string(head.status));
            return true;
        };
        handlers.on_body = [&](std::string_view piece) {
            // Pieces that follow each other count as one event, so a download of 3 MB gives the
            // same two events as a body that came in one piece. The number of pieces is therefore
            // not tested.
            if (a.events.back() != "body") a.events.push_back("body");
            a.body.append(piece);
            return true;
        };
        a.head = lane.perform(request, handlers);
        return a;
    }
};

// The download repeats sixteen characters, so each byte follows from its position: index 17 must
// hold '1'. A lost or doubled piece shifts the rest, unless its length is a multiple of 16. That
// case, and an empty body, which passes here, are caught by the caller's check of the size.
bool is_pattern(const std::string& body) {
    for (std::size_t i = 0; i < body.size(); ++i)
        if (body[i] != "0123456789abcdef"[i % 16]) return false;
    return true;
}

// All seven requests go over one Lane in this order. If an answer were read too short, its
// remaining bytes would be taken for the start of the next one, so each case also tests the
// framing of the case before it.
TEST_F(KeptLane, FramesEveryKindOfAnswerAndHandsTheHeadOnBeforeTheBody) {
    server().clear_requests();
    Lane lane(client());
    struct Case {
        const char* name;
        Request request;
        int status;
        std::function<bool(const std::string&)> body_ok;
    };
    // The HEAD request asks for the same path as the GET above it. An answer to HEAD has no body
    // even when its headers announce a length, so a lane that waited for one would hang. The
    // download of 3000001 bytes is no multiple of 16: the last byte is index 3000000 and must be
    // '0', which shows that the tail arrived as well.
    const std::vector<Case> cases = {
        {"announced length", {"GET", url("/api/v1/pair/ca"), {}, {}}, 200,
         [](const std::string& b) { return json::parse(b)["ca_cert"] == server().ca_pem(); }},
        {"head request", {"HEAD", url("/api/v1/pair/ca"), {}, {}}, 200, [](const std::string& b) { return b.empty(); }},
        {"chunked", {"GET", url("/api/v1/test/events?count=2&pause_ms=0"), {}, {}}, 200,
         [](const std::string& b) { return b == "id: 1\ndata: gebeurtenis 1\n\nid: 2\ndata: gebeurtenis 2\n\n"; }},
        {"many records", {"GET", url("/api/v1/test/download?bytes=3000001"), {}, {}}, 200,
         [](const std::string& b) { return b.size() == 3000001 && is_pattern(b); }},
        {"error status", {"GET", url("/api/v1/test/answer/503"), {}, {}}, 503,
         [](const std::string& b) { return b == "antwoord"; }},
        // A body longer than a record leaves apart from the head.
        {"large request body", {"POST", url("/api/v1/test/echo"), {}, std::string(200'000, 'x')}, 200,
         [](const std::string& b) {
             // Both values are the server's account of what it received: the length shows a cut or
             // doubled part, the digest a changed byte.
             return json::parse(b)["body_length"] == 200'000 &&
                    json::parse(b)["body_sha256"] == "91e3faafd322bcdf160f3f0ce886acb092b9b9e2a1e8526b40f21a8898a8700b";
         }},
        // The server's "100 Continue" comes first; only the final answer is handed on.
        {"interim answer", {"POST", url("/api/v1/test/echo"), {{"Expect", "100-continue"}}, std::string("hallo")}, 200,
         [](const std::string& b) { return json::parse(b)["body"] == "hallo"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = run(lane, c.request);
        // Fatal, because the head is dereferenced right below.
        ASSERT_TRUE(a.head.ok()) << a.head.error().full();
        EXPECT_EQ(a.head->status, c.status);
        ASSERT_FALSE(a.events.empty());
        EXPECT_EQ(a.events.front(), "head " + std::to_string(c.status));
        // One event for an answer without a body, two for one with a body. Had the interim "100
        // Continue" been handed on, the first event would be "head 100" and the check above would
        // fail.
        EXPECT_LE(a.events.size(), 2u) << "no body before the head";
        EXPECT_TRUE(c.body_ok(a.body)) << a.body.substr(0, 200);
    }
    const auto requests = seen();
    // Equal counts mean that no request was sent twice. The check is fatal because front() below
    // needs at least one entry.
    ASSERT_EQ(requests.size(), cases.size());
    // One peer for all requests proves that the connection was kept through every kind of answer,
    // the 503 and the HEAD included.
    for (const auto& r : requests) EXPECT_EQ(r.second, requests.front().second) << r.first << " on its own connection";
}

// The expected headers are arrays of pairs and not a JSON object, so the comparison covers order,
// the repeated X-Een and the empty X-Leeg. An object would keep one X-Een and lose the order.
TEST_F(KeptLane, SendsTheCallersHeadersAsGivenAndOnlyHostAgentAcceptAndLengthOfItsOwn) {
    Lane lane(client());
    struct Case {
        const char* name;
        Request request;
        json headers;
    };
    // The port belongs in Host because it is not the default one for https.
    const std::string host = "127.0.0.1:" + std::to_string(server().port());
    // An empty body differs from no body: std::string() gives "Content-Length: 0", while the GET
    // with {} sends no length at all. In the last case the caller's Accept and User-Agent take the
    // place of the lane's own and keep the caller's order, Accept first, where the lane itself
    // puts User-Agent first.
    const std::vector<Case> cases = {
        {"with a body",
         {"POST", url("/health"), {{"X-Een", "1"}, {"X-Leeg", ""}, {"X-Een", "2"}}, std::string("{}")},
         json::array({json::array({"Host", host}), json::array({"User-Agent", "lane-test/1"}),
                      json::array({"Accept", "*/*"}), json::array({"X-Een", "1"}), json::array({"X-Leeg", ""}),
                      json::array({"X-Een", "2"}), json::array({"Content-Length", "2"})})},
        {"an empty body still says its length", {"DELETE", url("/health"), {}, std::string()},
         json::array({json::array({"Host", host}), json::array({"User-Agent", "lane-test/1"}),
                      json::array({"Accept", "*/*"}), json::array({"Content-Length", "0"})})},
        {"the caller's own agent and accept",
         {"GET", url("/health"), {{"Accept", "text/event-stream"}, {"User-Agent", "eigen"}}, {}},
         json::array({json::array({"Host", host}), json::array({"Accept", "text/event-stream"}),
                      json::array({"User-Agent", "eigen"})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that back() below is this case's request.
        server().clear_requests();
        const auto a = run(lane, c.request);
        ASSERT_TRUE(a.head.ok()) << a.head.error().full();
        const json request = server().requests().back();
        EXPECT_EQ(request["version"], "HTTP/1.1");
        EXPECT_EQ(request["method"], c.request.method);
        EXPECT_EQ(request["headers"], c.headers);
    }
}

// Each of these requests would let a value break out of its place in the request, contradict the
// framing or leave the lane's kind of route. All must fail before a byte of them goes out.
TEST_F(KeptLane, RefusesWhatItCannotSendSafelyBeforeSendingAnything) {
    server().clear_requests();
    Lane lane(client());
    // A line break in a header name, a header value or the URL would begin a header of its own.
    // The NUL case passes its length of 3, since a plain literal would end at the NUL and become a
    // harmless "a". The lane writes the framing headers itself: a caller's "Content-Length: 1"
    // beside a body of 2 bytes would leave one byte to be read as the next request.
    const std::vector<Request> cases = {
        {"GET", url("/health"), {{"X-Ok", "a\r\nX-Ingeschoven: b"}}, {}},
        {"GET", url("/health"), {{"X-Ok\n", "a"}}, {}},
        {"GET", url("/health"), {{"X-Ok", std::string("a\0b", 3)}}, {}},
        {"POST", url("/health"), {{"Content-Length", "1"}}, std::string("{}")},
        {"POST", url("/health"), {{"Transfer-Encoding", "chunked"}}, std::string("{}")},
        {"POST", url("/health"), {}, BodyReader{[](char*, std::size_t) { return std::optional<std::size_t>(0); }, 0}},
        {"GET", url("/health HTTP/1.1\r\nX: y"), {}, {}},
        {"GET", "http://127.0.0.1:" + std::to_string(server().port()) + "/health", {}, {}},
        {"GET", "https://user@127.0.0.1:" + std::to_string(server().port()) + "/health", {}, {}},
    };
    for (const auto& request : cases) {
        SCOPED_TRACE(request.url);
        auto head = lane.perform(request);
        EXPECT_FALSE(head.ok());
    }
    // An error alone could also come from a server that turned the request down. The empty log
    // shows that the lane refused it.
    EXPECT_EQ(seen().size(), 0u);

    // Only a pinned client's promises are kept here.
    Lane any(client([](ClientSettings& s) { s.trust = Trust::any; }));
    // The same request succeeds with a pinned client, so only the trust setting can be the reason.
    // The mark BeforeConnection tells the caller that nothing was sent.
    auto refused = any.perform({"GET", url("/health"), {}, {}});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is<BeforeConnection>());
    EXPECT_EQ(seen().size(), 0u);
}

// A route by name: looked up beside the transfer, its addresses tried in turn, and the name
// checked against the certificate.
TEST_F(KeptLane, LooksANameUpAndHoldsTheCertificateToIt) {
    // The other routes use the address 127.0.0.1. The name localhost may also resolve to ::1, so
    // an address where nothing listens must not end the attempt.
    const std::string by_name = "https://localhost:" + std::to_string(server().port()) + "/health";
    Lane lane(client());
    auto head = lane.perform({"GET", by_name, {}, {}});
    ASSERT_TRUE(head.ok()) << head.error().full();
    EXPECT_EQ(head->status, 200);

    // The first lane may still hold its connection, whose handshake is done and would not look at
    // the new certificate. A new Lane has to shake hands again.
    server().present_certificate("wrong-name");
    Lane other(client());
    auto refused = other.perform({"GET", by_name, {}, {}});
    ASSERT_FALSE(refused.ok());
    // Both marks hold at once: the kind says why it failed, and BeforeConnection that the
    // handshake ended before any request was sent.
    EXPECT_TRUE(refused.error().is<NameMismatch>()) << refused.error().full();
    EXPECT_TRUE(refused.error().is<BeforeConnection>());
}

// Whether a connection of this machine to `port` was ended by the server and not yet by its
// client (CLOSE_WAIT in /proc/net/tcp): the server's end has reached this side.
bool ended_by_server(int port) {
    // The table lists IPv4 sockets only. If it cannot be opened, no line is read and the answer is
    // false.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // Skips the line with the column names.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // Address and port are in hexadecimal, as in 0100007F:1F90, where 1F90 is port 8080. The
        // port is compared with the remote side, so only the client's row matches and not the
        // server's own. Any client's connection to that port counts, not just that of one lane.
        if (state == "08" && std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) == port) return true;
    }
    return false;
}

// A kept connection the server has ended since its last answer: a request that may go again
// goes on a new one, one that goes once is not sent on it in the first place; one that the
// server drops unanswered is sent again only when it may be.
TEST_F(KeptLane, ReplacesAConnectionTheServerEndedAndSendsOnlyReadingRequestsAgain) {
    // The whole answer, then the server ends its side of the connection.
    const json end_after_answer = {{"route", "/health"}, {"close_after_bytes", 1000}, {"times", 1}};
    // A null `fault` leaves the server as it is. `new_connection` tells whether the last request
    // that arrived came over another connection than the first GET /health.
    struct Case {
        const char* name;
        json fault;
        Request request;
        bool answered;
        std::vector<std::string> arrived;  // after the first GET /health
        bool new_connection;
    };
    // The true at the end of the two POST requests marks them as going once. The dropped GET
    // arrives twice: on the kept connection, then on a new one, where it is dropped again and the
    // lane gives up. With the first GET /health that makes three logged requests, the last from
    // another peer. The dropped POST arrives once, so two are logged, both from the same peer.
    const std::vector<Case> cases = {
        {"reading, ended while idle", end_after_answer, {"GET", url("/api/v1/test/echo"), {}, {}}, true,
         {"GET /api/v1/test/echo"}, true},
        {"once, ended while idle", end_after_answer, {"POST", url("/api/v1/test/echo"), {}, std::string("x"), true},
         true, {"POST /api/v1/test/echo"}, true},
        {"reading, dropped unanswered", nullptr, {"GET", url("/api/v1/test/hangup"), {}, {}}, false,
         {"GET /api/v1/test/hangup", "GET /api/v1/test/hangup"}, true},
        {"once, dropped unanswered", nullptr, {"POST", url("/api/v1/test/hangup"), {}, std::string("x"), true}, false,
         {"POST /api/v1/test/hangup"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the fault of the one before it.
        server().clear_faults();
        if (!c.fault.is_null()) server().add_fault(c.fault);
        // Cleared before the lane's first request, which must be in the log as the entry whose
        // peer the last one is compared with.
        server().clear_requests();
        Lane lane(client());
        ASSERT_TRUE(lane.perform({"GET", url("/health"), {}, {}}).ok());
        // A request sent before the server's end arrived meets a connection still open.
        const int port = std::stoi(server().base_url().substr(server().base_url().rfind(':') + 1));
        // Only the fault makes the server end the idle connection. In the hangup cases it stays
        // open, and this wait would never be met.
        if (!c.fault.is_null()) {
            ASSERT_TRUE(test::eventually([&] { return ended_by_server(port); }));
        }
        auto head = lane.perform(c.request);
        EXPECT_EQ(head.ok(), c.answered) << (head.ok() ? "" : head.error().full());
        if (!head.ok()) {
            EXPECT_FALSE(head.error().is<BeforeConnection>()) << "the request may have arrived";
            EXPECT_FALSE(head.error().is<Cancelled>());
        }
        const auto requests = seen();
        // Fatal, because the loop below indexes up to this count.
        ASSERT_EQ(requests.size(), 1 + c.arrived.size());
        for (std::size_t i = 0; i < c.arrived.size(); ++i) EXPECT_EQ(requests[1 + i].first, c.arrived[i]);
        EXPECT_EQ(requests.back().second != requests.front().second, c.new_connection);
    }
}

// A stopped transfer must fail as Cancelled and not as a timeout or a failed connection, and the
// lane must work again afterwards.
TEST_F(KeptLane, ItsCallbacksAndItsCancelCheckStopATransferAndEndItsConnection) {
    struct Case {
        const char* name;
        Request request;
        Handlers handlers;
    };
    std::vector<Case> cases;
    cases.push_back({"head refused", {"GET", url("/health"), {}, {}}, {}});
    cases.back().handlers.on_head = [](const ResponseHead&) { return false; };
    cases.push_back({"body refused", {"GET", url("/api/v1/test/download?bytes=1000000"), {}, {}}, {}});
    cases.back().handlers.on_body = [](std::string_view) { return false; };
    // Declared outside the loop because the handler keeps a reference to it.
    int looks = 0;
    cases.push_back({"cancelled waiting for the head", {"GET", url("/api/v1/test/slow?ms=60000"), {}, {}}, {}});
    // False for the first three looks and true from the fourth, so the lane has to keep asking
    // while it waits. The answer itself would take 60 s.
    cases.back().handlers.cancelled = [&] { return ++looks > 3; };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lane lane(client());
        // Puts up the connection, so that the stopped transfer runs on a kept one.
        ASSERT_TRUE(lane.perform({"GET", url("/health"), {}, {}}).ok());
        server().clear_requests();
        auto head = lane.perform(c.request, c.handlers);
        ASSERT_FALSE(head.ok());
        EXPECT_TRUE(head.error().is<Cancelled>()) << head.error().full();
        EXPECT_FALSE(head.error().is<TimedOut>());
        EXPECT_FALSE(head.error().is<BeforeConnection>());
        ASSERT_TRUE(lane.perform({"GET", url("/health"), {}, {}}).ok());
        const auto requests = seen();
        // The stopped GET and the one after it. A third entry would mean that a cancelled request
        // was sent again, although a GET may be.
        ASSERT_EQ(requests.size(), 2u);
        // What is left of the stopped answer could still arrive on that connection and would be
        // read as the next answer.
        EXPECT_NE(requests[0].second, requests[1].second) << "the stopped transfer's connection is not used again";
        server().control("POST", "/__zolk/release", nullptr);
    }
}

// Which failures say that nothing reached the server: the ones a caller may retry elsewhere.
TEST_F(KeptLane, MarksFailuresByKindAndByWhetherAConnectionWasUp) {
    // The cases themselves are in the shared kit, which needs two things from here: how to make a
    // client with a setting changed, and how to run one request with it.
    transport_kit::check_failure_kinds(
        server(), [](const transport_kit::Adjust& adjust) { return client(adjust); },
        [](Client made, const Request& request, const Handlers& handlers) {
            // A new Lane for each request, so no case finds a connection that an earlier one left
            // open.
            Lane lane(std::move(made));
            return lane.perform(request, handlers);
        });
}

}  // namespace
}  // namespace tolmare::platform::http
