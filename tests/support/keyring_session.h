#pragma once
// A private session bus with a real gnome-keyring-daemon on it, for tests that use the user's
// secret store. The login keyring is created in the TempHome's data folder and unlocked with a
// test password, so nothing of the real user's keyring is touched and no prompt is needed.
// While it lives, DBUS_SESSION_BUS_ADDRESS of the process points at the private bus.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/process.h"
#include "support/temp_home.h"

namespace tolmare::test {

class KeyringSession {
public:
    explicit KeyringSession(const TempHome& home);
    // The keyring on a bus that already runs (a private desktop's), which stays when it ends.
    KeyringSession(const TempHome& home, const std::string& bus_address);
    ~KeyringSession();
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    // Whether the bus and the keyring came up.
    bool ready() const { return ready_; }
    const std::string& bus_address() const { return address_; }

    // Ends the keyring daemon; the bus stays (nothing starts it again on demand).
    void stop_keyring();
    // Stops the keyring daemon where it is, so that every call to it waits, and lets it go on.
    void hold_keyring();
    void release_keyring();
    // Locks the login collection through the Secret Service.
    bool lock_login();

    // secret-tool on the private bus: attributes as "name value" pairs.
    bool tool_store(const std::map<std::string, std::string>& attributes, const std::string& secret);
    std::optional<std::string> tool_lookup(const std::map<std::string, std::string>& attributes);

private:
    void start_keyring();
    std::map<std::string, std::optional<std::string>> env() const;
    bool wait_for_name(const std::string& name);

    const TempHome& home_;
    std::unique_ptr<Process> bus_;
    std::unique_ptr<Process> keyring_;
    std::string address_;
    std::optional<std::string> saved_address_;
    bool ready_ = false;
};

}  // namespace tolmare::test
