// notify_native through tolmare-invoke against a real session bus with a mock notification
// service that logs every call it receives.

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_home.h"

namespace tolmare::lib {
namespace {

using json = nlohmann::json;

// Runs a private dbus-daemon for as long as the object lives. Declare it before the processes that
// use the bus, so that it is destroyed after them.
class SessionBus {
public:
    // Without forking, the daemon stays the direct child that the destructor signals; its address
    // comes over standard output.
    SessionBus() : daemon_("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"}) {
        address_ = daemon_.read_line().value_or("");
    }
    ~SessionBus() { daemon_.kill(SIGTERM); }
    const std::string& address() const { return address_; }

private:
    test::Process daemon_;
    std::string address_;
};

TEST(NotifyNative, ShowsTitledPlainTextNotificationOnTheSessionBus) {
    test::TempHome home;
    SessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    const auto mock_log = home.home() / "notify.log";
    const std::map<std::string, std::optional<std::string>> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    test::Process mock("/usr/bin/python3",
                       {"-m", "dbusmock", "--template", "notification_daemon", "-l", mock_log.string()}, env);
    // Blocks until the mock owns the notification name; after 30 seconds without an owner the exit
    // code is non-zero. Without this wait the first command could run before anyone answers.
    test::Process wait("/usr/bin/gdbus", {"wait", "--session", "--timeout", "30", "org.freedesktop.Notifications"},
                       env);
    ASSERT_EQ(wait.wait(), 0);

    const auto run = test::run_invoke({{{"id", 1}, {"cmd", "notify_native"}, {"args", {{"tekst", "<b>Klaar</b> & weg"}}}},
                                       {{"id", 2}, {"cmd", "notify_native"}, {"args", {{"tekst", ""}}}}},
                                      env);
    EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"ok", nullptr}}));
    // Ended and reaped before the log is read, so the mock can add nothing more to it.
    mock.kill(SIGTERM);
    mock.wait();

    const std::string log = test::read_file(mock_log);
    // The mock service reads markup, so the page's text arrives escaped and shows as typed.
    EXPECT_NE(log.find("\"Tolmare\" \"&lt;b&gt;Klaar&lt;/b&gt; &amp; weg\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"Tolmare\" \"\""), std::string::npos) << log;
}

TEST(NotifyNative, FailsWithTheServicesDescriptionWithoutABus) {
    test::TempHome home;
    // Nothing creates this socket in the fresh temporary home, so connecting fails.
    const auto run = test::run_invoke(
        {{{"id", 1}, {"cmd", "notify_native"}, {"args", {{"tekst", "hallo"}}}}},
        {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.home() / "geen-bus").string()}, {"DISPLAY", std::nullopt}});
    const auto answer = run.answer(1);
    // Must stop here when the key is missing: reading an absent key from a const json is
    // undefined.
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    EXPECT_FALSE(answer["err"].get<std::string>().empty());
}

}  // namespace
}  // namespace tolmare::lib
