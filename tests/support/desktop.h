#pragma once
// A private desktop for window tests: an Xvfb display, a session bus and a window manager,
// each started for the test and stopped at its end; and a WebDriver client that drives the
// real client's window through WebKitWebDriver on that display.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tolmare::test {

using Env = std::map<std::string, std::optional<std::string>>;

class Desktop {
public:
    // With `window_manager` an Openbox manages the windows (needed to minimize one). `screen`
    // is the display's size, "WIDTHxHEIGHT".
    explicit Desktop(bool window_manager = false, const std::string& screen = "1600x1000");
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // DISPLAY and DBUS_SESSION_BUS_ADDRESS of this desktop.
    const Env& env() const { return env_; }
    // Ends the X server at once, as the end of a session does; its clients lose the display.
    void kill_display();

private:
    TempDir dir_{"tolmare-desktop"};
    std::unique_ptr<Process> xvfb_;
    std::unique_ptr<Process> bus_;
    std::unique_ptr<Process> wm_;
    Env env_;
};

struct DriverAnswer {
    int status = 0;
    nlohmann::json value;  // the reply's "value"
};

class WebDriver {
public:
    // Starts WebKitWebDriver on the desktop; the client it launches inherits this environment,
    // with `extra` on top (a sound server, say).
    explicit WebDriver(const Desktop& desktop, const Env& extra = {});
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Launches `binary` with `args` and opens a session on its window; throws when none came.
    // The client's inspector can lose its port to another process on a busy machine, and the
    // session then never comes or its page never answers: once, the driver and its client go
    // and a new driver tries again.
    void start_session(const std::string& binary, const std::vector<std::string>& args);
    // A session whose page becomes ready: `ready` answers true within wait_until's deadline;
    // the same one try more.
    bool start_ready_session(const std::string& binary, const std::vector<std::string>& args,
                             const std::string& ready);
    // Runs an asynchronous script: its last argument is the callback that ends it.
    DriverAnswer execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    DriverAnswer command(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nlohmann::json::object());
    // Writes the window's picture as PNG to TOLMARE_BUILD_DIR/ui-screens/<name>.png, for a
    // developer to look at; false when the driver gave none.
    bool screenshot(const std::string& name);
    // Polls `script` (a synchronous script returning a boolean) until it answers true.
    bool wait_until(const std::string& script, std::chrono::seconds deadline = std::chrono::seconds(60));
    void end_session();
    // The process of the client the session launched; -1 while there is none.
    pid_t client_pid() const;

private:
    bool start_retried(const std::string& binary, const std::vector<std::string>& args, const std::string& ready);
    void launch();
    void stop_driver();

    Env env_;
    std::unique_ptr<Process> driver_;
    int port_ = 0;
    std::string session_;
};

}  // namespace tolmare::test
