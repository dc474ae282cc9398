// The real client in the notification area of a private desktop: its tray item as a panel sees
// it, the clicks on it and its menu, the global shortcut, the close and exit roads at rest, and
// what a close and the loss of the display do to a running recording.

#include <chrono>
#include <csignal>
#include <iostream>
#include <gtest/gtest.h>

#include "platform/shell/global_shortcut.h"
#include "support/bus_mocks.h"
#include "support/desktop.h"
#include "support/keyring_session.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "support/temp_home.h"
#include "support/vault_state.h"

namespace tolmare::lib {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* first_close_hint =
    "Tolmare draait verder in het systeemvak van je bureaublad. Klik daar op het Tolmare-icoon om het venster terug te halen.";

// The panel's side: tests/support/tray_host.py as the bus's StatusNotifierWatcher.
class TrayHost {
public:
    explicit TrayHost(const test::Env& env) : process_("/usr/bin/python3", {TOLMARE_TRAY_HOST_PATH}, env) {
        ready_ = process_.read_line() == "klaar";
    }
    ~TrayHost() {
        process_.close_stdin();
        process_.wait();
    }
    bool ready() const { return ready_; }
    // The next item that registers with the watcher; empty when the host ended first.
    std::string next_registration() {
        const auto line = process_.read_line();
        const json parsed = json::parse(line.value_or("{}"), nullptr, false);
        return parsed.is_object() ? parsed.value("registered", "") : "";
    }
    json ask(const json& request) {
        process_.write(request.dump() + "\n");
        return json::parse(process_.read_line().value_or("{}"), nullptr, false);
    }
    json call(const std::string& method, const json& args) { return ask({{"op", "call"}, {"method", method}, {"args", args}}); }
    json click(int item) { return ask({{"op", "click"}, {"id", item}}); }

private:
    test::Process process_;
    bool ready_ = false;
};

// The windows of `pid` that are on the screen now, as xdotool finds them, one per line.
std::string visible_windows(const test::Env& env, pid_t pid) {
    test::Process search("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)}, env);
    std::string found;
    while (auto line = search.read_line()) found += (found.empty() ? "" : "\n") + *line;
    search.wait();
    return found;
}

int xdotool(const test::Env& env, const std::vector<std::string>& args) {
    test::Process p("/usr/bin/xdotool", args, env);
    return p.wait();
}

// The window manager's close (Alt+F4 in Openbox) on the one visible window of `pid`; true once
// no window of it is on the screen. A key that the desktop drops on a loaded machine closes
// nothing, and nothing in the client can tell: while the window stays on the screen, the close
// is given again every 10 s, and each time is said.
bool close_window(const test::Env& env, pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + test::wait_deadline;
    for (int given = 0; std::chrono::steady_clock::now() < until; ++given) {
        const auto windows = visible_windows(env, pid);
        if (windows.empty()) return given > 0;
        if (windows.find('\n') != std::string::npos) {
            ADD_FAILURE() << "more than one window to close: " << windows;
            return false;
        }
        if (given > 0) std::cerr << "the window manager's close was given again (" << given + 1 << ")\n";
        if (xdotool(env, {"windowactivate", "--sync", windows, "key", "alt+F4"}) != 0) return false;
        if (test::eventually([&] { return visible_windows(env, pid).empty(); }, std::chrono::seconds(10))) return true;
    }
    return false;
}

// The ICCCM state of `window` as xprop prints it: "Normal", "Iconic" or "Withdrawn".
std::string window_state(const test::Env& env, const std::string& window) {
    test::Process xprop("/usr/bin/xprop", {"-id", window, "WM_STATE"}, env);
    std::string state;
    while (auto line = xprop.read_line())
        if (const auto at = line->find("window state: "); at != std::string::npos) state = line->substr(at + 14);
    xprop.wait();
    return state;
}

class Tray : public ::testing::Test {
protected:
    test::TempHome home;
    test::Desktop desktop{true};
    test::Notifications notifications{desktop.env(), home.home() / "notify.log"};
    TrayHost host{desktop.env()};

    void SetUp() override {
        ASSERT_TRUE(notifications.ready());
        ASSERT_TRUE(host.ready());
    }
};

TEST_F(Tray, ItemShowsItsStateAndMenuAndItsClicksReachThePage) {
    test::WebDriver driver(desktop);
    driver.start_session(TOLMARE_CLIENT_PATH, {"--automation"});
    ASSERT_TRUE(driver.wait_until("return document.readyState === 'complete' && !!window.__TOLMARE__;"));
    const std::string item = host.next_registration();
    EXPECT_EQ(item.rfind("org.kde.StatusNotifierItem-", 0), 0u) << item;

    const json props = host.ask({{"op", "properties"}}).value("ok", json());
    ASSERT_TRUE(props.is_object()) << props.dump();
    EXPECT_EQ(props["Id"], "tolmare-tray");
    EXPECT_EQ(props["ItemIsMenu"], false) << "a left click is an activation, not the menu";
    EXPECT_EQ(props["Menu"], "/MenuBar");
    EXPECT_EQ(props["Status"], "Active");
    EXPECT_EQ(props["Title"], "");
    EXPECT_EQ(props["ToolTip"][2], "Tolmare — klaar om op te nemen");
    ASSERT_EQ(props["IconPixmap"].size(), 1u) << props["IconPixmap"].dump();
    const json pixmap = props["IconPixmap"][0];
    EXPECT_EQ(pixmap[0], pixmap[1]) << "square";
    EXPECT_EQ(pixmap[2].get<std::string>().size(), pixmap[0].get<std::size_t>() * pixmap[1].get<std::size_t>() * 8);

    const json menu = host.ask({{"op", "menu"}}).value("ok", json());
    ASSERT_EQ(menu.size(), 3u) << menu.dump();
    const std::vector<std::string> labels = {"Toon Tolmare", "Start/stop opname", "Afsluiten"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(menu[i]["label"], labels[i]);
        EXPECT_EQ(menu[i]["enabled"], true);
    }
    const int toggle_item = menu[1]["id"];

    // The page counts the toggles it is told of.
    driver.command("POST", "/execute/sync",
                   {{"script", "window.__toggles = 0; window.__TOLMARE__.listen('tolmare://toggle-recording', "
                               "() => { window.__toggles += 1; });"},
                    {"args", json::array()}});
    const auto toggles_reach = [&](int n) {
        return driver.wait_until("return window.__toggles === " + std::to_string(n) + ";");
    };
    const auto minimize = [&] {
        driver.command("POST", "/window/minimize");
        return driver.wait_until("return document.visibilityState === 'hidden';");
    };

    // The right click, the middle click and the wheel leave a minimized window where it is;
    // the left click brings it back.
    ASSERT_TRUE(minimize());
    for (const auto& [method, args] : std::vector<std::pair<std::string, json>>{
             {"ContextMenu", {10, 10}}, {"SecondaryActivate", {10, 10}}, {"Scroll", {1, "vertical"}}})
        EXPECT_EQ(host.call(method, args), (json{{"ok", nullptr}})) << method;
    EXPECT_EQ(driver.command("POST", "/execute/sync", {{"script", "return document.visibilityState;"}, {"args", json::array()}})
                  .value,
              "hidden");
    host.call("Activate", {10, 10});
    EXPECT_TRUE(driver.wait_until("return document.visibilityState === 'visible';"));

    // "Start/stop opname" brings the window forward and tells the page.
    ASSERT_TRUE(minimize());
    host.click(toggle_item);
    EXPECT_TRUE(toggles_reach(1));
    EXPECT_TRUE(driver.wait_until("return document.visibilityState === 'visible';"));

    // An id the menu does not have changes nothing: the next real click is the second toggle.
    host.click(9999);
    host.click(toggle_item);
    EXPECT_TRUE(toggles_reach(2));

    // The shortcut: one press is one toggle, and so is a press held for two seconds.
    EXPECT_EQ(xdotool(desktop.env(), {"key", "ctrl+alt+shift+r"}), 0);
    EXPECT_TRUE(toggles_reach(3));
    EXPECT_EQ(xdotool(desktop.env(), {"keydown", "ctrl+alt+shift+r", "sleep", "2", "keyup", "ctrl+alt+shift+r"}), 0);
    EXPECT_TRUE(toggles_reach(4));
    host.click(toggle_item);
    EXPECT_TRUE(toggles_reach(5)) << "the held keys gave one toggle only";

    const test::DriverAnswer registered = driver.execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__TOLMARE__.invoke('toggle_shortcut', {}).then((v) => done({ok: v}), (e) => done({err: e}));");
    EXPECT_EQ(registered.value, (json{{"ok", "Ctrl+Alt+Shift+R"}}));
}

TEST_F(Tray, ShortcutThatAnotherProgramHoldsIsLeftAwayWithAWarning) {
    // Another program on the display holds the combination already.
    auto other = platform::GlobalShortcut::grab("Ctrl+Alt+Shift+R", [](platform::KeyState) {},
                                                desktop.env().at("DISPLAY").value());
    ASSERT_TRUE(other) << other.error().full();

    test::WebDriver driver(desktop);
    driver.start_session(TOLMARE_CLIENT_PATH, {"--automation"});
    ASSERT_TRUE(driver.wait_until("return document.readyState === 'complete' && !!window.__TOLMARE__;"));
    const test::DriverAnswer registered = driver.execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__TOLMARE__.invoke('toggle_shortcut', {}).then((v) => done({ok: v}), (e) => done({err: e}));");
    EXPECT_EQ(registered.value, (json{{"ok", nullptr}}));
    const std::string log = test::read_file(home.log_file());
    EXPECT_NE(log.find("[warning] sneltoets Ctrl+Alt+Shift+R niet geregistreerd: de toetscombinatie is al in gebruik "
                       "door een ander programma"),
              std::string::npos)
        << log;
}

TEST_F(Tray, ClosingHidesTheWindowAndHintsOnceAndAfsluitenEndsTheClient) {
    const fs::path marker = home.data_dir() / "melding-systeemvak-getoond";
    const auto close_window = [&](pid_t pid) { return lib::close_window(desktop.env(), pid); };
    {
        test::Process client(TOLMARE_CLIENT_PATH, {}, desktop.env());
        ASSERT_FALSE(host.next_registration().empty());
        ASSERT_TRUE(test::eventually([&] { return !visible_windows(desktop.env(), client.pid()).empty(); }));

        ASSERT_TRUE(close_window(client.pid())) << "the window hides";
        EXPECT_EQ(test::read_file(marker), "1");
        EXPECT_TRUE(test::eventually([&] { return notifications.count(first_close_hint) == 1; }));

        host.call("Activate", {0, 0});
        ASSERT_TRUE(test::eventually([&] { return !visible_windows(desktop.env(), client.pid()).empty(); }));
        ASSERT_TRUE(close_window(client.pid())) << "hides again";

        // "Afsluiten" at rest ends the client at once, with code 0.
        const json menu = host.ask({{"op", "menu"}}).value("ok", json());
        ASSERT_EQ(menu.size(), 3u) << menu.dump();
        host.click(menu[2]["id"]);
        EXPECT_EQ(client.wait(), 0);
    }
    {
        // After a restart the hint stays away; a termination signal at rest ends it with 0.
        test::Process client(TOLMARE_CLIENT_PATH, {}, desktop.env());
        ASSERT_FALSE(host.next_registration().empty());
        ASSERT_TRUE(test::eventually([&] { return !visible_windows(desktop.env(), client.pid()).empty(); }));
        ASSERT_TRUE(close_window(client.pid()));
        client.kill(SIGTERM);
        EXPECT_EQ(client.wait(), 0);
    }
    EXPECT_EQ(notifications.count(first_close_hint), 1u);
    const std::string log = test::read_file(home.log_file());
    EXPECT_NE(log.find("Tolmare-client afgesloten"), std::string::npos) << log;
}

// The client with a microphone-only recording to make: a private sound server, the keyring on
// the desktop's bus, and the window driven through WebDriver.
class TrayWhileRecording : public Tray {
protected:
    test::KeyringSession keyring{home, desktop.env().at("DBUS_SESSION_BUS_ADDRESS").value()};
    test::PulseDaemon pulse;
    std::unique_ptr<test::PipeSource> mic;
    test::WebDriver driver{desktop, {{"PULSE_SERVER", pulse.server()}}};

    void SetUp() override {
        Tray::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(keyring.ready());
        ASSERT_TRUE(pulse.ready()) << pulse.log();
        mic = pulse.add_pipe_source("mic1", "Microfoon", {"s16le", 16000, 1});
        ASSERT_TRUE(mic) << pulse.log();
        ASSERT_TRUE(pulse.pactl({"set-default-source", "mic1"}));
        mic->feed(test::s16le_bytes(std::vector<std::int16_t>(60 * 16000, 700)));
        driver.start_session(TOLMARE_CLIENT_PATH, {"--automation"});
        ASSERT_TRUE(driver.wait_until("return document.readyState === 'complete' && !!window.__TOLMARE__;"));
    }

    json call(const std::string& cmd, const json& args = json::object()) {
        return driver
            .execute_async("const [cmd, args, done] = arguments;"
                           "window.__TOLMARE__.invoke(cmd, args).then((v) => done({ok: v}), (e) => done({err: e}));",
                           json::array({cmd, args}))
            .value;
    }
    // A started recording's local id; empty when the start failed.
    std::string start() {
        const json started = call("start_recording", {{"meta", {{"capture_system", false}}}});
        EXPECT_TRUE(started.contains("ok")) << started.dump() << pulse.log();
        return started.contains("ok") ? started["ok"]["local_id"].get<std::string>() : "";
    }
    fs::path data() const { return home.data_dir(); }
};

TEST_F(TrayWhileRecording, ClosingWhileRecordingIconifiesTheWindowAndGivesNoHint) {
    ASSERT_FALSE(host.next_registration().empty());
    const std::string id = start();
    ASSERT_FALSE(id.empty());
    // The item's tooltip and title, as the panel reads them.
    const auto shows = [&] {
        const json props = host.ask({{"op", "properties"}})["ok"];
        return json::array({props["ToolTip"][2], props["Title"]});
    };
    EXPECT_TRUE(test::eventually([&] { return shows() == json::array({"Tolmare — NEEMT OP", "● Neemt op"}); }))
        << shows();

    const pid_t client = driver.client_pid();
    const std::string window = visible_windows(desktop.env(), client);
    ASSERT_TRUE(close_window(desktop.env(), client));
    EXPECT_TRUE(test::eventually([&] { return window_state(desktop.env(), window) == "Iconic"; }))
        << window_state(desktop.env(), window);
    EXPECT_FALSE(fs::exists(data() / "melding-systeemvak-getoond"));

    // The recording ran on behind the icon.
    EXPECT_EQ(call("stop_recording")["ok"]["local_id"], id);
    EXPECT_TRUE(test::finished_in_vault(data(), id));
    EXPECT_TRUE(test::eventually([&] { return shows() == json::array({"Tolmare — klaar om op te nemen", ""}); }))
        << shows();
    EXPECT_EQ(notifications.count(first_close_hint), 0u);
}

TEST_F(TrayWhileRecording, TheDisplayLostWhileRecordingLeavesTheRecordingFinishedInTheVault) {
    const std::string id = start();
    ASSERT_FALSE(id.empty());
    const pid_t client = driver.client_pid();
    ASSERT_GT(client, 0);

    desktop.kill_display();
    EXPECT_TRUE(test::eventually([&] { return test::finished_in_vault(data(), id); }));
    EXPECT_TRUE(test::eventually([&] { return driver.client_pid() != client; })) << "the client ended";
}

}  // namespace
}  // namespace tolmare::lib
