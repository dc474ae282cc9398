#pragma once
// What the tests of the platform's two transports (Session over libcurl, and the gateway's kept
// Lane) share: a client pinned to zolk-dev, and the failures both must mark alike (the kind of
// each, and whether it says that nothing reached the server, which lets a caller try its next
// route), one table run against each transport.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "support/zolk_dev.h"

namespace tolmare::platform::http::transport_kit {

using Adjust = std::function<void(ClientSettings&)>;

// A client that trusts exactly zolk-dev's authority, sends `agent` and gives a transfer 60 s,
// with what `adjust` changes.
inline Client pinned_client(test::ZolkDev& zolk, const std::string& agent, const Adjust& adjust = {}) {
    using namespace std::chrono_literals;
    ClientSettings settings;
    settings.user_agent = agent;
    settings.trust = Trust::pinned;
    settings.ca_pem = zolk.ca_pem();
    settings.limits.total = 60s;
    if (adjust) adjust(settings);
    auto built = Client::build(settings);
    EXPECT_TRUE(built.ok()) << built.error().full();
    return std::move(built).value();
}
// The test's client, with what `adjust` changes.
using MakeClient = std::function<Client(const Adjust& adjust)>;
// One request on a fresh transport of `client`.
using Perform = std::function<Result<ResponseHead>(Client client, const Request& request, const Handlers& handlers)>;

inline void check_failure_kinds(test::ZolkDev& zolk, const MakeClient& make_client, const Perform& perform) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string path_or_url;
        Adjust adjust;
        std::function<bool(const Error&)> kind;
        bool before_connection;
    };
    const test::ClosedPort closed;
    const test::SilentPort silent;
    const std::string refused = "https://127.0.0.1:" + std::to_string(closed.port()) + "/health";
    const std::string mute = "https://127.0.0.1:" + std::to_string(silent.port()) + "/health";
    const std::vector<Case> cases = {
        {"refused", {}, refused, {}, [](const Error& e) { return e.is<ConnectFailed>(); }, true},
        {"unknown host", {}, "https://zolk.invalid/health", {}, [](const Error& e) { return e.is<HostNotFound>(); },
         true},
        {"handshake too late", {}, mute, [](ClientSettings& s) { s.limits.connect = 300ms; },
         [](const Error& e) { return e.is<TimedOut>(); }, true},
        {"other authority", [&] { zolk.present_certificate("other-ca"); }, "/health", {},
         [](const Error& e) { return e.is<TlsFailed>() && !e.is<NameMismatch>(); }, true},
        {"other name", [&] { zolk.present_certificate("wrong-name"); }, "/health", {},
         [](const Error& e) { return e.is<NameMismatch>() && !e.is<TlsFailed>(); }, true},
        {"head too late", [&] { zolk.add_fault({{"route", "/health"}, {"delay_ms", 60000}}); }, "/health",
         [](ClientSettings& s) { s.limits.head = 200ms; }, [](const Error& e) { return e.is<TimedOut>(); }, false},
        {"body cut off", [&] { zolk.add_fault({{"route", "/api/v1/pair/ca"}, {"close_after_bytes", 10}}); },
         "/api/v1/pair/ca", {}, [](const Error& e) { return !e.is<TimedOut>() && !e.is<Cancelled>(); }, false},
        {"body too large", {}, "/api/v1/pair/ca", [](ClientSettings& s) { s.max_body = 100; },
         [](const Error& e) { return e.is<BodyTooLarge>() && e.is<Cancelled>(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange) c.arrange();
        const std::string target = c.path_or_url.starts_with("/") ? zolk.base_url() + c.path_or_url : c.path_or_url;
        std::string body;
        Handlers handlers;
        handlers.on_body = [&](std::string_view piece) {
            body.append(piece);
            return true;
        };
        auto head = perform(make_client(c.adjust), {"GET", target, {}, {}}, handlers);
        EXPECT_FALSE(head.ok()) << "status " << head->status;
        if (!head.ok()) {
            EXPECT_TRUE(c.kind(head.error())) << head.error().full();
            EXPECT_EQ(head.error().is<BeforeConnection>(), c.before_connection) << head.error().full();
        }
        if (std::string(c.name) == "body cut off") {
            EXPECT_EQ(body.size(), 10u);
        }
        if (std::string(c.name) == "body too large") {
            EXPECT_EQ(body, "") << "refused at the announced length";
        }
        zolk.control("POST", "/__zolk/release", nullptr);
        zolk.clear_faults();
        zolk.present_certificate("normal");
    }
}

}  // namespace tolmare::platform::http::transport_kit
