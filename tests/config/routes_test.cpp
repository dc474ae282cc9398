/*
 * Checks how a text is judged to be an https address and how a client configuration becomes an
 * ordered list of routes. Both tests run a table of inputs; the second compares the routes that
 * build_routes returns and also the warnings it logs. Its log capture is created anew for each
 * row, so a warning from one row does not count in the next.
 */
#include <gtest/gtest.h>

#include "config/routes.h"
#include "support/log_capture.h"

namespace tolmare::config {
namespace {

TEST(IsHttpsUrl, IgnoresLeadingWhiteSpaceAndLetterCase) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://z", true},        {"HTTPS://z", true},     {" \t\u00a0HtTpS://z", true},
        {"https://", true},         {"https:/", false},      {"http://z", false},
        {"https ://z", false},      {"xhttps://z", false},   {"", false},
    };
    for (const auto& [text, https] : cases) EXPECT_EQ(is_https_url(text), https) << text;
}

struct RouteCase {
    std::string name;
    std::string base_url;
    std::optional<std::string> relay_url;
    std::vector<Route> routes;
    std::vector<std::string> warnings;
};

TEST(BuildRoutes, LanThenRelay) {
    const std::string base = "https://192.0.2.10:8443";
    const std::vector<RouteCase> cases = {
        {"no relay", base, std::nullopt, {{base, "LAN"}}, {}},
        {"empty relay", base, "", {{base, "LAN"}}, {}},
        {"blank relay", base, "   ", {{base, "LAN"}}, {}},
        {"relay normalizes to the base", base, " https://192.0.2.10/ ", {{base, "relay"}}, {}},
        {"relay equal but for case and slashes", base, "HTTPS://192.0.2.10:8443//", {{base, "relay"}}, {}},
        {"base compared trimmed and lowercased", " HTTPS://Zolk:8443/ ", "https://zolk",
         {{" HTTPS://Zolk:8443/ ", "relay"}}, {}},
        {"other relay kept as typed", base, " https://203.0.113.5/x/ ",
         {{base, "LAN"}, {"https://203.0.113.5/x/", "relay"}}, {}},
        {"uppercase scheme accepted", base, "HTTPS://203.0.113.5",
         {{base, "LAN"}, {"HTTPS://203.0.113.5", "relay"}}, {}},
        {"plain http left out", base, "http://203.0.113.5",
         {{base, "LAN"}}, {"relay-URL overgeslagen (niet https): http://203.0.113.5"}},
        {"empty base stays", "", "https://203.0.113.5", {{"", "LAN"}, {"https://203.0.113.5", "relay"}}, {}},
    };
    for (const auto& c : cases) {
        test::LogCapture log("tolmare_client_lib");
        EXPECT_EQ(build_routes(ClientConfig{c.base_url, {}, {}, c.relay_url}), c.routes) << c.name;
        EXPECT_EQ(log.warnings(), c.warnings) << c.name;
    }
}

}  // namespace
}  // namespace tolmare::config
