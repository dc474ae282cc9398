#pragma once
// The desktop's services as python3-dbusmock plays them, for tests of a real client or
// tolmare-invoke: logind on a private system bus of its own, and a notification service on a
// given session bus that logs every call. Both are stopped when they end.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace tolmare::test {

class MockLogind {
public:
    MockLogind();
    ~MockLogind();
    MockLogind(const MockLogind&) = delete;
    MockLogind& operator=(const MockLogind&) = delete;

    bool ready() const { return ready_; }
    // DBUS_SYSTEM_BUS_ADDRESS of its bus.
    const std::map<std::string, std::optional<std::string>>& env() const { return env_; }

    // The inhibitors logind holds, as gdbus prints them.
    std::string inhibitors() const;
    void prepare_for_shutdown(bool starting) const;

private:
    std::string gdbus(const std::vector<std::string>& method) const;

    Process bus_;
    std::string address_;
    std::map<std::string, std::optional<std::string>> env_;
    Process logind_;
    bool ready_ = false;
};

class Notifications {
public:
    Notifications(const std::map<std::string, std::optional<std::string>>& env, std::filesystem::path log);
    ~Notifications();
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    bool ready() const { return ready_; }
    // How often `body` was shown so far.
    std::size_t count(const std::string& body) const;

private:
    std::filesystem::path log_;
    Process mock_;
    bool ready_ = false;
};

}  // namespace tolmare::test
