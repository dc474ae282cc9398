// The real client in the notification area of a private desktop: its tray item as a panel sees
// it, the clicks on it and its menu, the global shortcut, and the close and exit roads at rest.

#include <csignal>
#include <gtest/gtest.h>

#include "platform/shell/global_shortcut.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace tolmare::lib {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* first_close_hint =
    "Tolmare draait verder in het systeemvak (rechtsonder, bij ^). Klik op het icoon om het venster terug te halen.";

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

// A notification service on the desktop's bus that logs every call.
class Notifications {
public:
    Notifications(const test::Env& env, fs::path log)
        : log_(std::move(log)),
          mock_("/usr/bin/python3", {"-m", "dbusmock", "--template", "notification_daemon", "-l", log_.string()}, env) {
        test::Process wait("/usr/bin/gdbus",
                           {"wait", "--session", "--timeout", "30", "org.freedesktop.Notifications"}, env);
        ready_ = wait.wait() == 0;
    }
    ~Notifications() {
        mock_.kill(SIGTERM);
        mock_.wait();
    }
    bool ready() const { return ready_; }
    // How often `body` was shown so far.
    std::size_t count(const std::string& body) const {
        const std::string log = fs::exists(log_) ? test::read_file(log_) : "";
        std::size_t n = 0;
        for (auto at = log.find(body); at != std::string::npos; at = log.find(body, at + 1)) ++n;
        return n;
    }

private:
    fs::path log_;
    test::Process mock_;
    bool ready_ = false;
};

// The windows of `pid` that are on the screen now, as xdotool finds them.
std::string visible_windows(const test::Env& env, pid_t pid) {
    test::Process search("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)}, env);
    std::string found;
    while (auto line = search.read_line()) found += *line;
    search.wait();
    return found;
}

int xdotool(const test::Env& env, const std::vector<std::string>& args) {
    test::Process p("/usr/bin/xdotool", args, env);
    return p.wait();
}

class Tray : public ::testing::Test {
protected:
    test::TempHome home;
    test::Desktop desktop{true};
    Notifications notifications{desktop.env(), home.home() / "notify.log"};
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
    const auto close_window = [&](pid_t pid) {
        // The window manager's own close (Alt+F4 in Openbox) asks the window to close.
        const auto windows = visible_windows(desktop.env(), pid);
        return !windows.empty() && xdotool(desktop.env(), {"windowactivate", "--sync", windows, "key", "alt+F4"}) == 0 &&
               test::eventually([&] { return visible_windows(desktop.env(), pid).empty(); });
    };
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

}  // namespace
}  // namespace tolmare::lib
