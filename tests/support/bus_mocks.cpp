/*
 * Runs dbusmock services as child processes and lets tests steer or question them from outside.
 * MockLogind reaches its service through one gdbus process per call, while Notifications has its
 * service write a log and searches that. Both constructors block until the service's name is on
 * the bus or gdbus gives up after 30 seconds, and ready() tells which.
 */
#include "support/bus_mocks.h"

#include <csignal>

#include "support/temp_home.h"

namespace tolmare::test {

namespace fs = std::filesystem;

// These initialisers rely on the members' order: the bus prints its address, env_ is built from
// it, and logind_ and later gdbus calls run with env_.
MockLogind::MockLogind()
    : bus_("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"}),
      address_(bus_.read_line().value_or("")),
      env_{{"DBUS_SYSTEM_BUS_ADDRESS", address_}},
      logind_("/usr/bin/python3", {"-m", "dbusmock", "--system", "--template", "logind"}, env_) {
    Process wait("/usr/bin/gdbus", {"wait", "--system", "--timeout", "30", "org.freedesktop.login1"}, env_);
    ready_ = !address_.empty() && wait.wait() == 0;
}

MockLogind::~MockLogind() {
    // The service stops before the bus it is connected to.
    logind_.kill(SIGTERM);
    logind_.wait();
    bus_.kill(SIGTERM);
    bus_.wait();
}

std::string MockLogind::inhibitors() const { return gdbus({"org.freedesktop.login1.Manager.ListInhibitors"}); }

void MockLogind::prepare_for_shutdown(bool starting) const {
    gdbus({"org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager", "PrepareForShutdown", "b",
           starting ? "[<true>]" : "[<false>]"});
}

std::string MockLogind::gdbus(const std::vector<std::string>& method) const {
    std::vector<std::string> args = {"call", "--system", "--dest", "org.freedesktop.login1", "--object-path",
                                     "/org/freedesktop/login1", "--method"};
    args.insert(args.end(), method.begin(), method.end());
    Process call("/usr/bin/gdbus", args, env_);
    std::string out;
    while (auto line = call.read_line()) out += *line;
    call.wait();
    return out;
}

Notifications::Notifications(const std::map<std::string, std::optional<std::string>>& env, fs::path log)
    : log_(std::move(log)),
      mock_("/usr/bin/python3", {"-m", "dbusmock", "--template", "notification_daemon", "-l", log_.string()}, env) {
    Process wait("/usr/bin/gdbus", {"wait", "--session", "--timeout", "30", "org.freedesktop.Notifications"}, env);
    ready_ = wait.wait() == 0;
}

Notifications::~Notifications() {
    mock_.kill(SIGTERM);
    mock_.wait();
}

std::size_t Notifications::count(const std::string& body) const {
    const std::string log = fs::exists(log_) ? read_file(log_) : "";
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count: "aa" is found
    // twice in "aaa".
    for (auto at = log.find(body); at != std::string::npos; at = log.find(body, at + 1)) ++n;
    return n;
}

}  // namespace tolmare::test
