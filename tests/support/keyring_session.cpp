/*
 * Runs a keyring daemon, on a bus of its own or on one it is given, and points the process at that
 * bus. Control goes from the bus address to start_keyring, which launches the daemon, feeds it the
 * password and waits for its bus name; ready_ holds the outcome, so ask for it before using the
 * rest. The command-line tools run as child processes with the environment built by env(), which
 * leads them to the same bus and home.
 */
#include "support/keyring_session.h"
#include "support/private_bus.h"

#include <csignal>
#include <cstdlib>
#include <vector>

namespace tolmare::test {

namespace {

constexpr const char* test_password = "tolmare-test-wachtwoord";

// Flattens the map in key order: {a: 1, b: 2} becomes a, 1, b, 2.
std::vector<std::string> attribute_args(const std::map<std::string, std::string>& attributes) {
    std::vector<std::string> args;
    for (const auto& [k, v] : attributes) {
        args.push_back(k);
        args.push_back(v);
    }
    return args;
}

}  // namespace

KeyringSession::KeyringSession(const TempHome& home) : home_(home) {
    // Both daemons end with the test process, also when it dies halfway; a stopped keyring
    // stays stopped.
    bus_ = start_private_bus();
    // The bus prints its address as its first line. Without one the address is empty, no keyring
    // is started and ready_ stays false.
    address_ = bus_->read_line().value_or("");
    if (!address_.empty()) start_keyring();
}

// bus_ stays null here, which is how the destructor knows to leave the caller's bus running.
KeyringSession::KeyringSession(const TempHome& home, const std::string& bus_address)
    : home_(home), address_(bus_address) {
    start_keyring();
}

void KeyringSession::start_keyring() {
    // Copied before setenv, which can make the pointer from getenv stale.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_address_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

    // --unlock reads the password from standard input to its end; the login keyring is
    // created with it when it does not exist yet.
    keyring_ = std::make_unique<Process>(
        "/usr/bin/setpriv",
        std::vector<std::string>{"--pdeathsig", "KILL", "--", "/usr/bin/gnome-keyring-daemon", "--foreground",
                                 "--unlock", "--components=secrets"},
        env());
    keyring_->write(test_password);
    // Marks the end of the password; with the pipe left open the daemon would go on reading.
    keyring_->close_stdin();
    ready_ = wait_for_name("org.freedesktop.secrets");
}

KeyringSession::~KeyringSession() {
    // The keyring ends first, while its bus still runs.
    stop_keyring();
    if (bus_) {
        bus_->kill(SIGTERM);
        bus_->wait();
    }
    if (saved_address_)
        setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_->c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

std::map<std::string, std::optional<std::string>> KeyringSession::env() const {
    std::map<std::string, std::optional<std::string>> out;
    for (const auto& [k, v] : home_.env()) out[k] = v;
    // Set after the copy, so this address wins over one from the home's environment.
    out["DBUS_SESSION_BUS_ADDRESS"] = address_;
    out["DISPLAY"] = std::nullopt;
    out["WAYLAND_DISPLAY"] = std::nullopt;
    return out;
}

bool KeyringSession::wait_for_name(const std::string& name) {
    // gdbus exits with 0 once the name has an owner and with another code after 30 s, so this
    // blocks for about that long at worst.
    Process wait("/usr/bin/gdbus", {"wait", "--session", "--timeout", "30", name}, env());
    return wait.wait() == 0;
}

void KeyringSession::hold_keyring() {
    if (keyring_) keyring_->kill(SIGSTOP);
}

void KeyringSession::release_keyring() {
    if (keyring_) keyring_->kill(SIGCONT);
}

void KeyringSession::stop_keyring() {
    if (!keyring_) return;
    // A process halted by SIGSTOP does not act on SIGTERM until it is continued, so after
    // hold_keyring() the wait below would hang without this.
    release_keyring();
    keyring_->kill(SIGTERM);
    keyring_->wait();
    // With the pointer empty a second stop, such as the destructor's, returns at once, and hold
    // and release do nothing.
    keyring_.reset();
}

bool KeyringSession::lock_login() {
    Process call("/usr/bin/gdbus",
                 {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                  "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                  "[objectpath '/org/freedesktop/secrets/collection/login']"},
                 env());
    call.read_lines();
    return call.wait() == 0;
}

bool KeyringSession::tool_store(const std::map<std::string, std::string>& attributes, const std::string& secret) {
    std::vector<std::string> args{"store", "--label=tolmare-test"};
    for (auto& a : attribute_args(attributes)) args.push_back(std::move(a));
    Process tool("/usr/bin/secret-tool", args, env());
    tool.write(secret);
    tool.close_stdin();
    return tool.wait() == 0;
}

std::optional<std::string> KeyringSession::tool_lookup(const std::map<std::string, std::string>& attributes) {
    std::vector<std::string> args{"lookup"};
    for (auto& a : attribute_args(attributes)) args.push_back(std::move(a));
    Process tool("/usr/bin/secret-tool", args, env());
    tool.close_stdin();
    std::string out;
    // A flag and not a test for empty output, so an empty first line keeps its line break: "" and
    // "b" give "\nb".
    bool first = true;
    for (const auto& line : tool.read_lines()) {
        if (!first) out += "\n";
        out += line;
        first = false;
    }
    // The exit code decides, so an empty secret that was found gives an empty string and not none.
    if (tool.wait() != 0) return std::nullopt;
    return out;
}

}  // namespace tolmare::test
