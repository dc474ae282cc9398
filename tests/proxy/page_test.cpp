// The real client's page reaching zolk-dev through the gateway: the page's own origin is one
// the gateway knows, so its cross-origin requests (with a preflight) and the headers it must
// read get through.

#include <gtest/gtest.h>

#include "config/client_config.h"
#include "support/desktop.h"
#include "support/temp_home.h"
#include "support/zolk_dev.h"

namespace tolmare::proxy {
namespace {

using json = nlohmann::json;

TEST(GatewayFromThePage, ThePageReachesTheServerThroughTheGateway) {
    test::TempHome home;
    test::ZolkDev server;
    ASSERT_TRUE(config::write_client_config(home.data_dir(), {server.base_url(), 7, "laptop", std::nullopt}));
    test::write_file(home.data_dir() / "ca-cert.pem", server.ca_pem());

    test::Desktop desktop;
    test::WebDriver driver(desktop);
    driver.start_session(TOLMARE_CLIENT_PATH, {"--automation"});
    ASSERT_TRUE(driver.wait_until("return document.readyState === 'complete' && !!window.__TOLMARE__;"));
    // The page asks until the start-up task has started the gateway, as the interface does.
    const auto answer = driver.execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      (async () => {
        let base = null;
        for (let i = 0; i < 200 && base === null; ++i) {
          base = await window.__TOLMARE__.invoke('proxy_base', {});
          if (base === null) await new Promise((r) => setTimeout(r, 50));
        }
        const probe = await (await fetch(base + '/__tolmare/verbinding')).json();
        // A header of its own makes the request need a preflight.
        const r = await fetch(base + '/api/v1/test/answer/201', { headers: { 'X-Proef': '1' } });
        done({ probe, status: r.status, naam: r.headers.get('X-Tolmare-Bestandsnaam'), body: await r.text() });
      })().catch((e) => done({ fout: String(e) }));
    )JS");
    EXPECT_EQ(answer.value, (json{{"probe", {{"verbonden", true}, {"route", "LAN"}}},
                                  {"status", 201},
                                  {"naam", "verslag.pdf"},
                                  {"body", "antwoord"}}));
    std::vector<std::string> seen;
    for (const auto& r : server.requests()) seen.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    EXPECT_EQ(seen, (std::vector<std::string>{"GET /health", "GET /api/v1/test/answer/201"}))
        << "the preflight is answered by the gateway";
}

}  // namespace
}  // namespace tolmare::proxy
