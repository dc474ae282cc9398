// The real client's window, driven through WebKitWebDriver on a private desktop: our page and
// its bridge, the page's policy, the refusal of other pages and windows, and a second launch.

#include <cctype>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>

#include "support/desktop.h"
#include "support/keyring_session.h"
#include "support/pulse_daemon.h"
#include "support/temp_home.h"
#include "support/zolk_dev.h"

namespace tolmare::lib {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Calls one command through the page's bridge; answers {"ok": value} or {"err": text}.
constexpr const char* invoke_script = R"JS(
  const [cmd, args, done] = arguments;
  window.__TOLMARE__.invoke(cmd, args).then((v) => done({ ok: v }), (e) => done({ err: e }));
)JS";

// True once the page has stood still for three polls in a row: nothing loading (a skeleton or
// another busy region), no transition or finite animation running, and the same address, text
// of #main, page height and toasts each time. Infinite animations (a pulsing dot) and a level
// meter's colours do not count.
constexpr const char* standing_still_script = R"JS(
  const m = document.getElementById('main');
  const busy = !!document.querySelector('[aria-busy="true"]') || document.getAnimations().some(
      (a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().endTime !== Infinity);
  const look = [location.hash, m ? m.innerText : '', document.documentElement.scrollHeight,
                [...document.querySelectorAll('.toast')].map((t) => t.textContent).join('/')].join('|');
  window.__stil = !busy && window.__blik === look ? (window.__stil || 0) + 1 : 0;
  window.__blik = look;
  return window.__stil >= 3;
)JS";

// True once a file under `dir` holds `text`, in UTF-8 or UTF-16 (the engine's own store).
bool holds_text(const fs::path& dir, const std::string& text) {
    std::string wide;
    for (char c : text) wide += std::string{c, '\0'};
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
    }
    return false;
}

constexpr const char* page_ready = "return document.readyState === 'complete' && !!window.__TOLMARE__;";

class Window : public ::testing::Test {
protected:
    // With `keyring` a gnome-keyring on the desktop's bus keeps the device token of a pairing.
    // `client_env` goes to the client on top of the desktop's (a sound server, say).
    void open(bool window_manager = false, const std::string& screen = "1600x1000", bool keyring = false,
              const test::Env& client_env = {}) {
        desktop = std::make_unique<test::Desktop>(window_manager, screen);
        if (keyring) {
            secrets = std::make_unique<test::KeyringSession>(home, desktop->env().at("DBUS_SESSION_BUS_ADDRESS").value());
            ASSERT_TRUE(secrets->ready());
        }
        driver = std::make_unique<test::WebDriver>(*desktop, client_env);
        ASSERT_TRUE(driver->start_ready_session(TOLMARE_CLIENT_PATH, {"--automation"}, page_ready));
    }
    json invoke(const std::string& cmd, const json& args) {
        return driver->execute_async(invoke_script, json::array({cmd, args})).value;
    }
    json run(const std::string& script, const json& args = json::array()) {
        return driver->command("POST", "/execute/sync", {{"script", script}, {"args", args}}).value;
    }
    // The pairing wizard's first two steps: `pasted` in the message field, then past the
    // details it read from it.
    void paste_pairing_message(const std::string& pasted) {
        run("const t = document.querySelector('textarea'); t.value = arguments[0];"
            "t.dispatchEvent(new Event('input', { bubbles: true }));"
            "document.querySelector('.koppel-form button[type=submit]').click();",
            json::array({pasted}));
        ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.gegevens');"));
        run("document.querySelector('.koppel-form button[type=submit]').click();");
    }
    // The picture of the screen a step ends on: once `ready` holds and the page stands still.
    void settled_screenshot(const std::string& name, const std::string& ready) {
        ASSERT_TRUE(driver->wait_until(ready, std::chrono::seconds(120))) << name;
        ASSERT_TRUE(driver->wait_until(standing_still_script)) << name;
        driver->screenshot(name);
    }
    static std::string pairing_message(const test::ZolkDev& zolk) {
        std::ifstream file(zolk.announced("koppelbericht"));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Pairs through the page's bridge with zolk-dev's start-up code; answers the command's answer.
    json pair_with(test::ZolkDev& zolk) {
        return invoke("pair", {{"code", zolk.pairing_code()},
                               {"deviceName", "Laptop van Anna"},
                               {"baseUrl", zolk.base_url()},
                               {"relayUrl", nullptr},
                               {"fingerprint", zolk.check_number()}});
    }

    // Pairs through the page's bridge with zolk-dev's start-up code of the demo administrator.
    json pair_as_administrator(test::ZolkDev& zolk) {
        return invoke("pair", {{"code", zolk.announced("koppelcode-beheerder")},
                               {"deviceName", "Laptop van Bea"},
                               {"baseUrl", zolk.base_url()},
                               {"relayUrl", nullptr},
                               {"fingerprint", zolk.check_number()}});
    }

    // The bytes of an approved conversation's export as the page gets them from the Zolk.
    std::string exported_bytes(int conversation, const std::string& format) {
        const auto answer = driver->execute_async(R"JS(
          const [cid, format, done] = arguments;
          (async () => {
            const api = await import('/api.js');
            await api.initTransport();
            const { blob } = await api.apiBestand('/api/v1/conversations/' + cid + '/export',
              { format, include_transcript: false, approved_version: null });
            return [...new Uint8Array(await blob.arrayBuffer())];
          })().then(done, (e) => done({ err: String(e && e.message) }));
        )JS",
                                                  json::array({conversation, format}));
        std::string bytes;
        if (!answer.value.is_array()) {
            ADD_FAILURE() << answer.value.dump();
            return bytes;
        }
        for (const auto& b : answer.value) bytes.push_back(static_cast<char>(b.get<int>()));
        return bytes;
    }
    // Clicks the export panel's button `label` and waits for the toast of the saved file.
    void download(const std::string& label, const std::string& saved_as) {
        run("[...document.querySelectorAll('.exportpaneel button')].find((b) => b.textContent.trim() === arguments[0]).click();",
            json::array({label}));
        ASSERT_TRUE(driver->wait_until("return [...document.querySelectorAll('.toast')].some((t) => t.textContent === " +
                                       json("Bestand opgeslagen: " + saved_as).dump() + ");"))
            << run("return [...document.querySelectorAll('.toast')].map((t) => t.textContent);").dump();
    }

    test::TempHome home;
    std::unique_ptr<test::Desktop> desktop;
    std::unique_ptr<test::KeyringSession> secrets;
    std::unique_ptr<test::WebDriver> driver;
};

TEST_F(Window, ShowsTheEntryPageOfItsOwnOrigin) {
    open();
    const auto page = driver->command("POST", "/execute/sync",
                                      {{"script", "return [location.href, location.origin, document.title, "
                                                  "!!document.getElementById('app'), window.isSecureContext];"},
                                       {"args", json::array()}});
    EXPECT_EQ(page.value, json::array({"tolmare://localhost/index.html", "tolmare://localhost", "Tolmare", true, true}));
}

TEST_F(Window, OpensCentredAndFittedToTheScreenAndKeepsItsMinimumSize) {
    struct Case {
        std::string screen;
        json rect;
    };
    const std::vector<Case> cases = {
        {"1600x1000", {{"x", 210}, {"y", 100}, {"width", 1180}, {"height", 800}}},
        {"1024x700", {{"x", 0}, {"y", 0}, {"width", 1024}, {"height", 700}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        test::TempHome own_home;  // no trace of the case before
        open(false, c.screen);
        EXPECT_EQ(driver->command("GET", "/window/rect").value, c.rect);
        const auto small = driver->command("POST", "/window/rect", {{"width", 400}, {"height", 300}});
        EXPECT_GE(small.value.value("width", 0), 900) << small.value.dump();
        EXPECT_GE(small.value.value("height", 0), 560) << small.value.dump();
        driver.reset();
        desktop.reset();
    }
}

TEST_F(Window, BridgeAnswersOurCommandsAndRefusesOthers) {
    open();
    struct Case {
        std::string cmd;
        json args;
        json expected;
    };
    const std::vector<Case> cases = {
        {"app_versie", json::object(), {{"ok", "1.2.4"}}},
        // The private desktop has nothing that holds the shortcut, so the client has it.
        {"toggle_shortcut", json::object(), {{"ok", "Ctrl+Alt+Shift+R"}}},
        {"app_Versie", json::object(), {{"err", "onbekende opdracht: app_Versie"}}},
        {"app_versie ", json::object(), {{"err", "onbekende opdracht: app_versie "}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(invoke(c.cmd, c.args), c.expected);
    }
    // A missing argument is refused in the shell's own words, as a text.
    const json missing = invoke("notify_native", json::object());
    ASSERT_TRUE(missing.contains("err")) << missing.dump();
    EXPECT_TRUE(missing["err"].is_string());
}

TEST_F(Window, EventsReachTheListenersUntilTheyUnlisten) {
    open();
    // A native event carrying text that would break a script if it were spliced in unescaped.
    const auto answer = driver->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      const seen = [];
      const stop = window.__TOLMARE__.listen('tolmare://proef', (p) => seen.push(p));
      window.__TOLMARE__._emit('tolmare://proef', { tekst: "\"); alert(1); ('\u2028" });
      stop();
      window.__TOLMARE__._emit('tolmare://proef', 2);
      done(seen);
    )JS");
    EXPECT_EQ(answer.value, json::array({{{"tekst", "\"); alert(1); ('\u2028"}}}));
}

TEST_F(Window, EventsBeforeTheFirstListenerAreKeptForIt) {
    // Two moves into the vault that a crash cut off: set-up finishes both and announces the
    // count while the page is still loading.
    for (const char* id : {"1712345600001", "1712345600002"}) {
        const auto vault = home.data_dir() / "vault" / id;
        fs::create_directories(vault);
        test::write_file(vault / "mic.wav.age", "al versleuteld");
        test::write_file(vault / "manifest.json",
                         std::string(R"({"local_id": ")") + id +
                             R"(", "meta": {}, "duration_sec": 1.0, "started_at": ")" + id +
                             R"(", "tracks": [{"name": "mic", "file": "mic.wav.age", "gepland": true}], "bezig": true})");
    }
    open();
    // The page's frame listens once it has started, and tells the user.
    EXPECT_TRUE(driver->wait_until(
        "return [...document.querySelectorAll('.toast')].some((t) => t.textContent === "
        "'2 opname(s) hersteld na een herstart — ze worden vanzelf verstuurd.');"));
    // A later listener gets nothing kept; events of a name nobody listened to yet are kept for
    // the first listener, the newest 32.
    const auto answer = driver->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      const bridge = window.__TOLMARE__;
      const later = [], early = [];
      bridge.listen('tolmare://recovered-recordings', (n) => later.push(n));
      for (let i = 0; i < 40; i++) bridge._emit('tolmare://proef-vroeg', i);
      bridge.listen('tolmare://proef-vroeg', (n) => early.push(n));
      const atOnce = early.length;
      bridge.invoke('app_versie', {}).then(() => done([later, atOnce, early]));
    )JS");
    json newest = json::array();
    for (int i = 8; i < 40; ++i) newest.push_back(i);
    EXPECT_EQ(answer.value, json::array({json::array(), 0, newest}));
}

TEST_F(Window, PolicyRefusesFetchesBeyondTheLoopbackGateway) {
    open();
    const test::ClosedPort nothing;
    const int closed = nothing.port();
    const auto answer = driver->execute_async(R"JS(
      const [port, done] = arguments;
      const violations = [];
      const blocked = new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => {
          violations.push(e.blockedURI);
          if (e.blockedURI.startsWith('http://192.0.2.1')) resolve();
        });
      });
      const attempt = (url) => fetch(url).then(() => 'geladen', () => 'geweigerd');
      (async () => {
        const loopback = await attempt('http://127.0.0.1:' + port + '/');
        const outside = await attempt('http://192.0.2.1/');
        await blocked;
        done({ loopback, outside, violations });
      })();
    )JS",
                                              json::array({closed}));
    // Neither another loopback port nor the outside is the page's own gateway: neither request
    // leaves the page.
    EXPECT_EQ(answer.value, (json{{"loopback", "geweigerd"},
                                  {"outside", "geweigerd"},
                                  {"violations", {"http://127.0.0.1:" + std::to_string(closed) + "/", "http://192.0.2.1/"}}}));
}

// The message handler is there in every frame; only the main frame's bridge holds the key that
// gets an answer. A frame with an address of its own is not even loaded.
TEST_F(Window, TheBridgeAnswersOnlyTheMainFrame) {
    open();
    const auto answer = driver->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      const call = (w) => w.webkit.messageHandlers.tolmare.postMessage(JSON.stringify({ cmd: 'app_versie', args: {} }))
        .then((a) => JSON.parse(a), (e) => ({ thrown: String(e) }));
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      (async () => {
        const blank = document.createElement('iframe');
        document.body.append(blank);
        const fromFrame = await call(blank.contentWindow);
        const withoutKey = await call(window);
        const bridge = await window.__TOLMARE__.invoke('app_versie', {});
        const loaded = document.createElement('iframe');
        const refused = new Promise((resolve) => document.addEventListener('securitypolicyviolation', resolve));
        loaded.src = 'tolmare://localhost/index.html';
        document.body.append(loaded);
        await refused;
        done({ fromFrame, withoutKey, bridge, violations, frameBridge: !!loaded.contentWindow.__TOLMARE__ });
      })();
    )JS");
    EXPECT_EQ(answer.value, (json{{"fromFrame", {{"err", "opdracht geweigerd: onbekende afzender"}}},
                                  {"withoutKey", {{"err", "opdracht geweigerd: onbekende afzender"}}},
                                  {"bridge", "1.2.4"},
                                  {"violations", {"frame-src"}},
                                  {"frameBridge", false}}));
}

TEST_F(Window, StaysOnItsOwnPageAndOpensNoOtherWindow) {
    open();
    const auto answer = driver->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      window.merkteken = 'nog hier';
      const opened = window.open('http://192.0.2.1/');
      location.href = 'http://192.0.2.1/';
      // The refusal is decided before the bridge's answer comes back.
      window.__TOLMARE__.invoke('app_versie', {}).then(() => done([opened === null, window.merkteken]));
    )JS");
    EXPECT_EQ(answer.value, json::array({true, "nog hier"}));
    const auto url = driver->command("GET", "/url");
    EXPECT_EQ(url.value, "tolmare://localhost/index.html");
}

TEST_F(Window, KeepsLocalStorageAcrossStarts) {
    open();
    driver->command("POST", "/execute/sync",
                    {{"script", "localStorage.setItem('tolmare.mic', 'USB-microfoon');"}, {"args", json::array()}});
    // The engine's storage process writes a moment after the page's call, and a client ended
    // within that moment can end it first; a user's choice and the end are further apart.
    ASSERT_TRUE(test::eventually([&] { return holds_text(home.data_dir() / "webview", "USB-microfoon"); }))
        << "the engine did not write the value while the client ran";
    // Ending the session ends the client; the next start finds the value again.
    driver.reset();
    driver = std::make_unique<test::WebDriver>(*desktop);
    ASSERT_TRUE(driver->start_ready_session(TOLMARE_CLIENT_PATH, {"--automation"}, page_ready));
    const auto stored = driver->command(
        "POST", "/execute/sync", {{"script", "return localStorage.getItem('tolmare.mic');"}, {"args", json::array()}});
    EXPECT_EQ(stored.value, "USB-microfoon");
}

TEST_F(Window, SecondLaunchShowsTheRunningWindowAndEnds) {
    open(true);
    driver->command("POST", "/window/minimize");
    ASSERT_TRUE(driver->wait_until("return document.visibilityState === 'hidden';"));

    test::Process second(TOLMARE_CLIENT_PATH, {"--iets"}, desktop->env());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(driver->wait_until("return document.visibilityState === 'visible';"));
    EXPECT_EQ(invoke("app_versie", json::object()), (json{{"ok", "1.2.4"}})) << "the first client still runs";
}

TEST_F(Window, PairedPageHasItsStylesAndFontAndReachesZolkThroughTheGateway) {
    test::ZolkDev zolk;
    open(false, "1600x1000", true);
    ASSERT_FALSE(HasFatalFailure());

    const auto design = driver->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      document.fonts.load('16px "Hanken Grotesk"').then(() => {
        const root = getComputedStyle(document.documentElement);
        const body = getComputedStyle(document.body);
        done({
          sheets: [...document.styleSheets].map((s) => s.href),
          groen: root.getPropertyValue('--groen').trim(),
          background: body.backgroundColor,
          font: body.fontFamily.split(',')[0],
          fonts: [...document.fonts].map((f) => f.family + ' ' + f.status),
        });
      });
    )JS");
    EXPECT_EQ(design.value, (json{{"sheets", {"tolmare://localhost/tokens.css", "tolmare://localhost/app.css"}},
                                  {"groen", "#173F35"},
                                  {"background", "rgb(250, 250, 247)"},
                                  {"font", "\"Hanken Grotesk\""},
                                  {"fonts", {"Hanken Grotesk loaded"}}}));

    // Pairing through the real bridge starts the gateway; the page's transport then reaches
    // zolk-dev through it.
    const auto paired = pair_with(zolk);
    ASSERT_TRUE(paired.contains("ok")) << paired.dump();
    const auto me = driver->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      import('/api.js').then(async (m) => {
        await m.initTransport();
        const me = await m.api.get('/api/v1/me');
        done({ paired: m.auth.paired, device: me.device_name, probe: await m.verbinding() });
      }).catch((e) => done({ err: String(e && e.message) }));
    )JS");
    EXPECT_EQ(me.value, (json{{"paired", true}, {"device", "Laptop van Anna"}, {"probe", {{"verbonden", true}, {"route", "LAN"}}}}));

    // A redirect of the server to another service never reaches the page: the gateway answers
    // it as an error, and the PIN in the body goes nowhere else.
    const test::ClosedPort closed;
    const std::string other_port = "http://127.0.0.1:" + std::to_string(closed.port()) + "/pin";
    const auto redirects = driver->execute_async(R"JS(
      const [targets, done] = arguments;
      import('/api.js').then(async (m) => {
        const out = [];
        for (const status of [307, 302, 301]) {
          for (const target of targets) {
            const res = await fetch(m.auth.base + '/api/v1/test/answer/' + status + '?location=' + encodeURIComponent(target),
              { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"pin":"1234"}' });
            out.push([status, res.status, res.redirected, res.headers.get('location'), await res.text()]);
          }
        }
        done(out);
      }).catch((e) => done({ err: String(e && e.message) }));
    )JS",
                                                 json::array({json::array({other_port, "https://192.0.2.1/pin"})}));
    json expected = json::array();
    for (const int status : {307, 302, 301})
        for (int i = 0; i < 2; ++i)
            expected.push_back({status, 502, false, nullptr, "Doorverwijzing buiten de Zolk geweigerd"});
    EXPECT_EQ(redirects.value, expected);
    // The gateway put the program's version in place of the page's.
    const auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    std::vector<std::string> versions;
    for (const auto& r : zolk.requests())
        if (r["path"] == "/api/v1/me")
            for (const auto& h : r["headers"])
                if (lower(h[0].get<std::string>()) == "x-tolmare-versie") versions.push_back(h[1]);
    EXPECT_EQ(versions, std::vector<std::string>{"app-1.2.4"});
}

TEST_F(Window, PairedClientBootsIntoTheShellKeepsItsPageOnReloadKeysAndUnpairsWhenRevoked) {
    test::ZolkDev zolk;
    open(false, "1600x1000", true);
    ASSERT_FALSE(HasFatalFailure());
    const auto paired = pair_with(zolk);
    ASSERT_TRUE(paired.contains("ok")) << paired.dump();

    // Started again, the page finds the user through the real gateway and builds the shell.
    const auto reload = [&] {
        driver->command("POST", "/execute/sync", {{"script", "location.reload();"}, {"args", json::array()}});
    };
    reload();
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.app.medewerker #main');"));
    const auto shell = driver->command(
        "POST", "/execute/sync",
        {{"script", "return [location.hash, document.querySelector('.avatar-knop').getAttribute('aria-label')];"},
         {"args", json::array()}});
    EXPECT_EQ(shell.value, json::array({"#/werkdag", "Gebruikersmenu van Medewerker " + paired["ok"]["user_id"].dump()}));

    // F5 and Ctrl+R never reload the page.
    driver->command("POST", "/execute/sync",
                    {{"script",
                      "window.merkteken = 'nog hier'; window.toetsen = [];"
                      "window.addEventListener('keydown', (e) => toetsen.push(e.key + ' ' + e.defaultPrevented), true);"},
                     {"args", json::array()}});
    const std::string f5 = "\uE035", ctrl = "\uE009";
    const json keys = {{"type", "key"},
                       {"id", "toetsen"},
                       {"actions",
                        {{{"type", "keyDown"}, {"value", f5}},
                         {{"type", "keyUp"}, {"value", f5}},
                         {{"type", "keyDown"}, {"value", ctrl}},
                         {{"type", "keyDown"}, {"value", "r"}},
                         {{"type", "keyUp"}, {"value", "r"}},
                         {{"type", "keyUp"}, {"value", ctrl}}}}};
    EXPECT_EQ(driver->command("POST", "/actions", {{"actions", json::array({keys})}}).status, 200);
    EXPECT_EQ(invoke("app_versie", json::object()), (json{{"ok", "1.2.4"}}));
    const auto marker = driver->command("POST", "/execute/sync",
                                        {{"script", "return [window.merkteken, window.toetsen];"}, {"args", json::array()}});
    EXPECT_EQ(marker.value, json::array({"nog hier", {"F5 true", "Control false", "r true"}}));

    // Revoked at the server, the next start meets a 401 and the page has the core forget the pairing.
    zolk.control("POST", "/__zolk/devices/revoke", {{"user_id", paired["ok"]["user_id"]}});
    reload();
    // The page stays empty until the core has forgotten the pairing; then it starts unpaired,
    // in the pairing wizard, which takes the revoked flag and says that the pairing was revoked.
    ASSERT_TRUE(driver->wait_until(
        "return !!document.querySelector('.koppel-scherm .melding[role=status]') && !document.querySelector('.app') &&"
        " sessionStorage.getItem('tolmare.ingetrokken') === null;"));
    EXPECT_EQ(invoke("is_paired", json::object()), (json{{"ok", false}}));
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "config.json"));
}

// The pairing wizard of an unpaired client with the real `pair`: zolk-dev's message for its demo
// employee pasted in, first with a check number that does not match, then as written.
TEST_F(Window, UnpairedClientPairsWithThePastedMessageAndStartsTheEmployeeShell) {
    test::ZolkDev::Options demo;
    demo.demo = true;
    test::ZolkDev zolk(demo);
    open(false, "1600x1000", true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.koppel-scherm textarea');"));

    const std::string message = pairing_message(zolk);
    std::string wrong = message;
    const std::string check = zolk.check_number();
    const auto at = wrong.find(check);
    ASSERT_NE(at, std::string::npos) << message;
    wrong[at] = check[0] == '0' ? '1' : '0';

    paste_pairing_message(wrong);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(driver->wait_until("const b = document.querySelector('.koppel-fout'); return !!b && !b.hidden;"));
    EXPECT_EQ(run("return [document.querySelector('.koppel-fout').textContent, document.activeElement.className];"),
              json::array({"Het controlegetal komt NIET overeen met deze Zolk. Stop met koppelen en waarschuw je beheerder — "
                           "mogelijk zit er iets tussen jou en de Zolk.",
                           "melding fout koppel-fout"}));
    EXPECT_EQ(invoke("is_paired", json::object()), (json{{"ok", false}}));
    EXPECT_FALSE(fs::exists(home.data_dir() / "config.json"));

    run("[...document.querySelectorAll('.koppel-midden button')].find((b) => b.textContent === 'Bericht wijzigen').click();");
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.koppel-scherm textarea');"));
    paste_pairing_message(message);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.stap.huidig:last-child');"));
    EXPECT_EQ(run("return [...document.querySelectorAll('.koppel-midden .welkom, .koppel-midden .intro')].map((e) => e.textContent);"),
              json::array({"Welkom, Anna",
                           "Verbonden in de praktijk. Tolmare herkent dit apparaat voortaan vanzelf; je hoeft niet opnieuw te koppelen."}));
    EXPECT_EQ(invoke("is_paired", json::object()), (json{{"ok", true}}));

    run("window.zelfdePagina = true; document.querySelector('.koppel-midden .knop.primair').click();");
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.app.medewerker #main');"));
    EXPECT_EQ(run("return [window.zelfdePagina, document.querySelector('.avatar-knop').getAttribute('aria-label')];"),
              json::array({true, "Gebruikersmenu van Anna de Vries"}));
}

// "Plakken" in the pairing wizard reads what another program put on the desktop's clipboard, and
// that program stays alive as its owner: the core reads it from the toolkit for our own page
// (klembord_lezen), as the engine may refuse the page's own read.
TEST_F(Window, PastingInThePairingWizardReadsWhatAnotherProgramCopied) {
    open();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.koppel-scherm .plak-knop');"));
    const std::string copied = "Koppel je apparaat aan Tolmare (Anna de Vries):\n2. Adres van de Zolk: https://zolk.local:8443";
    test::Process owner("/usr/bin/python3", {TOLMARE_CLIPBOARD_OWNER_PATH, copied}, desktop->env());
    ASSERT_EQ(owner.read_line(), "klaar");

    // A click as the person makes it, through the driver's input, not a script's click().
    const auto found = driver->command("POST", "/element", {{"using", "css selector"}, {"value", ".plak-knop"}});
    ASSERT_TRUE(found.value.is_object() && !found.value.empty()) << found.value.dump();
    const std::string element = found.value.begin().value();
    driver->command("POST", "/element/" + element + "/click");
    EXPECT_TRUE(driver->wait_until("return document.querySelector('.koppel-scherm textarea').value === " +
                                   json(copied).dump() + ";"))
        << run("return [document.querySelector('.koppel-scherm textarea').value,"
               " document.querySelector('.koppel-scherm').textContent];");
    EXPECT_EQ(run("return document.activeElement.textContent.trim();"), "Bericht controleren");
    owner.close_stdin();
    EXPECT_EQ(owner.wait(), 0);
}

TEST_F(Window, PairedEmployeeSeesTheDemoWorkdayAndNoErrorForTheVaultListing) {
    test::ZolkDev::Options demo;
    demo.demo = true;
    test::ZolkDev zolk(demo);
    open(false, "1600x1000", true);
    ASSERT_FALSE(HasFatalFailure());
    const auto paired = pair_with(zolk);
    ASSERT_TRUE(paired.contains("ok")) << paired.dump();
    driver->command("POST", "/execute/sync", {{"script", "location.reload();"}, {"args", json::array()}});
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('#main .voet-belofte');"));
    const auto shown = driver->command(
        "POST", "/execute/sync",
        {{"script",
          "const m = document.getElementById('main');"
          "return [m.querySelector('.pagina-kop .sub').textContent,"
          " [...m.querySelectorAll('.sectie-kop h2')].map((h) => h.textContent),"
          " m.querySelectorAll('.rij.klikbaar').length > 0,"
          " !!m.querySelector('.wachtrij, .toestand.fout, .offline-in'), document.querySelectorAll('.toast').length];"},
         {"args", json::array()}});
    EXPECT_EQ(shown.value, json::array({"Fijn dat je er bent, Anna.", {"Nog nakijken", "Wordt voor je gemaakt"}, true, false, 0}));
}

// The administration in the real window, paired with the demo administrator's start-up code: a
// template section dragged by its grip in WebKitGTK lands in its new place and is saved so, and
// a pairing message copied from the pairing panel reads back, pasted in the page, as the
// employee's name, the server's address, the code the panel shows and the check number.
TEST_F(Window, AnAdministratorDragsATemplateSectionAndCopiesAPairingMessage) {
    test::ZolkDev::Options demo;
    demo.demo = true;
    test::ZolkDev zolk(demo);
    open(true, "1600x1000", true);
    ASSERT_FALSE(HasFatalFailure());
    const auto paired = pair_as_administrator(zolk);
    ASSERT_TRUE(paired.contains("ok")) << paired.dump();
    run("location.hash = '#/beheer/sjablonen'; location.reload();");
    ASSERT_TRUE(driver->wait_until("return document.querySelectorAll('.sj-rij').length === 4;"));
    const auto titles = [&] {
        return run("return [...document.querySelectorAll('.sj-rij-titel')].map((t) => t.textContent);");
    };
    ASSERT_EQ(titles(), json::array({"Aanleiding", "Situatie thuis", "Wat de cliënt zelf zegt", "Afspraken"}));

    // Pressed on the first row's grip, moved to the lower half of the third row, let go: with the
    // X server's own pointer, as a mouse moves it. WebKitGTK hands a drag to GTK, which follows
    // that pointer only; WebDriver's actions reach the page but never move it.
    const auto pointer = [&](const std::vector<std::string>& args) {
        test::Process p("/usr/bin/xdotool", args, desktop->env());
        return p.wait();
    };
    run("window.proefMuis = null; document.addEventListener('mousemove', (e) => { proefMuis = [e.clientX, e.clientY]; }, true);"
        "window.proefSleep = []; for (const ev of ['dragstart', 'drop'])"
        " document.addEventListener(ev, () => proefSleep.push(ev), true);"
        "window.proefOver = 0; document.addEventListener('dragover', () => { proefOver += 1; }, true);");
    // Where the page sits on the screen: a point of the screen and where the page saw it.
    ASSERT_EQ(pointer({"mousemove", "--sync", "801", "501", "mousemove", "--sync", "800", "500"}), 0);
    ASSERT_TRUE(driver->wait_until("return !!proefMuis;"));
    const auto seen = run("return proefMuis;");
    const int dx = 800 - seen[0].get<int>(), dy = 500 - seen[1].get<int>();
    const auto at = [&](const std::string& selector, double down) {
        const auto r = run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                           "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height * arguments[1])];",
                           json::array({selector, down}));
        return std::vector<std::string>{std::to_string(r[0].get<int>() + dx), std::to_string(r[1].get<int>() + dy)};
    };
    const auto grip = at(".sj-rij:nth-child(1) .sj-greep", 0.5);
    const auto target = at(".sj-rij:nth-child(3) .sj-rij-balk", 0.75);
    ASSERT_EQ(pointer({"mousemove", "--sync", grip[0], grip[1], "mousedown", "1"}), 0);
    ASSERT_EQ(pointer({"mousemove", "--sync", grip[0], std::to_string(std::stoi(grip[1]) + 20)}), 0);
    ASSERT_TRUE(driver->wait_until("return proefSleep.includes('dragstart');"));
    for (int step = 5; step >= 0; --step)
        ASSERT_EQ(pointer({"mousemove", "--sync", target[0], std::to_string(std::stoi(target[1]) - 8 * step)}), 0);
    // The drag reports a position to the page only as the pointer moves, and on a busy machine a
    // move may pass before the drag is ready for it: the pointer moves a few pixels to and fro
    // about the target, staying in the lower half of the third row, until the page reports what
    // the moves were for. Each wait is the window kit's; what it waits for is exact.
    int wiggle = 0;
    const auto move_until = [&](const std::string& reported) {
        return test::eventually([&] {
            const int x = std::stoi(target[0]) + (++wiggle % 2 ? 2 : -2);
            return pointer({"mousemove", "--sync", std::to_string(x), target[1]}) == 0 &&
                   driver->wait_until(reported, std::chrono::seconds(1));
        });
    };
    EXPECT_TRUE(move_until("return document.querySelector('.sj-rij:nth-child(3)').classList.contains('doel-onder');"))
        << "the page never marked the place below the third row";
    // The page answered that it takes the row there. The drag sends its next position only once
    // that answer came back, so when the page sees one more, the drop will be taken.
    const int over = run("return proefOver;").get<int>();
    ASSERT_TRUE(move_until("return proefOver > " + std::to_string(over) + ";")) << "no dragover after the mark";
    ASSERT_EQ(pointer({"mouseup", "1"}), 0);
    ASSERT_TRUE(driver->wait_until("return document.querySelector('.sj-rij-titel').textContent === 'Situatie thuis';"))
        << titles().dump() << run("return proefSleep;").dump();
    EXPECT_EQ(titles(), json::array({"Situatie thuis", "Wat de cliënt zelf zegt", "Aanleiding", "Afspraken"}));
    EXPECT_EQ(run("return document.querySelector('[data-aankondiging]').textContent;"),
              "Aanleiding staat nu op plaats 3 van 4.");
    driver->screenshot("beheer-sjabloon-gesleept");
    run("document.querySelector('[data-opslaan]').click();");
    ASSERT_TRUE(driver->wait_until(
        "return [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Sjabloon opgeslagen als versie 4.');"));
    const auto saved = driver->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      import('/api.js').then((m) => m.api.get('/api/v1/templates/intake'))
        .then((t) => done(t.sections.map((s) => s.title)), (e) => done(String(e && e.message)));
    )JS");
    EXPECT_EQ(saved.value, json::array({"Situatie thuis", "Wat de cliënt zelf zegt", "Aanleiding", "Afspraken"}));

    // The pairing panel of the demo employee Youssef El Amrani; copied with a real click.
    run("location.hash = '#/beheer/medewerkers';");
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.mw-rij[data-id=\"3\"]');"));
    run("const z = document.getElementById('mw-zoek'); z.value = 'youssef'; z.dispatchEvent(new Event('input'));");
    ASSERT_EQ(run("return document.querySelectorAll('.mw-rij').length;"), 1);
    driver->screenshot("beheer-medewerkers");
    run("document.querySelector('.mw-rij[data-id=\"3\"] .mw-kop').click();");
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.mw-rij[data-id=\"3\"] [data-koppel]');"));
    run("document.querySelector('.mw-rij[data-id=\"3\"] [data-koppel]').click();");
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.koppelpaneel [data-kopieer]');"));
    const auto copy = driver->command("POST", "/element",
                                      {{"using", "css selector"}, {"value", ".koppelpaneel [data-kopieer]"}});
    ASSERT_EQ(copy.status, 200) << copy.value.dump();
    const std::string element = copy.value.begin().value().get<std::string>();
    EXPECT_EQ(driver->command("POST", "/element/" + element + "/click").status, 200);
    ASSERT_TRUE(driver->wait_until("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.startsWith('Kop'));"));
    EXPECT_EQ(run("return [...document.querySelectorAll('.toast')].map((t) => t.textContent).at(-1);"),
              "Koppelbericht gekopieerd — deel het met Youssef.");
    driver->screenshot("beheer-koppelpaneel");
    const auto code = run("return document.querySelector('.koppelcode').textContent.replace(' ', '');");
    run("document.querySelector('.blad [data-blad-sluit]').click();"
        "const t = document.createElement('textarea'); t.id = 'plakvak'; document.getElementById('main').prepend(t); t.focus();");
    const std::string ctrl = "\uE009";
    const json keys = {{"type", "key"},
                       {"id", "plakken"},
                       {"actions",
                        {{{"type", "keyDown"}, {"value", ctrl}},
                         {{"type", "keyDown"}, {"value", "v"}},
                         {{"type", "keyUp"}, {"value", "v"}},
                         {{"type", "keyUp"}, {"value", ctrl}}}}};
    EXPECT_EQ(driver->command("POST", "/actions", {{"actions", json::array({keys})}}).status, 200);
    ASSERT_TRUE(driver->wait_until("return document.getElementById('plakvak').value.length > 0;"));
    const auto parsed = driver->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      import('/koppelbericht.js').then((m) => {
        const u = m.parseKoppelbericht(document.getElementById('plakvak').value);
        done([u.naam, u.adres, u.adresOpAfstand, u.code, u.controlegetal, u.ontbreekt]);
      });
    )JS");
    std::string check = zolk.check_number();
    std::erase(check, '-');
    EXPECT_EQ(parsed.value, json::array({"Youssef El Amrani", zolk.base_url(), "", code, check, json::array()}));
}

// The administrator's start screen in the real window, paired with the demo administrator's
// start-up code: the overview loads through the real gateway with zolk-dev's stand-ins, the
// connection screen lists this device with the version the gateway reports for it, and the
// activity log's CSV export lands in the Downloads folder.
TEST_F(Window, AnAdministratorSeesTheOverviewThisDeviceAndExportsTheActivityLog) {
    test::ZolkDev::Options demo;
    demo.demo = true;
    test::ZolkDev zolk(demo);
    open(false, "1600x1000", true);
    ASSERT_FALSE(HasFatalFailure());
    const auto paired = pair_as_administrator(zolk);
    ASSERT_TRUE(paired.contains("ok")) << paired.dump();
    run("location.hash = ''; location.reload();");
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.overzicht-scherm .voet-belofte');"));
    const auto shown = run(
        "const m = document.getElementById('main'); const t = (n) => n.textContent.replace(/\\s+/g, ' ').trim();"
        "return [location.hash, t(m.querySelector('h1')), t(m.querySelector('.overzicht-gezondheid')),"
        " [...m.querySelectorAll('.kerngetal .etiket')].map(t), [...m.querySelectorAll('.sectie-kop h2')].map(t),"
        " t(m.querySelector('.overzicht-wachtrij, .overzicht-leeg')), !!m.querySelector('.overzicht-bijwerken button'),"
        " document.querySelectorAll('.toast').length];");
    EXPECT_EQ(shown, json::array({"#/beheer/overzicht", "Jullie Zolk", "De Zolk werkt normaal. · versie 2.4.0",
                                  {"Op afstand", "Opslag vrij", "Laatste back-up", "Audio gewist"},
                                  {"Software", "Op afstand", "Nu aan het werk", "Je team aansluiten"},
                                  "Er wordt op dit moment niets verwerkt.", true, 0}));
    driver->screenshot("beheer-overzicht");

    run("[...document.querySelectorAll('.pagina-kop .knop')].find((k) => k.textContent === 'Verbinding bekijken').click();");
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.verbinding-scherm');"));
    run("document.querySelector('.verbinding-details summary').click();");
    const auto own = run(
        "const li = [...document.querySelectorAll('.apparaten-lijst li')].find((l) => l.textContent.includes('Laptop van Bea'));"
        "return li ? [...li.querySelectorAll('p')].map((p) => p.textContent) : null;");
    ASSERT_TRUE(own.is_array()) << own.dump();
    EXPECT_EQ(own[0], "Laptop van Bea · Bea Bakker");
    EXPECT_EQ(own[1].get<std::string>().rfind("versie 1.2.4 · ", 0), 0u) << own.dump();
    driver->screenshot("beheer-verbinding");

    // The activity log's export of the whole log lands in this home's Downloads folder, named as
    // the Zolk named it, and says the pairing that just happened.
    run("location.hash = '#/beheer/activiteiten';");
    ASSERT_TRUE(driver->wait_until(
        "const k = document.querySelector('.ac-export'); return !!k && !k.disabled && document.querySelectorAll('.ac-rij').length > 0;"));
    run("document.querySelector('.ac-export').click();");
    ASSERT_TRUE(driver->wait_until(
        "return [...document.querySelectorAll('.toast')].some((t) => t.textContent.startsWith('Bestand opgeslagen: '));"))
        << run("return [...document.querySelectorAll('.toast')].map((t) => t.textContent);").dump();
    const fs::path downloads = home.home() / "Downloads";
    const auto saved = test::names_in(downloads);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved[0].starts_with("activiteiten-") && saved[0].ends_with(".csv")) << saved[0];
    const std::string csv = test::read_file(downloads / saved[0]);
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBFid;tijd;medewerker;gebeurtenis;details\r\n", 0), 0u) << csv.substr(0, 200);
    // The screen's words, not the log's codes and JSON.
    EXPECT_NE(csv.find(";Bea Bakker;Beleid gewijzigd;Audio wissen \u2192 na goedkeuring\r\n"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("policy_changed"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("{\""), std::string::npos) << csv;
    driver->screenshot("beheer-activiteiten-export");
}

// A sine of 440 Hz at a quarter of full scale, as a microphone hears a voice: the page's level
// check and the recording both take it.
std::vector<std::uint8_t> voice(double seconds, std::uint32_t rate) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate));
    return test::s16le_bytes(s);
}

// The program's main road as a person walks it: pair through the wizard, prepare and start a
// recording, type a note, pause and resume, finish; the recording and the note reach the Zolk,
// nothing is left waiting on the device, and the page ends on the conversation the Zolk made.
TEST_F(Window, AnEmployeeRecordsAConversationWithANoteAndBothReachTheZolk) {
    test::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    const test::PulseFormat format{"s16le", 48000, 1};
    auto mic = pulse.add_pipe_source("mic1", "Microfoon (USB)", format);
    // A speaker too: the page's level check opens an audio output, and WebKit's waits for
    // ever for a sound server that has no sink at all.
    const auto speaker = pulse.add_null_sink("spk1", "Luidspreker", {"s16le", 48000, 2});
    ASSERT_TRUE(mic && speaker && pulse.pactl({"set-default-source", "mic1"}) &&
                pulse.pactl({"set-default-sink", "spk1"}))
        << pulse.log();
    mic->feed(voice(180.0, format.rate));

    test::ZolkDev::Options demo;
    demo.demo = true;
    test::ZolkDev zolk(demo);
    open(false, "1600x1000", true, {{"PULSE_SERVER", pulse.server()}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.koppel-scherm textarea');"));
    paste_pairing_message(pairing_message(zolk));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.stap.huidig:last-child');"));
    run("document.querySelector('.koppel-midden .knop.primair').click();");
    settled_screenshot("weg-1-werkdag", "return !!document.querySelector('#main .voet-belofte');");
    ASSERT_FALSE(HasFatalFailure());
    // From here on the Zolk holds only what this road makes, so the page can find nothing else.
    zolk.control("POST", "/__zolk/fixture", {{"conversations", json::array()}});

    // The preparation: the check hears the microphone before anything is recorded.
    run("[...document.querySelectorAll('#main button')].find((b) => b.textContent.includes('Nieuw gesprek')).click();");
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.voorbereiden-scherm .mic-status');"));
    ASSERT_TRUE(driver->wait_until(
        "return document.querySelector('.mic-status').textContent === 'Je microfoon hoort je.';"))
        << run("return document.querySelector('.mic-status').textContent;");
    EXPECT_FALSE(fs::exists(home.data_dir() / "recordings"));
    settled_screenshot("weg-2-voorbereiden", "return true;");
    ASSERT_FALSE(HasFatalFailure());
    run("document.querySelector('.toestemming input').click();"
        "[...document.querySelectorAll('.start-rij button')].find((b) => b.textContent.includes('Opname starten')).click();");
    // The screen puts the cursor in the notes once it has read the stored ones.
    ASSERT_TRUE(driver->wait_until("return location.hash === '#/opname' && "
                                   "document.activeElement === document.querySelector('.opname-scherm .notities-veld');"));

    // A note typed during the recording, saved by the core.
    const std::string note = "Afspraak: moeder belt donderdag terug.";
    run("const t = document.querySelector('.notities-veld'); t.value = arguments[0];"
        "t.dispatchEvent(new Event('input', { bubbles: true }));",
        json::array({note}));
    ASSERT_TRUE(driver->wait_until("return document.querySelector('.notities-status').classList.contains('ok');"))
        << run("return document.querySelector('.notities-status').outerHTML;");
    settled_screenshot("weg-3-opname", "return true;");
    ASSERT_FALSE(HasFatalFailure());

    run("document.querySelector('.pauze-knop').click();");
    ASSERT_TRUE(driver->wait_until("return document.querySelector('.opname-scherm').classList.contains('gepauzeerd');"));
    EXPECT_EQ(invoke("recording_status", json::object())["ok"]["paused"], true);
    settled_screenshot("weg-4-gepauzeerd", "return true;");
    ASSERT_FALSE(HasFatalFailure());
    run("document.querySelector('.pauze-knop').click();");
    ASSERT_TRUE(driver->wait_until("return !document.querySelector('.opname-scherm').classList.contains('gepauzeerd');"));
    ASSERT_TRUE(driver->wait_until("return document.querySelector('.klok .tijd').textContent >= '0:03';"));

    run("document.querySelector('.afrond-knop').click();");
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.dialoog');"));
    run("[...document.querySelectorAll('.dialoog button')].find((b) => b.textContent.trim() === 'Afronden').click();");
    // The step ends on the conversation the Zolk made, not on the frames on the way there.
    settled_screenshot("weg-5-na-afronden", "return location.hash.startsWith('#/gesprek/');");
    ASSERT_FALSE(HasFatalFailure());

    // On the Zolk: one conversation with its tracks, completed, and the note on it.
    const auto recordings = zolk.recordings();
    ASSERT_EQ(recordings.size(), 1u) << recordings.dump();
    const auto& made = recordings[0];
    EXPECT_EQ(json::parse(made["body"].get<std::string>())["ctype"], "oudergesprek") << made.dump();
    EXPECT_TRUE(made["tracks"].contains("mic")) << made.dump();
    EXPECT_FALSE(made["complete_query"].is_null()) << made.dump();
    const auto notes = zolk.control("GET", "/__zolk/notes", nullptr)["notes"];
    ASSERT_EQ(notes.size(), 1u) << notes.dump();
    EXPECT_EQ(notes[0]["text"], note);
    EXPECT_EQ(notes[0]["conversation_id"], made["id"]);
    // The page opened that conversation: the note went with the send, so the Zolk's list of
    // the last minutes led there.
    EXPECT_EQ(run("return location.hash;"), "#/gesprek/" + made["id"].dump());

    // Nothing waits on the device.
    const auto emptied = [&](const char* dir) {
        std::error_code ec;
        return !fs::exists(home.data_dir() / dir) || fs::is_empty(home.data_dir() / dir, ec);
    };
    EXPECT_TRUE(emptied("vault"));
    EXPECT_TRUE(emptied("notities"));
    EXPECT_TRUE(emptied("recordings"));

    // The upload queued its processing: the screen shows the conversation waiting, then the
    // stand-in's steps as the test lets them go.
    const std::string cid = made["id"].dump();
    const auto step = [&] { zolk.control("POST", "/__zolk/processing/" + cid + "/step", nullptr); };
    ASSERT_TRUE(driver->wait_until(
        "return document.querySelector('.verwerking-in .stap-rechts')?.textContent === 'In de wachtrij op de Zolk';"))
        << run("return document.getElementById('main').textContent;");
    driver->screenshot("weg-6-in-de-wachtrij");
    step();
    ASSERT_TRUE(driver->wait_until("const li = document.querySelector('.stappen > li[aria-current=step]');"
                                   "return !!li && li === document.querySelector('.stappen > li');"));
    driver->screenshot("weg-7-verwerken");
    // With the transcript the frame builds the screen anew; the next steps go to that one.
    run("document.querySelector('.verwerking-in').dataset.oud = '1';");
    step();
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.verwerking-in:not([data-oud]) .stappen > li.klaar');"));
    for (int done = 1; done <= 3; ++done) {
        step();
        if (done == 1) continue;  // writing is still the second step
        ASSERT_TRUE(driver->wait_until("return document.querySelectorAll('.stappen > li.klaar').length === " +
                                       std::to_string(done) + ";"))
            << run("return [...document.querySelectorAll('.stappen > li')].map((l) => l.className);").dump();
    }
    driver->screenshot("weg-8-bronnen-koppelen");
    step();

    // The new concept in review, with the note in its notes tab.
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('#main .werk-voet .goedkeur-knop');"));
    run("document.getElementById('tab-notities').click();");
    ASSERT_TRUE(driver->wait_until("return document.querySelector('#paneel-notities .notities-tekst')?.textContent === " +
                                   json(note).dump() + ";"));
    driver->screenshot("weg-9-notities");
    run("document.getElementById('tab-verslag').click();");
    driver->screenshot("weg-10-nakijken");

    // Every section marked, saved by the Zolk, then approved.
    // Each mark draws the document anew, so every next button is looked up again.
    run("let k; while ((k = document.querySelector('.check-knop[aria-pressed=false]'))) k.click();");
    ASSERT_TRUE(driver->wait_until("return !document.querySelector('.goedkeur-knop').disabled;"))
        << run("return [document.querySelector('.voet-teller').textContent, document.querySelector('.review-status').textContent];").dump();
    driver->screenshot("weg-11-nagekeken");
    run("document.querySelector('.goedkeur-knop').click();");
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.goedkeur-dialoog');"));
    driver->screenshot("weg-12-goedkeuren");
    run("document.querySelector('.goedkeur-dialoog [data-ja]').click();");
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('#main .exportpaneel');"));
    // The frame's own toast of the finished processing may still stand beside it.
    EXPECT_EQ(run("return [document.querySelector('.document-status').textContent.startsWith('Goedgekeurd door Anna de Vries'),"
                  " [...document.querySelectorAll('.toast')].map((t) => t.textContent).includes(arguments[0])];",
                  json::array({"Verslag goedgekeurd. De opname is volgens het bewaarbeleid gewist."})),
              json::array({true, true}));

    // Saved as PDF by the core, into the Downloads folder.
    const auto downloads = home.home() / "Downloads";
    fs::create_directories(downloads);
    const auto title = run("return document.querySelector('.document-titel h1').textContent;").get<std::string>();
    download("Download PDF", (downloads / (title + ".pdf")).string());
    ASSERT_FALSE(HasFatalFailure());
    const auto pdf = test::read_file(downloads / (title + ".pdf"));
    EXPECT_EQ(pdf.substr(0, 8), "%PDF-1.4");
    EXPECT_EQ(pdf, exported_bytes(made["id"].get<int>(), "pdf"));
    driver->screenshot("weg-13-geexporteerd");
}

// The demo's approved report in the real window: its PDF saved twice by the real
// `bewaar_export` (the second under " (2)"), both the Zolk's own bytes, and the ask panel
// showing its answer piece by piece.
TEST_F(Window, TheApprovedReportIsSavedTwiceAsPdfAndTheAskPanelStreams) {
    test::ZolkDev::Options demo;
    demo.demo = true;
    test::ZolkDev zolk(demo);
    open(false, "1600x1000", true);
    ASSERT_FALSE(HasFatalFailure());
    const auto paired = pair_with(zolk);
    ASSERT_TRUE(paired.contains("ok")) << paired.dump();
    run("location.hash = '#/gesprek/21'; location.reload();");
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('#main .exportpaneel');"))
        << run("return document.getElementById('main')?.textContent;");
    const auto downloads = home.home() / "Downloads";
    fs::create_directories(downloads);
    const std::string name = "Begeleidingsgesprek meneer Kramer";
    download("Download PDF", (downloads / (name + ".pdf")).string());
    ASSERT_FALSE(HasFatalFailure());
    download("Download PDF", (downloads / (name + " (2).pdf")).string());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(test::names_in(downloads), (std::vector<std::string>{name + " (2).pdf", name + ".pdf"}));
    const auto pdf = exported_bytes(21, "pdf");
    EXPECT_EQ(pdf.substr(0, 8), "%PDF-1.4");
    EXPECT_EQ(test::read_file(downloads / (name + ".pdf")), pdf);
    EXPECT_EQ(test::read_file(downloads / (name + " (2).pdf")), pdf);
    driver->screenshot("venster-export");

    // A question: each piece stands in the panel while the Zolk still holds the next.
    zolk.control("PUT", "/__zolk/chat", {{"pause_ms", 60000}});
    run("document.querySelector('.vraag-knop').click();");
    // Below 1200 px (the window's 1180) the panel opens as a sheet.
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.chat input');"));
    run("const i = document.querySelector('.chat input'); i.value = 'Wat is er met de post afgesproken?';"
        "i.dispatchEvent(new Event('input', { bubbles: true }));"
        "document.querySelector('.chat form').requestSubmit();");
    ASSERT_TRUE(driver->wait_until("return (document.querySelector('.bericht.antwoord')?.textContent || '').includes('zolk-dev');"));
    EXPECT_EQ(zolk.control("GET", "/__zolk/chat", nullptr)["asked"][0]["state"], "bezig");
    for (int i = 0; i < 20 && zolk.control("GET", "/__zolk/chat", nullptr)["asked"][0]["state"] == "bezig"; ++i)
        zolk.control("POST", "/__zolk/release", json::object());
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.bericht.antwoord li');"))
        << run("return document.querySelector('.bericht.antwoord').textContent;");
    EXPECT_NE(run("return document.querySelector('.bericht.antwoord').textContent;").get<std::string>().find(
                  "Alleen de post blijft liggen, de brieven van de gemeente maak ik niet open."),
              std::string::npos);
    driver->screenshot("venster-vraag");
}

// A large report in the real window: the core fetches it through its gateway and streams it
// into Downloads, readable by its owner only, while the page hands over no byte of it; a file
// that breaks off on its way leaves nothing there and says so.
TEST_F(Window, ALargeReportIsStreamedIntoDownloadsByTheCore) {
    test::ZolkDev::Options demo;
    demo.demo = true;
    test::ZolkDev zolk(demo);
    open(false, "1600x1000", true);
    ASSERT_FALSE(HasFatalFailure());
    const auto paired = pair_with(zolk);
    ASSERT_TRUE(paired.contains("ok")) << paired.dump();
    run("location.hash = '#/gesprek/21'; location.reload();");
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('#main .exportpaneel');"))
        << run("return document.getElementById('main')?.textContent;");
    const auto downloads = home.home() / "Downloads";
    fs::create_directories(downloads);
    const std::string name = "Begeleidingsgesprek meneer Kramer.pdf";
    const auto pdf = exported_bytes(21, "pdf");
    ASSERT_EQ(pdf.substr(0, 8), "%PDF-1.4");

    // The Zolk's own PDF, made 20 MB long.
    constexpr std::size_t size = 20u * 1024 * 1024;
    zolk.add_fault({{"route", "/api/v1/conversations/{id}/export"}, {"body_bytes", size}, {"times", 1}});
    // The length of every message the page hands to the core, to see that no file is among them.
    ASSERT_EQ(run("const h = window.webkit.messageHandlers.tolmare; const send = h.postMessage.bind(h);"
                  "window.__verzonden = []; h.postMessage = (m) => { window.__verzonden.push(m.length); return send(m); };"
                  "return window.__verzonden.length === 0 && h.postMessage !== send;"),
              true);
    download("Download PDF", (downloads / name).string());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(fs::file_size(downloads / name), size);
    const auto saved = test::read_file(downloads / name);
    EXPECT_EQ(saved.substr(0, pdf.size()), pdf);
    EXPECT_EQ(fs::status(downloads / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const auto sent = run("return window.__verzonden;");
    ASSERT_FALSE(sent.empty());
    for (const auto& n : sent) EXPECT_LT(n.get<int>(), 4096) << sent.dump();

    // Cut after 3 MB: the toast says what happened and the folder holds only the first file.
    zolk.add_fault({{"route", "/api/v1/conversations/{id}/export"}, {"body_bytes", size},
                    {"close_after_bytes", 3 * 1024 * 1024}, {"times", 1}});
    run("[...document.querySelectorAll('.exportpaneel button')].find((b) => b.textContent.trim() === 'Download PDF').click();");
    ASSERT_TRUE(driver->wait_until("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.startsWith("
                                   "'Het bestand is gemaakt maar kon niet worden opgeslagen: export ophalen: '));"))
        << run("return [...document.querySelectorAll('.toast')].map((t) => t.textContent);").dump();
    EXPECT_EQ(test::names_in(downloads), std::vector<std::string>{name});
    driver->screenshot("venster-export-groot");
}

// The report's two ways to the Zolk from the real page: a question's answer arrives through the
// real gateway piece by piece (each piece shows before the next is let go), and a review draft
// saves with its revision.
TEST_F(Window, AnAnswerStreamsInPiecesAndAReviewDraftSavesWithItsRevision) {
    test::ZolkDev::Options demo;
    demo.demo = true;
    test::ZolkDev zolk(demo);
    open(false, "1600x1000", true);
    ASSERT_FALSE(HasFatalFailure());
    const auto paired = pair_with(zolk);
    ASSERT_TRUE(paired.contains("ok")) << paired.dump();
    // The demo's concept report, with its transcript.
    constexpr int concept_id = 20;
    zolk.control("PUT", "/__zolk/chat", {{"pause_ms", 60000}});

    const auto started = driver->execute_async(R"JS(
      const [cid, done] = arguments;
      (async () => {
        await (await import('/api.js')).initTransport();
        const { stelVraag } = await import('/components/chat.js');
        window.vraag = { delen: [], klaar: null };
        stelVraag(cid, 'Wat zei de dochter over de huisarts?', [], (d) => window.vraag.delen.push(d))
          .then((a) => { window.vraag.klaar = { ok: a }; }, (e) => { window.vraag.klaar = { err: String(e && e.message) }; });
        return true;
      })().then(done, (e) => done({ err: String(e && e.message) }));
    )JS", json::array({concept_id}));
    ASSERT_EQ(started.value, true) << started.value.dump();
    std::size_t released = 0;
    for (std::size_t piece = 1;; ++piece) {
        ASSERT_TRUE(driver->wait_until("return window.vraag.delen.length >= " + std::to_string(piece) +
                                       " || !!window.vraag.klaar;"))
            << run("return window.vraag;").dump();
        if (!run("return window.vraag.klaar;").is_null()) break;
        // This piece is on the page while the Zolk still holds the rest.
        EXPECT_EQ(run("return window.vraag.delen.length;"), piece);
        zolk.control("POST", "/__zolk/release", json::object());
        ++released;
    }
    const auto asked = run("return window.vraag;");
    ASSERT_TRUE(asked["klaar"].contains("ok")) << asked.dump();
    const std::string answer = asked["klaar"]["ok"];
    EXPECT_NE(answer.find("zolk-dev"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Ik bel deze week de huisarts over de medicatielijst."), std::string::npos) << answer;
    EXPECT_GE(released, 2u);
    EXPECT_EQ(asked["delen"].size(), released + 1);
    EXPECT_EQ(zolk.control("GET", "/__zolk/chat", nullptr)["asked"][0]["state"], "klaar");

    const auto saved = driver->execute_async(R"JS(
      const [cid, done] = arguments;
      (async () => {
        const r = await import('/state/review.js');
        await r.startReview(cid);
        r.zetSectie('samenvatting', { checked: true });
        const s = await r.opslaanNu();
        return { toestand: s.toestand, revisie: s.revisie, tekst: r.reviewStatusTekst(s).slice(0, 10) };
      })().then(done, (e) => done({ err: String(e && e.message) }));
    )JS", json::array({concept_id}));
    EXPECT_EQ(saved.value, (json{{"toestand", "opgeslagen"}, {"revisie", 1}, {"tekst", "Opgeslagen"}})) << saved.value.dump();
    const auto draft = zolk.control("GET", "/__zolk/reports/" + std::to_string(concept_id), nullptr)["draft"];
    EXPECT_EQ(draft["revision"], 1) << draft.dump();
    EXPECT_EQ(draft["sections"], (json{{"samenvatting", {{"checked", true}, {"text", nullptr}}}})) << draft.dump();
}

// A section rewritten in the real window's editor outlives the client: killed 800 ms after the
// last keystroke, the typed text is on the device (encrypted) and comes back, editor open, when
// the conversation is opened again; ended by a termination signal right after a keystroke, the
// page is first given its save, so even that keystroke is kept.
TEST_F(Window, TypedReviewWorkOutlivesAKillAndTheEndOfTheClient) {
    test::ZolkDev::Options demo;
    demo.demo = true;
    test::ZolkDev zolk(demo);
    open(false, "1600x1000", true);
    ASSERT_FALSE(HasFatalFailure());
    const auto paired = pair_with(zolk);
    ASSERT_TRUE(paired.contains("ok")) << paired.dump();
    constexpr int concept_id = 20;
    const fs::path reviews = home.data_dir() / "reviews";
    // The copies in place (a write on its way is a temporary file beside them).
    const auto copies = [&] {
        std::error_code ec;
        std::vector<std::string> placed;
        if (fs::exists(reviews, ec))
            for (const auto& name : test::names_in(reviews))
                if (name.ends_with(".age")) placed.push_back(name);
        return placed;
    };
    const auto open_concept = [&] {
        run("location.hash = '#/gesprek/" + std::to_string(concept_id) + "'; location.reload();");
        return driver->wait_until("return !!document.querySelector('#main .werk-voet .goedkeur-knop');");
    };
    // Opens the first section's editor and types `text` into it, as the input events of typing.
    const auto type_in_first_section = [&](const std::string& text) {
        run("document.querySelector('.onderdeel [data-bewerk]').click();");
        EXPECT_TRUE(driver->wait_until("return !!document.querySelector('.onderdeel-editor textarea');"));
        run("const t = document.querySelector('.onderdeel-editor textarea'); t.value = arguments[0];"
            "t.dispatchEvent(new Event('input', { bubbles: true }));",
            json::array({text}));
    };
    const auto restart = [&] {
        driver.reset();
        driver = std::make_unique<test::WebDriver>(*desktop);
        return driver->start_ready_session(TOLMARE_CLIENT_PATH, {"--automation"}, page_ready);
    };
    const auto draft_revision = [&] {
        const auto draft = zolk.control("GET", "/__zolk/reports/" + std::to_string(concept_id), nullptr)["draft"];
        return draft.is_object() ? draft.value("revision", 0) : 0;
    };
    // The editor that is open, its text, and the notice of work put back.
    const std::string shown_script =
        "const t = document.querySelector('.onderdeel-editor textarea');"
        "return [t ? t.value : null, !!document.querySelector('.teruggezet-melding')];";

    ASSERT_TRUE(open_concept());
    const std::string typed = "Mevrouw slaapt sinds de nieuwe medicatie weer door, zegt haar dochter.";
    type_in_first_section(typed);
    ASSERT_TRUE(test::eventually([&] { return copies().size() == 1; })) << "the copy after the autosave's wait";
    const std::string stored = test::read_file(reviews / copies()[0]);
    EXPECT_EQ(stored.rfind("age-encryption.org/v1\n", 0), 0u);
    EXPECT_EQ(stored.find("medicatie"), std::string::npos) << "encrypted";
    const pid_t first = driver->client_pid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    EXPECT_EQ(draft_revision(), 0) << "nothing reached the Zolk";

    ASSERT_TRUE(restart());
    ASSERT_TRUE(open_concept());
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.onderdeel-editor textarea');"))
        << invoke("review_lezen", {{"conversationId", concept_id}}).dump();
    EXPECT_EQ(run(shown_script), json::array({typed, true}));
    settled_screenshot("venster-review-teruggezet", "return true;");
    ASSERT_FALSE(HasFatalFailure());
    // Done: the correction goes to the Zolk and the copy goes.
    run("document.querySelector('.onderdeel-editor [data-klaar]').click();");
    ASSERT_TRUE(driver->wait_until("return document.querySelector('.review-status').textContent.startsWith('Opgeslagen');"));
    EXPECT_EQ(draft_revision(), 1);
    EXPECT_TRUE(test::eventually([&] { return copies().empty(); })) << "the copy once the Zolk holds it";

    // A keystroke and at once a termination signal: no autosave could run, the page's own save did.
    const std::string last = "Afspraak: de dochter belt de huisarts.";
    type_in_first_section(last);
    const pid_t second = driver->client_pid();
    ASSERT_EQ(::kill(second, SIGTERM), 0);
    EXPECT_TRUE(test::eventually([&] { return driver->client_pid() != second; })) << "the client ended";
    // Whether the page answered in time, and whether a write was cut (a temporary file left).
    EXPECT_EQ(copies().size(), 1u) << [&] {
        std::string seen = "in reviews/:";
        for (const auto& name : test::names_in(reviews)) seen += " " + name;
        return seen + "\nthe client's log:\n" + test::read_file(home.log_file());
    }();
    ASSERT_TRUE(restart());
    ASSERT_TRUE(open_concept());
    ASSERT_TRUE(driver->wait_until("return !!document.querySelector('.onderdeel-editor textarea');"));
    EXPECT_EQ(run(shown_script), json::array({last, true}));
}

}  // namespace
}  // namespace tolmare::lib
