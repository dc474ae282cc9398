// The gateway against real sockets: a page's raw requests on one side, zolk-dev as the LAN
// (127.0.0.1) and relay (127.0.0.2) addresses of one server on the other.

#include <condition_variable>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "support/log_capture.h"
#include "proxy/gateway.h"
#include "proxy/rules.h"
#include "support/page_client.h"
#include "support/process.h"
#include "support/zolk_dev.h"

namespace tolmare::proxy {
namespace {

using json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Lets the route reset happen by hand: tick() makes one reset and returns once it is done.
class ManualPacer {
public:
    // Called by the route reset's side; returns true once for each tick(). The first call makes
    // entered_ 1 and sleeps, as consumed_ (0) is not below ticks_ (0). A tick() makes ticks_ 1,
    // the call takes it (consumed_ 1) and returns true, and the caller's next call makes entered_
    // 2, which tells tick() that the work in between is done.
    bool next() {
        std::unique_lock lock(m_);
        // Must come before the wait below: tick() sleeps until it sees this count grow, so an
        // entry announced only afterwards would leave both sides waiting for each other.
        ++entered_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return cancelled_ || consumed_ < ticks_; });
        // Cancelling wins over a tick that is still open: that tick is dropped, and the caller is
        // told to stop.
        if (cancelled_) return false;
        ++consumed_;
        return true;
    }
    // Final, as nothing sets cancelled_ back. It wakes a sleeping next(), which then returns
    // false, and a sleeping tick(), which returns without its reset having been made.
    void cancel() {
        std::lock_guard lock(m_);
        cancelled_ = true;
        cv_.notify_all();
    }
    // Hands out one tick and waits for the round it starts to end. It may be called before the
    // other side has entered next() at all: that call then finds the tick waiting, and tick()
    // still returns only after the second entry.
    void tick() {
        std::unique_lock lock(m_);
        ++ticks_;
        cv_.notify_all();
        // After n ticks the entry numbered n + 1 proves that round n is over. With one tick an
        // entered_ of 1 is not enough, since that is the call which took the tick; 2 is.
        cv_.wait(lock, [&] { return cancelled_ || entered_ > ticks_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    // All three only grow and are read and written under m_. consumed_ never passes ticks_,
    // because next() raises it only while it is the smaller.
    int entered_ = 0, ticks_ = 0, consumed_ = 0;
    bool cancelled_ = false;
};

// Joins the two owners of a pacer: the gateway gets this object for itself, while the ManualPacer
// behind it is shared with the test, which can go on calling tick() on it.
struct PacerOf : RoutePacer {
    explicit PacerOf(std::shared_ptr<ManualPacer> p) : pacer(std::move(p)) {}
    bool next() override { return pacer->next(); }
    void cancel() override { pacer->cancel(); }
    std::shared_ptr<ManualPacer> pacer;
};

// Writes exactly what it is given and adds no Content-Length, so a caller with a body must declare
// it in `headers`. That also lets a test send a length that is wrong, too large or no number. A
// "{t}" in the target survives the formatting, being an argument and not part of the format
// string.
std::string request(std::string_view method, std::string_view target, const std::vector<std::string>& headers = {},
                    std::string_view body = {}) {
    std::string r = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n", method, target);
    // Each entry is a whole "Name: value" line without its line end.
    for (const auto& h : headers) r += h + "\r\n";
    r += "\r\n";
    r += body;
    return r;
}

// Every byte but letters, digits and "-._~" as %XX, for a query value.
std::string percent_encode(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // The cast matters for bytes above 127: isalnum is undefined for a negative value, which a
        // plain char may hold. "é" in UTF-8 is C3 A9 and becomes "%C3%A9"; "/" becomes "%2F".
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~')
            out += c;
        else
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return out;
}

// Fills in the gateway's path token wherever "{t}" stands, in headers and body too; a text without
// it comes back unchanged. The search starts again at the front after each replacement, so the
// token itself must not contain "{t}", or the loop would not end.
std::string replace_token(std::string text, const std::string& token) {
    for (auto at = text.find("{t}"); at != std::string::npos; at = text.find("{t}")) text.replace(at, 3, token);
    return text;
}

// "METHOD /path?query" of each request the server saw, oldest first; the log is emptied.
std::vector<std::string> seen(test::ZolkDev& server) {
    // Reading the log and emptying it are two separate calls to the server, so use this when no
    // request is under way: one that lands between them would be wiped without having been
    // returned.
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
        std::string line = r["method"].get<std::string>() + " " + r["path"].get<std::string>();
        // The "?" is written only when there is a query, so expected lines without one are just
        // method and path.
        if (!r["query"].get<std::string>().empty()) line += "?" + r["query"].get<std::string>();
        out.push_back(line);
    }
    server.control("DELETE", "/__zolk/requests", nullptr);
    return out;
}

// Looks in the server's echo, whose "headers" are [name, value] pairs, and returns the first
// match. Names are compared with their letter case, which the tests use to tell "x-tolmare-versie"
// from "X-Tolmare-Versie". An absent header is nullopt, an empty one is "".
std::optional<std::string> header_of(const json& echo, std::string_view name) {
    for (const auto& h : echo["headers"])
        if (h[0].get<std::string>() == name) return h[1].get<std::string>();
    return std::nullopt;
}

// ESTABLISHED TCP connections of this machine whose far end is 127.0.0.1:port.
int connections_to(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    // The first line of the table holds the column titles.
    std::getline(tcp, line);
    int count = 0;
    const std::string remote = fmt::format("0100007F:{:04X}", port);
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, rem, state;
        in >> slot >> local >> rem >> state;
        // State 01 is ESTABLISHED. Only the dialling end has the server as its far end; the
        // server's own socket for the same connection lists that port in the local column. So a
        // connection counts once, although both ends are on this machine.
        if (rem == remote && state == "01") ++count;
    }
    return count;
}

// Raises this process's soft limit of descriptors to `wanted` (within the hard limit); a machine
// whose hard limit is below `needed` cannot run the test, which then fails and says so.
::testing::AssertionResult raise_descriptor_limit(rlim_t needed, rlim_t wanted) {
    // The new limit stays in force for the rest of the process, so tests that run later have it
    // too.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return ::testing::AssertionFailure() << "getrlimit: " << errno;
    if (files.rlim_cur < wanted) {
        // With a hard limit of 4096 and 2048 wanted this gives 2048. With a hard limit of 1024 it
        // gives 1024, and the check below then fails a test that needs 1200.
        files.rlim_cur = std::min(files.rlim_max, wanted);
        if (setrlimit(RLIMIT_NOFILE, &files) != 0) return ::testing::AssertionFailure() << "setrlimit: " << errno;
    }
    if (files.rlim_cur < needed)
        return ::testing::AssertionFailure() << "the machine allows " << files.rlim_cur << " descriptors (hard limit "
                                             << files.rlim_max << "), the test needs " << needed
                                             << ": raise the hard limit (ulimit -Hn)";
    return ::testing::AssertionSuccess();
}

// Two servers are started once for the whole suite and shared by its tests, while each test
// launches its own gateway against them. Because of that sharing the request logs are emptied
// before each test and the faults cleared after it; a test that leaves something else behind on a
// server would be felt by the next.
class GatewayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lan_ = new test::ZolkDev();
        test::ZolkDev::Options relay;
        relay.host = "127.0.0.2";
        // The relay runs on the LAN server's state directory, so that the two act as one server
        // with two addresses. This is why lan_ has to be started first.
        relay.shared_state = lan_->state_dir();
        relay_ = new test::ZolkDev(relay);
    }
    static void TearDownTestSuite() {
        // Taken down in the reverse order of their making: the relay works on the state directory
        // that came from lan_.
        delete relay_;
        delete lan_;
    }
    void SetUp() override {
        // Called for its emptying alone: what an earlier test left in the log would otherwise show
        // up in this test's comparisons.
        seen(*lan_);
        seen(*relay_);
    }
    void TearDown() override {
        lan_->clear_faults();
        relay_->clear_faults();
    }

    // A started gateway together with the pacer that drives its route reset, so that a test can
    // call pacer->tick() and know when the reset has been made.
    struct Running {
        ProxyHandle handle;
        std::shared_ptr<ManualPacer> pacer;
        std::uint16_t port() const { return handle.address().port; }
        const std::string& token() const { return handle.path_token(); }
    };

    // Starts a gateway that trusts the LAN server's CA, whatever routes it is given. A failed
    // start is thrown as an exception with the full error text, which fails the test at this call.
    // Other options of the caller are kept, but a pacer set there is replaced.
    static Running launch(std::vector<Route> routes, std::optional<std::string> device_token = "apparaat-token",
                          GatewayOptions options = {}) {
        auto pacer = std::make_shared<ManualPacer>();
        // The lambda holds its own share of the ManualPacer, and each PacerOf it makes takes
        // another, so the counters outlive whichever side goes first.
        options.pacer = [pacer] { return std::make_unique<PacerOf>(pacer); };
        auto handle = launch_gateway(std::move(routes), lan_->ca_pem(), std::move(device_token), std::move(options));
        if (!handle) throw std::runtime_error(handle.error().full());
        return {std::move(*handle), pacer};
    }
    static std::vector<Route> lan_only() { return {{lan_->base_url(), "LAN"}}; }
    // The order counts: the gateway tries the LAN first, and the failover tests rely on the relay
    // being the second choice.
    static std::vector<Route> lan_and_relay() { return {{lan_->base_url(), "LAN"}, {relay_->base_url(), "relay"}}; }

    static test::ZolkDev* lan_;
    static test::ZolkDev* relay_;
};

test::ZolkDev* GatewayTest::lan_ = nullptr;
test::ZolkDev* GatewayTest::relay_ = nullptr;

// The order of the pairs is part of the expectation, as the answers are compared as whole lists.
// The length is that of the fixed text: "8" for "Verboden", "16" for both "Ongeldig verzoek" and
// "Verzoek te groot".
const Headers text_headers(std::string_view length) {
    return {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", std::string(length)}};
}
// Puts the three CORS headers in at position `at`. The default of 1 gives Content-Type, the three,
// then Content-Length, which is the order in the gateway's own answers. `at` must not be past the
// end of the list.
Headers with_cors(Headers h, const std::string& origin, std::size_t at = 1) {
    h.insert(h.begin() + static_cast<std::ptrdiff_t>(at),
             {{"Access-Control-Allow-Origin", origin},
              {"Vary", "Origin"},
              {"Access-Control-Expose-Headers", "X-Tolmare-Bestandsnaam, Content-Disposition"}});
    return h;
}
// Puts "Connection: close" just before the last header, so the list must not be empty. Around
// with_cors(text_headers("16"), page) it gives Content-Type, the three CORS headers, Connection,
// Content-Length.
Headers closing(Headers h) {
    h.insert(h.end() - 1, {"Connection", "close"});
    return h;
}

// Runs a table of raw requests, each on a new connection, and checks four things per row: the
// answer, its CORS origin, whether the connection lives on, and what got through to the server. A
// row whose `reached` is empty must be answered by the gateway alone.
TEST_F(GatewayTest, AnswersTheTableOfRequests) {
    auto gw = launch(lan_only());
    const std::string page = "tolmare://localhost";
    const std::string page_http = "http://tolmare.localhost";
    const std::string page_https = "https://tolmare.localhost";
    // Keeps the first 31 characters of the token and changes the last: a '0' becomes '1', anything
    // else becomes '0', so the result differs from whatever token this run has. It already begins
    // with "/p/" and holds no "{t}".
    const std::string wrong_token = "/p/" + gw.token().substr(0, 31) + (gw.token().back() == '0' ? "1" : "0");

    // An empty `headers` or `body` means that the row does not check it, as with answers that come
    // from the server. An empty `cors` is checked: the header must then be absent.
    struct Case {
        std::string name;
        std::string request;
        unsigned status;
        std::optional<Headers> headers;  // exact, for the gateway's own answers
        std::optional<std::string> body;
        std::optional<std::string> cors;  // Access-Control-Allow-Origin expected
        bool closes;
        std::vector<std::string> reached;  // what the server saw
    };
    // One byte over the limit, and only declared: the row that uses it sends no body, so the 413
    // has to come from the declared length.
    const std::string big = std::to_string(body_limit + 1);
    // Two things to keep in mind when adding rows. The probe reaches the server as "GET /health"
    // whatever method and query the page used. And a refused Transfer-Encoding header is answered
    // without CORS headers even when an allowed Origin was sent, while a chunked body that turns
    // out broken is answered with them.
    const std::vector<Case> cases = {
        {"token alone is the server root", request("GET", "/p/{t}"), 200, {}, {}, {}, false, {"GET /"}},
        {"server target with query", request("GET", "/p/{t}/api/v1/test/echo?a=1&b"), 200, {}, {}, {}, false,
         {"GET /api/v1/test/echo?a=1&b"}},
        // A request without the right token closes its connection, so that no one without it
        // keeps a place with such requests.
        {"token followed by other text", request("GET", "/p/{t}x/api", {"Origin: " + page}), 403,
         closing(text_headers("8")), "Verboden", {}, true, {}},
        {"token differing in its last character", request("GET", wrong_token + "/api", {"Origin: " + page}), 403,
         closing(text_headers("8")), "Verboden", {}, true, {}},
        {"no token", request("GET", "/p/"), 403, closing(text_headers("8")), "Verboden", {}, true, {}},
        {"wrong token with the body left unread",
         request("POST", "/p/{t}x/api", {"Content-Length: 5"}, "hallo"), 403, closing(text_headers("8")),
         "Verboden", {}, true, {}},
        {"probe without token", request("GET", "/__tolmare/verbinding"), 403, closing(text_headers("8")), "Verboden",
         {}, true, {}},
        {"preflight echoes the asked headers",
         request("OPTIONS", "/p/{t}/api/v1/me",
                 {"Origin: " + page, "Access-Control-Request-Headers: authorization, x-tolmare-versie"}),
         204,
         Headers{{"Content-Type", "text/plain; charset=utf-8"},
                 {"Access-Control-Allow-Origin", page},
                 {"Vary", "Origin"},
                 {"Access-Control-Expose-Headers", "X-Tolmare-Bestandsnaam, Content-Disposition"},
                 {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, PATCH, OPTIONS"},
                 {"Access-Control-Allow-Headers", "authorization, x-tolmare-versie"},
                 {"Access-Control-Max-Age", "600"},
                 {"access-control-allow-private-network", "true"}},
         "", page, false, {}},
        {"preflight without asked headers",
         request("OPTIONS", "/p/{t}/api/v1/me", {"Origin: " + page_http}), 204,
         Headers{{"Content-Type", "text/plain; charset=utf-8"},
                 {"Access-Control-Allow-Origin", page_http},
                 {"Vary", "Origin"},
                 {"Access-Control-Expose-Headers", "X-Tolmare-Bestandsnaam, Content-Disposition"},
                 {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, PATCH, OPTIONS"},
                 {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                 {"Access-Control-Max-Age", "600"},
                 {"access-control-allow-private-network", "true"}},
         "", page_http, false, {}},
        {"origin in other letter case is no preflight",
         request("OPTIONS", "/p/{t}/api/v1/test/echo", {"Origin: TOLMARE://localhost"}), 200, {}, {}, {}, false,
         {"OPTIONS /api/v1/test/echo"}},
        {"OPTIONS without origin is forwarded", request("OPTIONS", "/p/{t}/api/v1/test/echo"), 200, {}, {}, {},
         false, {"OPTIONS /api/v1/test/echo"}},
        {"probe with POST and a query",
         request("POST", "/p/{t}/__tolmare/verbinding?t=1", {"Origin: " + page_https}), 200,
         with_cors({{"Content-Type", "application/json; charset=utf-8"}, {"Content-Length", "32"}}, page_https),
         R"({"verbonden":true,"route":"LAN"})", page_https, false, {"GET /health"}},
        {"declared length over the limit",
         request("PUT", "/p/{t}/api/v1/test/echo", {"Origin: " + page, "Content-Length: " + big}), 413,
         closing(with_cors(text_headers("16"), page)), "Verzoek te groot", page, true, {}},
        {"length that is no number", request("POST", "/p/{t}/api/v1/test/echo", {"Content-Length: abc"}, "abc"),
         400, closing(text_headers("16")), "Ongeldig verzoek", {}, true, {}},
        {"broken chunked body",
         request("POST", "/p/{t}/api/v1/test/echo", {"Origin: " + page, "Transfer-Encoding: chunked"}, "zz\r\n"),
         400, closing(with_cors(text_headers("16"), page)), "Ongeldig verzoek", page, true, {}},
        {"transfer coding other than chunked",
         request("POST", "/p/{t}/api/v1/test/echo", {"Origin: " + page, "Transfer-Encoding: gzip"}, "abc"), 400,
         closing(text_headers("16")), "Ongeldig verzoek", {}, true, {}},
        {"chunked after another coding",
         request("POST", "/p/{t}/api/v1/test/echo", {"Transfer-Encoding: gzip, chunked"}, "3\r\nabc\r\n0\r\n\r\n"),
         400, closing(text_headers("16")), "Ongeldig verzoek", {}, true, {}},
        {"chunked named twice",
         request("POST", "/p/{t}/api/v1/test/echo", {"Transfer-Encoding: chunked", "Transfer-Encoding: chunked"},
                 "3\r\nabc\r\n0\r\n\r\n"),
         400, closing(text_headers("16")), "Ongeldig verzoek", {}, true, {}},
        {"chunked beside a length",
         request("POST", "/p/{t}/api/v1/test/echo", {"Transfer-Encoding: chunked", "Content-Length: 3"},
                 "3\r\nabc\r\n0\r\n\r\n"),
         400, closing(text_headers("16")), "Ongeldig verzoek", {}, true, {}},
        {"chunked in capitals",
         request("POST", "/p/{t}/api/v1/test/echo", {"Transfer-Encoding:  Chunked "}, "3\r\nabc\r\n0\r\n\r\n"),
         200, {}, {}, {}, false, {"POST /api/v1/test/echo"}},
        // Dot segments, raw or encoded, would be collapsed on the way and leave the route.
        {"a raw dot-dot segment", request("GET", "/p/{t}/../api/v1/test/echo"), 400, closing(text_headers("16")),
         "Ongeldig verzoek", {}, true, {}},
        {"an encoded dot-dot segment", request("GET", "/p/{t}/api/%2e%2e/v1/test/echo"), 400,
         closing(text_headers("16")), "Ongeldig verzoek", {}, true, {}},
        {"a half-encoded dot-dot segment", request("GET", "/p/{t}/api/v1/%2E./test/echo"), 400,
         closing(text_headers("16")), "Ongeldig verzoek", {}, true, {}},
        {"a dot-dot with an encoded slash", request("GET", "/p/{t}/api/..%2fv1/test/echo"), 400,
         closing(text_headers("16")), "Ongeldig verzoek", {}, true, {}},
        {"a single dot segment", request("GET", "/p/{t}/api/./v1/test/echo"), 400, closing(text_headers("16")),
         "Ongeldig verzoek", {}, true, {}},
        {"dots inside a name are no segment", request("GET", "/p/{t}/api/v1/test/echo/a..b?x=../y"), 200, {}, {}, {},
         false, {"GET /api/v1/test/echo/a..b?x=../y"}},
        {"DELETE is forwarded with its method", request("DELETE", "/p/{t}/api/v1/test/echo", {"Origin: " + page}),
         200, {}, {}, page, false, {"DELETE /api/v1/test/echo"}},
        {"PATCH with a body",
         request("PATCH", "/p/{t}/api/v1/test/echo", {"Content-Length: 5", "Content-Type: text/plain"}, "hallo"),
         200, {}, {}, {}, false, {"PATCH /api/v1/test/echo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PageClient client(gw.port());
        // The rows are written before a token is put in; here "{t}" becomes the one of this
        // gateway.
        ASSERT_TRUE(client.send(replace_token(c.request, gw.token())));
        std::string error;
        const auto answer = client.read(c.request.starts_with("HEAD"), &error);
        ASSERT_TRUE(answer) << error;
        EXPECT_EQ(answer->status, c.status);
        if (c.headers) {
            // Compares names, values and order, so a header too many fails as well as one missing.
            EXPECT_EQ(answer->headers, *c.headers);
        }
        if (c.body) {
            EXPECT_EQ(answer->body, *c.body);
        }
        // Checked for every row, so a request without an allowed origin also proves that no CORS
        // header is handed out.
        EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), c.cors);
        if (c.closes) {
            EXPECT_TRUE(client.closed());
        } else {
            // Shows that the connection is still usable. The request has no token on purpose: its
            // 403 comes from the gateway itself, so it adds nothing to the server's log that is
            // compared below.
            ASSERT_TRUE(client.send(request("GET", "/")));
            const auto next = client.read();
            ASSERT_TRUE(next) << "the connection takes another request";
            EXPECT_EQ(next->status, 403u);
        }
        // Also empties the log, so each row starts from nothing.
        EXPECT_EQ(seen(*lan_), c.reached);
    }
}

TEST_F(GatewayTest, KeepsAConnectionForManyRequestsAndPassesHeadRequests) {
    auto gw = launch(lan_only());
    test::PageClient client(gw.port());
    for (int i = 0; i < 3; ++i) {
        // The number in the query ties each answer to its request, so an answer that belongs to
        // another one would be noticed.
        ASSERT_TRUE(client.send(replace_token(request("GET", "/p/{t}/api/v1/test/echo?i=" + std::to_string(i)),
                                              gw.token())));
        const auto answer = client.read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(json::parse(answer->body)["query"], "i=" + std::to_string(i));
    }
    ASSERT_TRUE(client.send(replace_token(request("HEAD", "/p/{t}/api/v1/test/echo"), gw.token())));
    // The argument tells the client that the answer to a HEAD has no body, so it does not wait for
    // one.
    const auto head = client.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200u);
    EXPECT_EQ(head->body, "");
    // Neither header that would announce a body is expected, so the page's side has nothing to
    // wait for on the kept connection.
    EXPECT_EQ(head->header("Content-Length"), std::nullopt);
    EXPECT_EQ(head->header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(seen(*lan_), (std::vector<std::string>{"GET /api/v1/test/echo?i=0", "GET /api/v1/test/echo?i=1",
                                                     "GET /api/v1/test/echo?i=2", "HEAD /api/v1/test/echo"}));
}

TEST_F(GatewayTest, RequestsAPageSendsBeforeItsAnswerCameAreAnsweredInOrder) {
    // The last two come while the gateway waits for the server's answer to the slow one: the
    // page says nothing more afterwards, so the gateway must not wait for it to. The first
    // request makes the connection one the gateway has waited on before.
    auto gw = launch(lan_only());
    test::PageClient client(gw.port());
    ASSERT_TRUE(client.send(replace_token(request("GET", "/p/{t}/api/v1/test/echo?i=0"), gw.token())));
    ASSERT_TRUE(client.read());
    // The server holds this answer back until it is released below, which gives the test time to
    // send more while the gateway is busy.
    ASSERT_TRUE(client.send(replace_token(request("GET", "/p/{t}/api/v1/test/slow?ms=5000"), gw.token())));
    // Two entries, the first echo and the slow request, mean that the gateway is now waiting for
    // the server. Sending the next requests earlier could let them arrive together with the slow
    // one, which is another situation than the one tested.
    ASSERT_TRUE(test::eventually([&] { return lan_->requests().size() == 2; }));
    // Both requests go out in one send, so the second lies directly behind the first in the byte
    // stream and must not be lost when the first is taken out.
    ASSERT_TRUE(client.send(replace_token(request("GET", "/p/{t}/api/v1/test/echo?i=1") +
                                              request("GET", "/p/{t}/api/v1/test/echo?i=2"),
                                          gw.token())));
    lan_->control("POST", "/__zolk/release", nullptr);
    // The answers carry no number of their own, so the bodies show the order: "traag" for the slow
    // request, then the echoes of i=1 and i=2.
    const auto first = client.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "traag");
    for (int i = 1; i <= 2; ++i) {
        const auto next = client.read();
        ASSERT_TRUE(next) << i;
        EXPECT_EQ(json::parse(next->body)["query"], "i=" + std::to_string(i));
    }
    EXPECT_EQ(seen(*lan_), (std::vector<std::string>{"GET /api/v1/test/echo?i=0", "GET /api/v1/test/slow?ms=5000",
                                                     "GET /api/v1/test/echo?i=1", "GET /api/v1/test/echo?i=2"}));
}

TEST_F(GatewayTest, ABurstOfPageConnectionsAllReachTheServer) {
    auto gw = launch(lan_only());
    // One short of the gateway's limit, every connection with its request sent at once.
    constexpr int burst = static_cast<int>(max_page_connections) - 1;
    std::vector<std::unique_ptr<test::PageClient>> pages;
    // Every connection is opened before the first request is sent, so that the gateway has them
    // all at the same time.
    for (int i = 0; i < burst; ++i) pages.push_back(std::make_unique<test::PageClient>(gw.port()));
    for (int i = 0; i < burst; ++i)
        ASSERT_TRUE(pages[static_cast<std::size_t>(i)]->send(
            replace_token(request("GET", "/p/{t}/api/v1/test/echo?i=" + std::to_string(i)), gw.token())));
    std::map<unsigned, int> statuses;
    for (auto& page : pages) {
        const auto answer = page->read();
        // A connection without an answer is counted as status 0. The comparison below then shows
        // how many were lost, instead of the test ending at the first.
        ++statuses[answer ? answer->status : 0u];
    }
    EXPECT_EQ(statuses, (std::map<unsigned, int>{{200u, burst}}));
    // Only empties the log: requests from parallel connections come in no set order.
    seen(*lan_);
}

TEST_F(GatewayTest, SpeaksToHttp10PagesAndToPagesThatWaitForContinue) {
    auto gw = launch(lan_only());
    test::PageClient old(gw.port());
    // Written out by hand because request() makes HTTP/1.1. Such a page knows no chunks, so the
    // closing of the connection marks the end of the body.
    ASSERT_TRUE(old.send(replace_token("GET /p/{t}/api/v1/test/download?bytes=100000 HTTP/1.0\r\n\r\n", gw.token())));
    const auto whole = old.read();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200u);
    EXPECT_FALSE(whole->chunked) << "an HTTP/1.0 page gets the body up to the end of the connection";
    EXPECT_EQ(whole->body.size(), 100000u);
    EXPECT_TRUE(old.closed());

    test::PageClient waiting(gw.port());
    // Sends the head alone, though it promises five bytes. The body follows only after the
    // gateway's 100, as a page that waits for permission would do it.
    ASSERT_TRUE(waiting.send(replace_token(
        request("PUT", "/p/{t}/api/v1/test/echo", {"Content-Length: 5", "Expect: 100-continue"}), gw.token())));
    // The interim 100 is read like an answer of its own; the real one comes with the second read.
    const auto go_on = waiting.read();
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100u);
    ASSERT_TRUE(waiting.send("hallo"));
    const auto answer = waiting.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(answer->body)["body"], "hallo");
}

// Two gateways, one with a device token and one without, get the same requests, and the server's
// echo shows what was forwarded.
TEST_F(GatewayTest, PutsTheDeviceTokenAndVersionIntoForwardedRequests) {
    auto with_token = launch(lan_only());
    auto without_token = launch(lan_only(), std::nullopt);
    // `gw` points at one of the two gateways above, which stay alive to the end of the test.
    struct Case {
        std::string name;
        const Running* gw;
        std::vector<std::string> headers;
        std::optional<std::string> authorization;  // as the server sees it
    };
    // A filled-in bearer token of the page wins, and is passed on with the scheme written
    // "Bearer". An empty one, another scheme, or "BEARER" in capitals gives way to the device
    // token. When there is neither, no Authorization header may reach the server.
    const std::vector<Case> cases = {
        {"no Authorization", &with_token, {}, "Bearer apparaat-token"},
        {"empty bearer", &with_token, {"Authorization: Bearer "}, "Bearer apparaat-token"},
        {"spaces after bearer", &with_token, {"Authorization: Bearer    "}, "Bearer apparaat-token"},
        {"own token", &with_token, {"Authorization: Bearer eigen.token"}, "Bearer eigen.token"},
        {"own token, lower-case scheme", &with_token, {"Authorization: bearer eigen"}, "Bearer eigen"},
        {"scheme in capitals", &with_token, {"Authorization: BEARER eigen"}, "Bearer apparaat-token"},
        {"other scheme", &with_token, {"Authorization: Basic dTpw"}, "Bearer apparaat-token"},
        {"no token anywhere", &without_token, {}, std::nullopt},
        {"own token without device token", &without_token, {"Authorization: Bearer eigen"}, "Bearer eigen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto headers = c.headers;
        // Each of these is checked below: a version the gateway must replace, two headers that
        // must not be forwarded, two Cookie lines that must stay two, and a header with an empty
        // value that must not vanish.
        headers.insert(headers.end(), {"X-Tolmare-Versie: app-9.9.9", "Cookie: a=1", "Keep-Alive: 5",
                                       "Cookie: b=2", "Proxy-Authorization: geheim", "X-Leeg:"});
        const auto answer = test::page_request(
            c.gw->port(), replace_token(request("POST", "/p/{t}/api/v1/test/echo/x?q=%C3%A9&r",
                                                [&] {
                                                    auto h = headers;
                                                    h.push_back("Content-Length: 5");
                                                    return h;
                                                }(),
                                                "hallo"),
                                        c.gw->token()));
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200u) << answer->body;
        const json echo = json::parse(answer->body);
        EXPECT_EQ(echo["method"], "POST");
        EXPECT_EQ(echo["path"], "/api/v1/test/echo/x");
        // The query has to arrive as the page wrote it: the escapes not decoded and the bare "r"
        // without an added "=".
        EXPECT_EQ(echo["query"], "q=%C3%A9&r");
        EXPECT_EQ(echo["body"], "hallo");
        EXPECT_EQ(header_of(echo, "Authorization"), c.authorization);
        // The name is in lower case here and in the page's spelling on the next line. The
        // gateway's own value must be there and the page's "app-9.9.9" gone; a header sent twice
        // would fail one of the two.
        EXPECT_EQ(header_of(echo, "x-tolmare-versie"), "app-1.2.4");
        EXPECT_EQ(header_of(echo, "X-Tolmare-Versie"), std::nullopt);
        EXPECT_EQ(header_of(echo, "Content-Length"), "5");
        EXPECT_EQ(header_of(echo, "User-Agent"), "TolmareClient/1.2.4");
        EXPECT_EQ(header_of(echo, "X-Leeg"), "");
        EXPECT_EQ(header_of(echo, "Keep-Alive"), std::nullopt);
        EXPECT_EQ(header_of(echo, "Proxy-Authorization"), std::nullopt);
        std::vector<std::string> cookies;
        // header_of() stops at the first match, so repeated headers have to be gathered by hand.
        // The order must be the page's.
        for (const auto& h : echo["headers"])
            if (h[0] == "Cookie") cookies.push_back(h[1]);
        EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));
    }
}

TEST_F(GatewayTest, PassesTheServersAnswerWithoutHopByHopHeadersAndWithoutFailover) {
    auto gw = launch(lan_and_relay());
    const std::string page = "tolmare://localhost";
    const auto answer = test::page_request(
        gw.port(), replace_token(request("GET", "/p/{t}/api/v1/test/answer/500", {"Origin: " + page}), gw.token()));
    ASSERT_TRUE(answer);
    // A 500 is an answer all the same: it goes to the page as it is, and the relay, which could
    // have been tried next, must have seen nothing.
    EXPECT_EQ(answer->status, 500u);
    EXPECT_EQ(answer->body, "antwoord");
    EXPECT_TRUE(answer->chunked);
    Headers kept;
    // Server and Date are left out because their values are not the test's to predict. Everything
    // else is compared in order, so a header that should have been dropped on the way would show
    // up.
    for (const auto& [name, value] : answer->headers)
        if (name != "Server" && name != "Date") kept.emplace_back(name, value);
    EXPECT_EQ(kept, (Headers{{"Content-Type", "text/plain; charset=utf-8"},
                             {"Set-Cookie", "a=1"},
                             {"Set-Cookie", "b=2"},
                             {"X-Tolmare-Bestandsnaam", "verslag.pdf"},
                             {"Access-Control-Allow-Origin", page},
                             {"Vary", "Origin"},
                             {"Access-Control-Expose-Headers", "X-Tolmare-Bestandsnaam, Content-Disposition"},
                             {"Transfer-Encoding", "chunked"}}));
    EXPECT_EQ(seen(*lan_), std::vector<std::string>{"GET /api/v1/test/answer/500"});
    EXPECT_EQ(seen(*relay_), std::vector<std::string>{});
}

// The page is same-origin with nothing of the server's: the server's own CORS headers never
// reach it, whatever Origin the request carried.
TEST_F(GatewayTest, DropsTheServersCorsHeaders) {
    auto gw = launch(lan_and_relay());
    for (const std::vector<std::string>& headers :
         {std::vector<std::string>{}, {"Origin: https://elders.example"}, {"Origin: null"}}) {
        // Names the case by its only header, or says that there is none; front() on an empty list
        // would be undefined.
        SCOPED_TRACE(headers.empty() ? "no origin" : headers.front());
        const auto answer = test::page_request(
            gw.port(), replace_token(request("GET", "/p/{t}/api/v1/test/answer/200", headers), gw.token()));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200u);
        EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), std::nullopt);
    }
}

// A redirect of the server leads the page only further along the same route, onto the
// gateway's own path; one to another port or host is answered as an error, and the server
// saw only the one request.
TEST_F(GatewayTest, ARedirectOffTheRouteBecomesAnErrorAndOneOnItStaysOnTheGateway) {
    auto gw = launch(lan_and_relay());
    const std::string lan = lan_->base_url();
    // Stands for another service on the LAN server's machine: the same host, but a port that is
    // not the route's. It has to stay alive as long as the port number is used.
    const test::ClosedPort closed;
    const std::string other_port = "https://127.0.0.1:" + std::to_string(closed.port()) + "/api/v1/me";
    const std::string own = "/p/" + gw.token();
    struct Case {
        std::string location;
        std::optional<std::string> page_location;  // none: refused
    };
    // An address counts as on the route only with the same scheme, host and port, and without dot
    // segments. "//elders.example/..." has no scheme of its own but does name another host, so it
    // is refused. A relative one is resolved first: "echo" seen from /api/v1/test/answer/307
    // becomes /api/v1/test/answer/echo, and then gets the gateway's "/p/<token>" in front.
    const std::vector<Case> cases = {
        {other_port, std::nullopt},
        {"http://127.0.0.1:" + std::to_string(gw.port()) + "/elders", std::nullopt},
        {relay_->base_url() + "/api/v1/test/echo", std::nullopt},  // the relay is another route
        {"https://elders.example/api/v1/test/echo", std::nullopt},
        {"//elders.example/api/v1/test/echo", std::nullopt},
        {"http://localhost:8080/", std::nullopt},
        {lan + "/api/../../admin", std::nullopt},
        {lan + "/api/v1/test/echo?x=1", own + "/api/v1/test/echo?x=1"},
        {"/api/v1/test/echo", own + "/api/v1/test/echo"},
        {"echo", own + "/api/v1/test/answer/echo"},
    };
    for (const unsigned status : {307u, 302u, 301u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(status) + " to " + c.location);
            // The doubled braces come out as a plain "{t}" for replace_token to fill. The address
            // is encoded because its own "?", "&" or "#" would otherwise cut or split the query
            // value.
            const std::string target = fmt::format("/p/{{t}}/api/v1/test/answer/{}?location={}", status,
                                                   percent_encode(c.location));
            // The declared 12 bytes are the 11 of the JSON text and its line end. A POST with a
            // body is used so that following a redirect, and thereby carrying the body elsewhere,
            // would be noticed.
            const auto answer = test::page_request(
                gw.port(), replace_token(request("POST", target, {"Content-Length: 12", "Origin: tolmare://localhost"},
                                                 R"({"pin":"1"})" "\n"),
                                         gw.token()));
            ASSERT_TRUE(answer);
            if (c.page_location) {
                EXPECT_EQ(answer->status, status);
                EXPECT_EQ(answer->header("Location"), c.page_location);
            } else {
                EXPECT_EQ(answer->status, 502u);
                EXPECT_EQ(answer->body, "Doorverwijzing buiten de Zolk geweigerd");
                EXPECT_EQ(answer->header("Location"), std::nullopt);
                // The refusal still has its CORS header; without it a browser would not let the
                // page read the status and text.
                EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), "tolmare://localhost");
            }
            // One entry proves that the gateway did not follow the redirect to the LAN itself, and
            // the call empties the log for the next case.
            EXPECT_EQ(seen(*lan_).size(), 1u);
        }
    }
}

TEST_F(GatewayTest, FailsOverFromADeadLanToTheRelayAndBackAfterTheReset) {
    // Keeps a port on which nothing answers, so that connecting to the first route is refused
    // until a server is started there further down.
    test::ClosedPort lan_down;
    const int lan_port = lan_down.port();
    auto gw = launch({{"https://127.0.0.1:" + std::to_string(lan_port), "LAN"}, {relay_->base_url(), "relay"}});
    // Each call uses a new page connection. A missing answer is thrown, because the ASSERT macros
    // return without a value and cannot be used in a function that has to return one.
    auto ask = [&](std::string_view method, std::string_view target, std::vector<std::string> headers = {}) {
        const auto a = test::page_request(gw.port(), replace_token(request(method, target, headers), gw.token()));
        if (!a) throw std::runtime_error("geen antwoord");
        return *a;
    };
    EXPECT_EQ(ask("GET", "/p/{t}/__tolmare/verbinding").body, R"({"verbonden":true,"route":"relay"})");
    EXPECT_EQ(ask("GET", "/p/{t}/api/v1/test/echo").status, 200u);
    // A writing request may move on when its first route refused the connection.
    EXPECT_EQ(ask("POST", "/p/{t}/api/v1/test/echo", {"Content-Length: 0"}).status, 200u);
    EXPECT_EQ(seen(*relay_), (std::vector<std::string>{"GET /health", "GET /api/v1/test/echo",
                                                       "POST /api/v1/test/echo"}));

    test::ZolkDev::Options up;
    up.port = lan_port;
    // The port has to be given up before the new server can listen on it. The gateway's route
    // names this very port, so another one would not do.
    lan_down.release();
    up.shared_state = lan_->state_dir();
    test::ZolkDev lan_again(up);
    EXPECT_EQ(ask("GET", "/p/{t}/api/v1/test/echo").status, 200u);
    // The LAN works again here, but the gateway does not look back by itself: only the reset makes
    // it start at the first route again.
    EXPECT_EQ(seen(*relay_), std::vector<std::string>{"GET /api/v1/test/echo"}) << "the relay stays preferred";
    // Returns when the reset has been made, not just asked for, so the next request is certain to
    // go by the new order and no sleep is needed.
    gw.pacer->tick();
    EXPECT_EQ(ask("GET", "/p/{t}/api/v1/test/echo").status, 200u);
    EXPECT_EQ(seen(lan_again), std::vector<std::string>{"GET /api/v1/test/echo"});
    EXPECT_EQ(seen(*relay_), std::vector<std::string>{});
}

// Covers two ways of being unhealthy: a server that answers its health check with 503, and a port
// that refuses. The page must get the same answer for both.
TEST_F(GatewayTest, ProbeWithoutAHealthyRoute) {
    const test::ClosedPort nothing;
    const int dead = nothing.port();
    lan_->add_fault({{"route", "/health"}, {"status", 503}});
    relay_->add_fault({{"route", "/health"}, {"status", 503}});
    auto gw = launch(lan_and_relay());
    auto dead_gw = launch({{"https://127.0.0.1:" + std::to_string(dead), "LAN"}});
    for (const Running* g : {&gw, &dead_gw}) {
        const auto answer =
            test::page_request(g->port(), replace_token(request("GET", "/p/{t}/__tolmare/verbinding"), g->token()));
        ASSERT_TRUE(answer);
        // The probe itself succeeds: that there is no connection is said in the body, not by an
        // error status.
        EXPECT_EQ(answer->status, 200u);
        EXPECT_EQ(answer->body, R"({"verbonden":false,"route":null})");
    }
    // One entry at each server: the first gateway asked its two routes once each, and the second
    // only tried the closed port.
    EXPECT_EQ(seen(*lan_), std::vector<std::string>{"GET /health"});
    EXPECT_EQ(seen(*relay_), std::vector<std::string>{"GET /health"});
}

// The server takes the request and hangs up, so the gateway cannot know whether it was carried
// out. That is the difference with a refused connection, after which a POST may move on to the
// next route.
TEST_F(GatewayTest, AWritingRequestThatMayHaveArrivedIsNotSentAgain) {
    auto gw = launch(lan_and_relay());
    for (const char* method : {"POST", "GET"}) {
        SCOPED_TRACE(method);
        const auto answer = test::page_request(
            gw.port(), replace_token(request(method, "/p/{t}/api/v1/test/hangup", {"Content-Length: 2"}, "ab"),
                                     gw.token()));
        ASSERT_TRUE(answer);
        // Both methods end in the same error, as the relay hangs up on the GET too. Only the
        // relay's log below tells them apart.
        EXPECT_EQ(answer->status, 502u);
        EXPECT_EQ(answer->body, "Zolk onbereikbaar");
    }
    EXPECT_EQ(seen(*relay_), std::vector<std::string>{"GET /api/v1/test/hangup"}) << "only the reading one moved on";
}

// The server connection is kept open from the first request; when it closes without an answer
// to a writing request, that request is not sent again on a new one.
TEST_F(GatewayTest, AWritingRequestOnAKeptConnectionIsNotSentAgainWhenItClosesUnanswered) {
    auto gw = launch(lan_only());
    test::PageClient client(gw.port());
    // A POST without a body and a DELETE are among them because having no body does not make a
    // request one that may be repeated.
    const std::vector<std::string> cases = {
        request("POST", "/p/{t}/api/v1/test/hangup", {"Content-Length: 2"}, "ab"),
        request("POST", "/p/{t}/api/v1/test/hangup", {"Content-Length: 0"}),
        request("PUT", "/p/{t}/api/v1/test/hangup", {"Content-Length: 2"}, "ab"),
        request("DELETE", "/p/{t}/api/v1/test/hangup"),
    };
    for (const auto& raw : cases) {
        SCOPED_TRACE(raw);
        // Makes sure that there is a kept server connection before each writing request; the one
        // before it was closed by the hang-up.
        ASSERT_TRUE(client.send(replace_token(request("GET", "/p/{t}/api/v1/test/echo"), gw.token())));
        ASSERT_TRUE(client.read());
        ASSERT_TRUE(client.send(replace_token(raw, gw.token())));
        const auto answer = client.read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 502u);
        // The method is the text before the first space, such as "DELETE".
        const std::string method = raw.substr(0, raw.find(' '));
        // The hang-up request stands in the log once. A second try on a new connection would have
        // added another line.
        EXPECT_EQ(seen(*lan_), (std::vector<std::string>{"GET /api/v1/test/echo", method + " /api/v1/test/hangup"}));
    }
    // A reading one may go again on a new connection: nothing changes by it.
    ASSERT_TRUE(client.send(replace_token(request("GET", "/p/{t}/api/v1/test/echo?weer=1"), gw.token())));
    const auto answer = client.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
}

TEST_F(GatewayTest, AReadingRequestWithoutAnswerHeadMovesOnButAnEventStreamWaits) {
    GatewayOptions options;
    // Short enough for a quick test, and far below the 60 seconds by which the LAN server is told
    // to delay its answer.
    options.read_head_limit = std::chrono::milliseconds(300);
    auto gw = launch(lan_and_relay(), "apparaat-token", options);
    lan_->add_fault({{"route", "/api/v1/test/echo"}, {"delay_ms", 60000}});
    auto answer = test::page_request(gw.port(), replace_token(request("GET", "/p/{t}/api/v1/test/echo"), gw.token()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(seen(*relay_), std::vector<std::string>{"GET /api/v1/test/echo"});
    lan_->clear_faults();
    // The LAN did see the first request before the gateway gave up on it. That entry must go,
    // because the end of the test expects an empty log there.
    seen(*lan_);

    // The relay is preferred now; its answer comes later than the limit and is still taken.
    relay_->add_fault({{"route", "/api/v1/test/echo"}, {"delay_ms", 1000}});
    // The event stream is the second of two types in Accept, so the gateway has to look through
    // the list and not just compare the whole value.
    answer = test::page_request(
        gw.port(),
        replace_token(request("GET", "/p/{t}/api/v1/test/echo", {"Accept: text/plain, text/event-stream"}), gw.token()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(seen(*relay_), std::vector<std::string>{"GET /api/v1/test/echo"});
    // After 300 ms the gateway could have turned to the LAN, which works again. An empty log there
    // shows that it went on waiting for the relay.
    EXPECT_EQ(seen(*lan_), std::vector<std::string>{});
}

TEST_F(GatewayTest, StreamsAnEventStreamEventByEvent) {
    auto gw = launch(lan_only());
    // A first event this large takes more than one write to the page; the events after it
    // must still come one by one.
    for (const std::size_t pad : {std::size_t{0}, std::size_t{300'000}}) {
        SCOPED_TRACE(pad);
        test::PageClient client(gw.port());
        ASSERT_TRUE(client.send(replace_token(
            request("GET", fmt::format("/p/{{t}}/api/v1/test/events?count=3&pad={}", pad),
                    {"Accept: text/event-stream"}),
            gw.token())));
        // Takes only the head, and leaves the body to be read piece by piece.
        const auto head = client.read_head();
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200u);
        EXPECT_EQ(head->header("Content-Type"), "text/event-stream");
        for (int i = 1; i <= 3; ++i) {
            SCOPED_TRACE(i);
            // With padding, the first event carries `pad` letters x as its data; the others, and
            // the first without padding, read like "id: 2\ndata: gebeurtenis 2\n\n".
            const std::string event = i == 1 && pad > 0 ? "id: 1\ndata: " + std::string(pad, 'x') + "\n\n"
                                                        : fmt::format("id: {}\ndata: gebeurtenis {}\n\n", i, i);
            // Each event arrives whole while the server still holds back the next one.
            std::string arrived;
            // An event may come in several pieces, so they are joined until the length is reached.
            // As the whole text is compared afterwards, bytes of a next event that came too early
            // would fail it.
            while (arrived.size() < event.size()) {
                const auto piece = client.next_piece();
                ASSERT_TRUE(piece);
                arrived += *piece;
            }
            EXPECT_EQ(arrived, event);
            // Lets the server send the next event. Doing this only after the comparison proves
            // that the gateway did not hold the event back until more came.
            lan_->control("POST", "/__zolk/release", nullptr);
        }
        // Starts as true so that the check below can pass only if next_piece() has set it to
        // false.
        bool broken = true;
        EXPECT_EQ(client.next_piece(&broken), std::nullopt);
        EXPECT_FALSE(broken) << "the stream ends in order";
    }
}

TEST_F(GatewayTest, ADownloadArrivesWholeOrAsAnError) {
    auto gw = launch(lan_only());
    struct Case {
        std::string query;
        std::size_t bytes;
        bool broken;
    };
    for (const auto& c : std::vector<Case>{{"bytes=3000000", 3000000, false},
                                           {"bytes=3000000&break_after=1000000", 1000000, true}}) {
        SCOPED_TRACE(c.query);
        test::PageClient client(gw.port());
        ASSERT_TRUE(client.send(replace_token(request("GET", "/p/{t}/api/v1/test/download?" + c.query), gw.token())));
        const auto head = client.read_head();
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200u);
        EXPECT_EQ(head->header("X-Tolmare-Bestandsnaam"), "proef.bin");
        std::string body;
        bool broken = false;
        while (auto piece = client.next_piece(&broken)) body += *piece;
        EXPECT_EQ(broken, c.broken);
        // Broken or not, the page gets every byte the server sent: a break has no final chunk.
        EXPECT_EQ(body.size(), c.bytes);
        bool pattern = true;
        // Byte i must be "0123456789abcdef"[i % 16], so byte 17 is '1'. This finds swapped or
        // repeated parts that the size alone would not show. The loop stops at the first wrong
        // byte.
        for (std::size_t i = 0; i < body.size() && pattern; ++i) pattern = body[i] == "0123456789abcdef"[i % 16];
        EXPECT_TRUE(pattern);
    }
    // A body that only the end of the connection delimits can be marked broken by a reset alone.
    test::PageClient old(gw.port());
    ASSERT_TRUE(old.send(replace_token(
        "GET /p/{t}/api/v1/test/download?bytes=3000000&break_after=1000000 HTTP/1.0\r\n\r\n", gw.token())));
    EXPECT_FALSE(old.read().has_value()) << "an HTTP/1.0 page never takes a broken body for a whole one";
}

// Reads one value from lines like "VmRSS:    5124 kB": stol skips the blanks in front and stops at
// the unit. Pass the name with its colon, so that a longer name with the same beginning does not
// match. Gives -1 when the field is not there.
long status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    return -1;
}

TEST_F(GatewayTest, APageThatReadsSlowlyHoldsTheServerBack) {
    auto gw = launch(lan_only());
    constexpr std::size_t mib = 1024 * 1024;
    // The page takes 8 MiB a second, far less than the server sends: what the gateway holds
    // for it meanwhile must stay small, also when the server breaks off while bytes still wait
    // for the page.
    constexpr double page_rate = 8.0 * mib;
    struct Case {
        std::string query;
        std::size_t bytes;
        bool broken;
    };
    // In MiB: a whole body of 64, and one announced as 16 that the server breaks off after 12.
    for (const auto& c : std::vector<Case>{{"bytes=67108864", 64 * mib, false},
                                           {"bytes=16777216&break_after=12582912", 12 * mib, true}}) {
        SCOPED_TRACE(c.query);
        test::PageClient client(gw.port());
        ASSERT_TRUE(client.send(replace_token(request("GET", "/p/{t}/api/v1/test/download?" + c.query), gw.token())));
        ASSERT_TRUE(client.read_head());
        // Writing 5 there makes the kernel set the peak (VmHWM) back to the present size.
        // Otherwise the peak of an earlier test or of the case before would be measured. The
        // temporary stream is closed at the end of the statement, so the reset is made before the
        // next line runs.
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts afresh
        const long idle_kib = status_kib("VmRSS:");

        const auto start = std::chrono::steady_clock::now();
        std::size_t bytes = 0;
        bool broken = false;
        while (auto piece = client.next_piece(&broken)) {
            bytes += piece->size();
            // Waits until the moment at which this many bytes are due: 16 MiB at 2 s after the
            // start. Counting from the start keeps the rate steady, as a piece that came late
            // shortens the next wait instead of adding to it.
            std::this_thread::sleep_until(start + std::chrono::duration<double>(bytes / page_rate));
        }
        EXPECT_EQ(broken, c.broken);
        // What waited for the page when the server broke off still reaches it.
        EXPECT_EQ(bytes, c.bytes);
        // The limit is 8 MiB, written in KiB like the two values. The gateway runs in this
        // process, so a 64 MiB body held for the slow page would go far past it.
        EXPECT_LT(status_kib("VmHWM:") - idle_kib, 8 * 1024) << "KiB above the size before the body";
    }
}

// A bare TCP connection to the gateway, lighter than a PageClient, for tests that open hundreds.
class RawConnection {
public:
    // Returns when the kernel has set up the connection, which may be before the gateway has
    // accepted it. A failure is thrown, with the system's reason in it.
    explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
            throw std::runtime_error(std::string("verbinden: ") + std::strerror(errno));
    }
    ~RawConnection() { ::close(fd_); }
    // The object owns its descriptor and closes it when it goes, so a copy would close it twice.
    // The tests keep these in unique_ptr for that reason.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    // The result is dropped since the gateway may have closed already, which is what these tests
    // provoke. MSG_NOSIGNAL is needed for the same case: without it the SIGPIPE would end the
    // whole test program.
    void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Whether the gateway closes the connection within 10 s.
    bool closed() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10'000) <= 0) return false;
        char c;
        // Both an orderly end (0) and a reset (negative) count as closed. A byte that arrives
        // means false, and is used up by this call, so an answer has to be read before asking.
        return ::recv(fd_, &c, 1, 0) <= 0;
    }
    // Everything the gateway sends until it has shut its side (waiting up to 10 s).
    std::string read_to_end() {
        std::string got;
        char buffer[4096];
        // The 10 s are for each wait, not for the whole. When they run out, what came so far is
        // returned, just as at the end of the connection.
        for (pollfd p{fd_, POLLIN, 0}; ::poll(&p, 1, 10'000) > 0;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Whether the gateway has closed the connection altogether (a byte sent to it after that
    // is reset), waiting up to `wait`.
    bool reset_within(std::chrono::milliseconds wait) {
        // No events are asked for, since poll reports POLLHUP and POLLERR anyway. Unread bytes, or
        // the gateway ending only its own sending side, therefore do not wake it.
        pollfd p{fd_, 0, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
    }

private:
    int fd_;
};

// Linux keeps one entry per thread in that directory. The test's own threads are among them, so
// the callers compare with a count taken earlier.
int thread_count() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                          std::filesystem::directory_iterator{}));
}

TEST_F(GatewayTest, ConnectionsThatSayNothingAreClosedByTheirDeadlines) {
    GatewayOptions options;
    options.head_limit = options.stall_limit = options.idle_limit = std::chrono::milliseconds(1000);
    auto gw = launch(lan_only(), "apparaat-token", options);
    // Set up before the flood of connections, so that the warning about making room is caught.
    test::LogCapture warnings("tolmare_client_lib::proxy");

    // An answer is no idle time: the event stream stays silent for longer than every limit.
    test::PageClient stream(gw.port());
    // The pause of 2.5 s between the two events is longer than each of the 1 s limits, so a limit
    // wrongly applied to a running answer would cut the stream.
    ASSERT_TRUE(stream.send(replace_token(
        request("GET", "/p/{t}/api/v1/test/events?count=2&pause_ms=2500", {"Accept: text/event-stream"}),
        gw.token())));
    ASSERT_TRUE(stream.read_head());
    ASSERT_TRUE(stream.next_piece());

    // 300 that send nothing or half a head: beyond the connection limit each new one takes the
    // place of the oldest, and the others are closed by the head's limit.
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 300; ++i) {
        silent.push_back(std::make_unique<RawConnection>(gw.port()));
        // Every second one stops in the middle of the Host line. It has shown the right token, but
        // a head that is not complete earns no place.
        if (i % 2) silent.back()->send("GET /p/" + gw.token() + "/api/v1/test/echo HTTP/1.1\r\nHost: 127.");
    }
    int closed = 0;
    // closed() is false when a byte arrives, so a total of 300 also means that none of them was
    // sent an answer first.
    for (auto& c : silent) closed += c->closed();
    EXPECT_EQ(closed, 300);
    // Room was made many times over, but the log gets a single line about it: a flood of
    // connections must not become a flood of warnings.
    EXPECT_EQ(warnings.warnings(),
              std::vector<std::string>{"proxy: al 128 verbindingen open, de stilste gesloten om plaats te maken"});

    // Still there after the flood: the stream was older than the 300, and yet it was not the one
    // to give way.
    const auto event = stream.next_piece();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, "id: 2\ndata: gebeurtenis 2\n\n");

    // A kept-alive connection closes once idle, and a body may not stand still.
    test::PageClient kept(gw.port());
    ASSERT_TRUE(kept.send(replace_token(request("GET", "/p/{t}/api/v1/test/echo"), gw.token())));
    const auto answer = kept.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_TRUE(kept.closed());

    test::PageClient stalled(gw.port());
    // Promises ten bytes and sends five. The gateway waits for the rest until the stall limit and
    // then answers 400.
    ASSERT_TRUE(stalled.send(
        replace_token(request("POST", "/p/{t}/api/v1/test/echo", {"Content-Length: 10"}, "hallo"), gw.token())));
    const auto refused = stalled.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400u);
    EXPECT_EQ(refused->body, "Ongeldig verzoek");
    EXPECT_TRUE(stalled.closed());
    // The stalled POST is missing from the list, so nothing of it was passed on before its body
    // was complete.
    EXPECT_EQ(seen(*lan_), (std::vector<std::string>{"GET /api/v1/test/events?count=2&pause_ms=2500",
                                                     "GET /api/v1/test/echo"}));
}

TEST_F(GatewayTest, ThreadsStayBoundedWhateverTheNumberOfConnections) {
    // The test's 1,000 sockets and the gateway's ends of the accepted ones are descriptors of this
    // same process; 1200 leaves room for both.
    ASSERT_TRUE(raise_descriptor_limit(1200, 2048)) << "for 1,000 connections";

    auto gw = launch(lan_only());
    test::LogCapture warnings("tolmare_client_lib::proxy");
    // Taken with the gateway already running, so its standing threads are not counted against the
    // limit.
    const int before = thread_count();
    std::vector<std::unique_ptr<RawConnection>> pages;
    for (int i = 0; i < 1000; ++i) pages.push_back(std::make_unique<RawConnection>(gw.port()));
    // The first of the 1,000 is the oldest, and so the first to lose its place.
    EXPECT_TRUE(pages.front()->closed()) << "the oldest made room";
    // A thread that was joined may stay listed in /proc for a moment after its join.
    EXPECT_TRUE(test::eventually([&] { return thread_count() - before <= static_cast<int>(max_page_connections); }))
        << thread_count() - before;
    EXPECT_EQ(warnings.warnings().size(), 1u);
    pages.clear();
    // Once they have gone, the gateway serves again.
    EXPECT_TRUE(test::eventually([&] {
        const auto a = test::page_request(gw.port(), replace_token(request("GET", "/p/{t}/health"), gw.token()));
        return a && a->status == 200;
    }));
}

// A peer that keeps sending after a closing answer cannot keep the connection by it: the drain
// that lets the answer arrive whole has an end of its own.
TEST_F(GatewayTest, ADrainAfterAClosingAnswerEndsWhateverThePeerSends) {
    auto gw = launch(lan_only());
    for (const std::string target : {"/p/zonder-token", "/p/{t}/api/v1/test/echo"}) {
        SCOPED_TRACE(target);
        RawConnection peer(gw.port());
        // Without the token the answer is 403; with it a body too long for the gateway is 413.
        peer.send(replace_token(request("POST", target, {"Content-Length: " + std::to_string(body_limit + 1)}, "ab"),
                                gw.token()));
        // Ends when the gateway has shut its sending side. The connection may still be draining at
        // that point, and that drain is what the loop below measures.
        const std::string got = peer.read_to_end();
        // `target` still holds "{t}" here, as only the sent text had it replaced, so it tells the
        // two cases apart.
        EXPECT_TRUE(got.starts_with(target.starts_with("/p/{t}") ? "HTTP/1.1 413" : "HTTP/1.1 403")) << got;
        bool ended = false;
        // A byte every 300 ms, well within the quiet time the drain allows, for up to 12 s.
        for (int i = 0; i < 40 && !ended; ++i) {
            peer.send("x");
            // Does two jobs: it looks for the end and, by waiting up to 300 ms for it, sets the
            // pace of the bytes.
            ended = peer.reset_within(std::chrono::milliseconds(300));
        }
        EXPECT_TRUE(ended);
    }
    EXPECT_EQ(seen(*lan_), std::vector<std::string>{});
}

// The descriptor opened for reading the directory is counted too. It is in every count, so it
// falls out of the differences that the test uses.
int descriptor_count() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator{}));
}

// Whoever finds the port can open connections without the token: a process holding them in
// any of these ways, or flooding them, must not shut the page out, nor take away the page's
// own connections (an event stream in flight, and one kept alive after a request with the token).
TEST_F(GatewayTest, LocalProcessesWithoutTheTokenCannotShutThePageOut) {
    ASSERT_TRUE(raise_descriptor_limit(1400, 4096)) << "for the attacker's 1,000 connections beside the gateway's";

    // See tests/support/gateway_attacker.py for what each way does.
    for (const std::string way : {"reproducer", "verboden", "leegloop", "stil", "stil1000", "slowloris"}) {
        SCOPED_TRACE(way);
        GatewayOptions options;
        // Silent connections are closed sooner, so that reopening them is part of the attack too.
        if (way == "stil") options.head_limit = std::chrono::milliseconds(500);
        auto gw = launch(lan_only(), "apparaat-token", options);

        // One of the two page connections that have to survive: its answer is under way, with the
        // second event still held back by the server.
        test::PageClient stream(gw.port());
        ASSERT_TRUE(stream.send(replace_token(
            request("GET", "/p/{t}/api/v1/test/events?count=2", {"Accept: text/event-stream"}), gw.token())));
        ASSERT_TRUE(stream.read_head());
        ASSERT_EQ(stream.next_piece(), "id: 1\ndata: gebeurtenis 1\n\n");
        // The other one: it has had an answer to a request with the token, and then stays open and
        // unused while the helper process is at work.
        test::PageClient kept(gw.port());
        ASSERT_TRUE(kept.send(replace_token(request("GET", "/p/{t}/api/v1/test/echo?i=kept"), gw.token())));
        ASSERT_TRUE(kept.read());

        // Counted after the page's two connections were made and before the helper starts, so the
        // difference is what the helper and the page's later requests add.
        const int threads_before = thread_count();
        const int descriptors_before = descriptor_count();
        // The helper gets the port and the way, but not the token, just like a process that has
        // merely found the port.
        test::Process attacker("/usr/bin/python3", {TOLMARE_GATEWAY_ATTACKER_PATH, std::to_string(gw.port()), way});
        // The helper reports when its connections are in place. Measuring before that would test a
        // gateway that is still at rest.
        ASSERT_EQ(attacker.read_line(), "klaar");

        // Good requests at the page's pace, ten a second (or as fast as they are answered), for
        // at least two seconds: longer than the gateway lets a closing connection drain.
        constexpr int tries = 20;
        int good = 0, most_threads = 0, most_descriptors = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < tries; ++i) {
            // Request i is due i × 100 ms after the start, so a slow answer does not push the
            // later ones back, and the last begins at 1.9 s.
            std::this_thread::sleep_until(start + i * std::chrono::milliseconds(100));
            // A refused connection is thrown by the client. It counts as a request that was not
            // good, so the share below decides and not the first failure.
            try {
                const auto answer = test::page_request(
                    gw.port(), replace_token(request("GET", "/p/{t}/api/v1/test/echo?i=" + std::to_string(i)),
                                             gw.token()));
                good += answer && answer->status == 200;
            } catch (const std::exception&) {
            }
            most_threads = std::max(most_threads, thread_count());
            most_descriptors = std::max(most_descriptors, descriptor_count());
        }
        attacker.kill(SIGKILL);
        attacker.wait();

        // At least 95 percent, in whole numbers: 19 of 20 gives 1900 against 1900 and passes, 18
        // gives 1800 and fails.
        EXPECT_GE(good * 100, tries * 95) << good << " of " << tries;
        // At most one per connection, and a few more: threads of name lookups, and threads
        // joined a moment ago that /proc still lists.
        EXPECT_LE(most_threads - threads_before, static_cast<int>(max_page_connections) + 8);
        // The helper's sockets belong to its own process, so what is counted here are the
        // gateway's ends.
        EXPECT_LE(most_descriptors - descriptors_before, static_cast<int>(max_page_connections) + 8);

        // Uses the same connection as before the flood, so an answer proves that it was kept and
        // not merely that a new one can be made.
        ASSERT_TRUE(kept.send(replace_token(request("GET", "/p/{t}/api/v1/test/echo?i=again"), gw.token())));
        const auto again = kept.read();
        ASSERT_TRUE(again) << "the kept connection was taken away";
        EXPECT_EQ(json::parse(again->body)["query"], "i=again");
        lan_->control("POST", "/__zolk/release", nullptr);
        EXPECT_EQ(stream.next_piece(), "id: 2\ndata: gebeurtenis 2\n\n") << "the stream was cut";
        // Empties the log of this round; how many of the requests came through has been judged
        // above.
        seen(*lan_);
    }
}

TEST_F(GatewayTest, BodyLimitHoldsForDeclaredAndChunkedBodies) {
    auto gw = launch(lan_only());
    // A body of exactly the limit must still pass; only the next byte is too much.
    const std::string exactly(body_limit, 'x');
    auto answer = test::page_request(
        gw.port(), replace_token(request("POST", "/p/{t}/api/v1/test/echo",
                                         {"Content-Length: " + std::to_string(body_limit)}, exactly),
                                 gw.token()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(json::parse(answer->body)["body_length"], body_limit);

    test::PageClient client(gw.port());
    std::string chunked = replace_token(request("POST", "/p/{t}/api/v1/test/echo", {"Transfer-Encoding: chunked"}),
                                        gw.token());
    // One chunk as large as the limit, its size in hex, and then a chunk of one byte. No total is
    // announced, so the gateway has to add up the chunks to find that the sum is over the limit.
    chunked += fmt::format("{:x}\r\n", body_limit) + exactly + "\r\n1\r\nx\r\n0\r\n\r\n";
    // The result is left unchecked, because the gateway may answer and stop reading while the end
    // of the body is still being sent.
    client.send(chunked);
    answer = client.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 413u);
    EXPECT_EQ(answer->body, "Verzoek te groot");
    // Only the first request is there: the chunked one was refused before anything of it went to
    // the server.
    EXPECT_EQ(seen(*lan_), std::vector<std::string>{"POST /api/v1/test/echo"});
}

TEST_F(GatewayTest, APageThatGoesAwayEndsItsTransfer) {
    auto gw = launch(lan_only());
    // Earlier tests may have left connections to the shared server, so the test looks at the
    // change and not at the number itself.
    const int before = connections_to(lan_->port());
    test::PageClient client(gw.port());
    ASSERT_TRUE(client.send(replace_token(
        request("GET", "/p/{t}/api/v1/test/events?count=2", {"Accept: text/event-stream"}), gw.token())));
    ASSERT_TRUE(client.read_head());
    EXPECT_EQ(connections_to(lan_->port()), before + 1);
    client.hang_up();
    // The second event is never released, so the stream does not end by itself: the count can go
    // back only when the gateway drops its server connection because the page has gone.
    EXPECT_TRUE(test::eventually([&] { return connections_to(lan_->port()) == before; }));
}

TEST_F(GatewayTest, StopEndsOpenStreamsAndTheListener) {
    auto gw = launch(lan_only());
    test::PageClient client(gw.port());
    ASSERT_TRUE(client.send(replace_token(
        request("GET", "/p/{t}/api/v1/test/events?count=2", {"Accept: text/event-stream"}), gw.token())));
    ASSERT_TRUE(client.read_head());
    ASSERT_TRUE(client.next_piece());
    // Copied before the stop, so that the check further down does not ask a stopped gateway for
    // its address.
    const auto port = gw.port();
    stop_proxy(gw.handle);
    bool broken = false;
    EXPECT_EQ(client.next_piece(&broken), std::nullopt);
    // The stream was cut and not finished: the page must be able to tell a stopped gateway from a
    // stream that came to its end.
    EXPECT_TRUE(broken);
    EXPECT_THROW([port] { test::PageClient late(port); }(), std::exception) << "the port refuses";
    stop_proxy(gw.handle);  // a second stop does nothing
}

}  // namespace
}  // namespace tolmare::proxy
