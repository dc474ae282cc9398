// The session-end guard of a real tolmare-invoke against a mock logind on a private system bus:
// the delay lock it holds from set-up, let go when a shutdown is announced at rest and taken
// again when the shutdown is called off.

#include <csignal>
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_home.h"

namespace tolmare::lib {
namespace {

using Env = std::map<std::string, std::optional<std::string>>;

class MockLogind {
public:
    MockLogind()
        : bus_("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"}),
          address_(bus_.read_line().value_or("")),
          env_{{"DBUS_SYSTEM_BUS_ADDRESS", address_}},
          logind_("/usr/bin/python3", {"-m", "dbusmock", "--system", "--template", "logind"}, env_) {
        test::Process wait("/usr/bin/gdbus", {"wait", "--system", "--timeout", "30", "org.freedesktop.login1"}, env_);
        ready_ = !address_.empty() && wait.wait() == 0;
    }
    ~MockLogind() {
        logind_.kill(SIGTERM);
        logind_.wait();
        bus_.kill(SIGTERM);
        bus_.wait();
    }
    bool ready() const { return ready_; }
    const Env& env() const { return env_; }

    // The inhibitors logind holds, as gdbus prints them.
    std::string inhibitors() const { return gdbus({"org.freedesktop.login1.Manager.ListInhibitors"}); }
    void prepare_for_shutdown(bool starting) const {
        gdbus({"org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager", "PrepareForShutdown", "b",
               starting ? "[<true>]" : "[<false>]"});
    }

private:
    std::string gdbus(std::vector<std::string> method) const {
        std::vector<std::string> args = {"call", "--system", "--dest", "org.freedesktop.login1", "--object-path",
                                         "/org/freedesktop/login1", "--method"};
        args.insert(args.end(), method.begin(), method.end());
        test::Process call("/usr/bin/gdbus", args, env_);
        std::string out;
        while (auto line = call.read_line()) out += *line;
        call.wait();
        return out;
    }

    test::Process bus_;
    std::string address_;
    Env env_;
    test::Process logind_;
    bool ready_ = false;
};

TEST(SessionEnd, DelayLockIsHeldFromSetUpAndLetGoForAShutdownAtRest) {
    test::TempHome home;
    MockLogind logind;
    ASSERT_TRUE(logind.ready());
    test::Process invoke(TOLMARE_INVOKE_PATH, {}, logind.env());
    invoke.write("{\"id\": 1, \"cmd\": \"app_versie\"}\n");
    ASSERT_TRUE(invoke.read_line().has_value());

    const std::string delay = "('shutdown', 'Tolmare', 'Tolmare rondt eerst een lopende opname af.', 'delay'";
    const auto holds_delay = [&] { return logind.inhibitors().find(delay) != std::string::npos; };
    ASSERT_TRUE(test::eventually(holds_delay)) << logind.inhibitors();
    EXPECT_EQ(logind.inhibitors().find("'block'"), std::string::npos) << "nothing records, nothing is blocked";

    // Nothing to finish: the shutdown may go on at once.
    logind.prepare_for_shutdown(true);
    EXPECT_TRUE(test::eventually([&] { return !holds_delay(); })) << logind.inhibitors();
    // Called off: the next shutdown finds the lock again.
    logind.prepare_for_shutdown(false);
    EXPECT_TRUE(test::eventually(holds_delay)) << logind.inhibitors();

    invoke.close_stdin();
    EXPECT_EQ(invoke.wait(), 0);
}

}  // namespace
}  // namespace tolmare::lib
