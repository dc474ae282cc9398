#pragma once
// Program entry and start-up: the environment rewrite, the services, the application context
// on a thread of its own, the main window and then the set-up, and the event loop that owns
// the main thread for the rest of the process's life.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolmare::lib {

class App;

// The next entry of a proxy-exclusion text: pieces between "," trimmed of Unicode white
// space, empty ones skipped. `rest` moves past what was read; nullopt at the end.
std::optional<std::string> split_no_proxy_list(std::string_view& rest);

// The rewritten exclusion list, from the values of NO_PROXY and no_proxy (nullopt when a
// variable is absent or not valid UTF-8): the first usable one's entries, then "127.0.0.1",
// "localhost" and "::1" unless already there (ignoring ASCII case), joined with ",".
std::string no_proxy_list(const std::optional<std::string>& upper, const std::optional<std::string>& lower);

// Sets NO_PROXY and then no_proxy to the rewritten list. Before any thread exists.
void rewrite_no_proxy_environment();

// Unminimizes, shows and focuses the main window, when there is one.
void show_main_window(App& app);
// Shows the main window, then asks the page to toggle the recording.
void toggle_recording_request(App& app);
// A later launch handed its arguments over; they change nothing.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// Never returns; the process ends from inside the event loop or by a fatal stop.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tolmare::lib
