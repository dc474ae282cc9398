#include <gtest/gtest.h>

#include "proxy/rules.h"

namespace tolmare::proxy {
namespace {

const std::string token = "0123456789abcdef0123456789abcdef";

TEST(GatewayRules, ServerTargetOfPageTarget) {
    struct Case {
        std::string target;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"/p/" + token, "/"},
        {"/p/" + token + "/", "/"},
        {"/p/" + token + "?x=1", "/?x=1"},
        {"/p/" + token + "/api/v1/me?x=1&y=%20", "/api/v1/me?x=1&y=%20"},
        {"/p/" + token + "/api/v1/me?", "/api/v1/me?"},
        {"/p/" + token + "/__tolmare/verbinding?t=1", "/__tolmare/verbinding?t=1"},
        {"/p/" + token + "x/api", std::nullopt},
        {"/p/" + token.substr(0, 31) + "0/api", std::nullopt},
        {"/p/" + token.substr(0, 31), std::nullopt},
        {"/p/", std::nullopt},
        {"/", std::nullopt},
        {"/P/" + token, std::nullopt},
        {"/p/" + token + "/a#frag", std::nullopt},
        {"/p/" + token + "/caf\xc3\xa9", std::nullopt},
        {"http://127.0.0.1/p/" + token + "/api", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(server_target(c.target, token), c.expected);
    }
}

TEST(GatewayRules, BearerTokenPrefersTheRequestsOwn) {
    const std::optional<std::string> device = "apparaat";
    struct Case {
        std::optional<std::string> authorization;
        std::optional<std::string> device;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, device, device},
        {std::nullopt, std::nullopt, std::nullopt},
        {"Bearer eigen", device, "eigen"},
        {"bearer  eigen \t", device, "eigen"},
        {"Bearer ", device, device},
        {"Bearer    ", device, device},
        {"Bearer", device, device},
        {"BEARER eigen", device, device},
        {"Basic dXNlcjpwdw==", device, device},
        {"Bearer caf\xc3\xa9", device, device},
        {"Bearer ", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authorization.value_or("(geen)"));
        EXPECT_EQ(bearer_token(c.authorization, c.device), c.expected);
    }
}

TEST(GatewayRules, OnlyTheChunkedCodingAloneEndsABody) {
    struct Case {
        std::vector<std::string_view> values;
        bool defined;
    };
    const std::vector<Case> cases = {
        {{}, true},
        {{"chunked"}, true},
        {{" CHUNKED\t"}, true},
        {{"gzip"}, false},
        {{"gzip, chunked"}, false},
        {{"chunked, gzip"}, false},
        {{"chunked", "chunked"}, false},
        {{""}, false},
        {{"chunkedx"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values.empty() ? "none" : std::string(c.values.front()));
        EXPECT_EQ(has_defined_body_end(c.values), c.defined);
    }
}

TEST(GatewayRules, RouteOrderStartsAtThePreferredRoute) {
    EXPECT_EQ(proxy_route_order(0, 0), std::vector<std::size_t>{});
    EXPECT_EQ(proxy_route_order(1, 0), (std::vector<std::size_t>{0}));
    EXPECT_EQ(proxy_route_order(2, 0), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(proxy_route_order(2, 1), (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(proxy_route_order(2, 3), (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(join_route_url("https://203.0.113.5/x//", "/api?q"), "https://203.0.113.5/x/api?q");
    EXPECT_EQ(join_route_url("https://192.0.2.10:8443", "/"), "https://192.0.2.10:8443/");
}

TEST(GatewayRules, HeadersThatTravel) {
    const std::vector<Header> page = {
        {"Host", "127.0.0.1:1"},      {"Accept", "a"},          {"X-Tolmare-Versie", "oud"},
        {"Cookie", "a=1"},            {"Connection", "x"},      {"Content-Length", "3"},
        {"Authorization", "Bearer t"}, {"Cookie", "b=2"},        {"Keep-Alive", "5"},
        {"X-Leeg", ""},               {"X-Kapot", "a\r\nb: c"}, {"Proxy-Authorization", "p"},
    };
    const std::vector<Header> upstream = {
        {"Accept", "a"}, {"Cookie", "a=1"}, {"Cookie", "b=2"}, {"X-Leeg", ""}, {"x-tolmare-versie", "app-1.2.4"}};
    EXPECT_EQ(request_headers_upstream(page), upstream);

    const std::vector<Header> server = {
        {"Set-Cookie", "a=1"}, {"Connection", "close"},  {"Transfer-Encoding", "chunked"},
        {"Set-Cookie", "b=2"}, {"content-length", "12"}, {"X-Tolmare-Bestandsnaam", "x.wav"},
        {"X-Nul", std::string("a\0b", 3)}, {"Access-Control-Allow-Origin", "*"},
        {"access-control-allow-credentials", "true"}, {"ACCESS-CONTROL-EXPOSE-HEADERS", "X-Geheim"},
    };
    const std::vector<Header> to_page = {
        {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"X-Tolmare-Bestandsnaam", "x.wav"}};
    EXPECT_EQ(answer_headers_to_page(server), to_page);
}

TEST(GatewayRules, DotSegmentsRawOrEncoded) {
    const std::pair<const char*, bool> cases[] = {
        {"/api/v1/me", false},          {"/", false},
        {"/a..b/.c/d.", false},         {"/api?next=../x", false},
        {"/api/%2e%2e%2fx", true},      {"/..", true},
        {"/../x", true},                {"/api/./x", true},
        {"/api/%2e%2e/x", true},        {"/api/%2E./x", true},
        {"/api/.%2E/x", true},          {"/api/..%2fx", true},
        {"/api/..%2F", true},           {"/api/%2e/x", true},
        {"/api/..?x", true},            {"/api/%2e", true},
        {"/api/%2", false},             {"/api/%2e%2ex", false},
    };
    for (const auto& [target, dotted] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(has_dot_segment(target), dotted);
    }
}

TEST(GatewayRules, RedirectsStayOnTheirRoute) {
    const std::string request = "https://zolk.lan:8443/relay/api/v1/pin/check?x=1";
    const std::string route = "https://zolk.lan:8443/relay/";
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://zolk.lan:8443/relay/api/v1/me", "/p/T/api/v1/me"},
        {"https://zolk.lan:8443/relay", "/p/T/"},
        {"https://zolk.lan:8443/relay?a=b", "/p/T/?a=b"},
        {"/relay/api/v1/me#deel", "/p/T/api/v1/me"},
        {"check2", "/p/T/api/v1/pin/check2"},
        {"?y=2", "/p/T/api/v1/pin/check?y=2"},
        {"https://zolk.lan:8443/api/v1/me", std::nullopt},  // off the relay's own path
        {"/api/v1/me", std::nullopt},
        {"https://zolk.lan:8444/relay/api", std::nullopt},
        {"https://zolk.lan:84430/relay/api", std::nullopt},
        {"https://zolk.lan:8443.elders.example/relay/api", std::nullopt},
        {"https://zolk.lan:8443@elders.example/relay/api", std::nullopt},
        {"http://zolk.lan:8443/relay/api", std::nullopt},
        {"//elders.example/relay/api", std::nullopt},
        {"http://127.0.0.1:9000/relay/api", std::nullopt},
        {"https://zolk.lan:8443/relayx/api", std::nullopt},
        {"https://zolk.lan:8443/relay/../api/v1/me", std::nullopt},
        {"https://zolk.lan:8443/relay/%2e%2e/api", std::nullopt},
        {"../../api", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"", std::nullopt},
        {"/relay/a b", std::nullopt},
        {"/relay/a\r\nSet-Cookie: x", std::nullopt},
    };
    for (const auto& [location, expected] : cases) {
        SCOPED_TRACE(location);
        EXPECT_EQ(page_redirect_location(location, request, route, "T"), expected);
    }
}

}  // namespace
}  // namespace tolmare::proxy
