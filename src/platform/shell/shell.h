#pragma once
// The desktop webview shell: one main window holding the web view that shows our own page,
// served from a custom scheme, with the page bridge (commands from the page, native events to
// it). Only this layer touches GTK and WebKitGTK; everything here speaks neutral terms.
//
// Threads: the shell lives on the main thread. `post_to_main` and `Shell::emit` may be called
// from any thread; everything else only from the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "platform/main_loop.h"

namespace tolmare::platform {

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers one command call of the page: its JSON value (members in the command's order), or
// the error whose chain the page sees.
using CallReply = std::function<void(Result<nlohmann::ordered_json>)>;

struct WindowOptions {
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // Square RGBA image, `icon_size` pixels wide; empty for none.
    std::vector<std::uint8_t> icon_rgba;
    int icon_size = 0;
};

struct ShellOptions {
    // The page's origin is scheme://host; the window opens scheme://host + start_path.
    std::string scheme;
    std::string host;
    std::string start_path;
    std::string app_name;
    std::string app_version;
    // Where the web view keeps local storage and its caches; none keeps nothing on disk.
    std::optional<std::filesystem::path> website_data_dir;
    // Lets a WebDriver session that started this process control the main window's view.
    bool automation = false;
    WindowOptions window;

    // Answers one request of the page for a path under its origin.
    std::function<PageResponse(std::string_view path)> serve;
    // One command call of our page; false when the name is unknown (the shell then refuses it
    // with `unknown_call_text`). The reply may be called later, from any thread.
    std::function<bool(std::string name, nlohmann::json args, CallReply reply)> call;
    std::function<std::string(std::string_view name)> unknown_call_text;
    // The user asks to close the main window; true keeps it open.
    std::function<bool()> close_requested;
    // SIGTERM, SIGINT or SIGHUP arrived.
    std::function<void()> exit_requested;
    // The connection to the display broke (the session ends under us). Called once, on the
    // thread that noticed, while nothing else of the window works any more; the process ends
    // with code 1 when it returns.
    std::function<void()> display_lost;
};

class Shell {
public:
    // Initialises the toolkit; fails when there is no display to show a window on.
    static Result<std::unique_ptr<Shell>> start(int& argc, char**& argv);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Creates the main window with its web view and starts loading the page.
    Status open_main_window(ShellOptions options);
    bool has_main_window() const;
    // Unminimizes, shows and focuses the main window; nothing when there is none.
    void show_main_window();
    // Takes the main window off the screen (a show brings it back).
    void hide_main_window();
    // Asks the window manager to minimize the main window; without one nothing happens.
    void minimize_main_window();
    // The main window's own icon (square RGBA, `size` pixels wide); a malformed image is ignored.
    void set_window_icon(const std::vector<std::uint8_t>& rgba, int size);

    // Delivers a native event with its payload to our page. While the page has no bridge yet
    // (it is loading or reloading), events are kept, the newest 32 per name, and sent in order
    // once the bridge is in place.
    void emit(std::string name, nlohmann::json payload);

    // Runs the event loop until `quit`; answers the exit code given there.
    int run();
    void quit(int code);

    struct Impl;

private:
    Shell();
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolmare::platform
