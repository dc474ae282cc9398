// The real client's page reaching zolk-dev through the gateway: the page's own origin is one
// the gateway knows, so its cross-origin requests (with a preflight) and the headers it must
// read get through.

#include <gtest/gtest.h>

#include "support/desktop.h"
#include "support/keyring_session.h"
#include "support/temp_home.h"
#include "support/zolk_dev.h"

namespace tolmare::proxy {
namespace {

using json = nlohmann::json;

TEST(GatewayFromThePage, ThePageReachesTheServerThroughTheGateway) {
    test::TempHome home;
    test::ZolkDev server;
    test::Desktop desktop;
    test::KeyringSession keyring(home, desktop.env().at("DBUS_SESSION_BUS_ADDRESS").value());
    ASSERT_TRUE(keyring.ready());
    test::WebDriver driver(desktop);
    driver.start_session(TOLMARE_CLIENT_PATH, {"--automation"});
    ASSERT_TRUE(driver.wait_until("return document.readyState === 'complete' && !!window.__TOLMARE__;"));
    // Paired through the page's bridge, a device the server knows: the page's own start then
    // has nothing to sign out. Pairing starts the gateway.
    const json pair_args = {{"code", server.pairing_code()}, {"deviceName", "laptop"}, {"baseUrl", server.base_url()},
                            {"relayUrl", nullptr}, {"fingerprint", server.check_number()}};
    const auto paired = driver.execute_async(R"JS(
      const [args, done] = arguments;
      window.__TOLMARE__.invoke('pair', args).then((v) => done({ ok: v }), (e) => done({ err: e }));
    )JS",
                                             json::array({pair_args}));
    ASSERT_TRUE(paired.value.contains("ok")) << paired.value.dump();
    server.clear_requests();
    // The page asks until the gateway answers, as the interface does.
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
    // The client's own update check may come by meanwhile; it is not the page's.
    for (const auto& r : server.requests())
        if (r["path"] != "/api/v1/updates/linux/latest.json")
            seen.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    EXPECT_EQ(seen, (std::vector<std::string>{"GET /health", "GET /api/v1/test/answer/201"}))
        << "the preflight is answered by the gateway";
}

}  // namespace
}  // namespace tolmare::proxy
