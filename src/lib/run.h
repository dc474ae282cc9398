#pragma once
// Program entry and start-up: the environment rewrite (no_proxy.h), the services, the
// application context on a thread of its own, the main window and then the set-up, and the
// event loop that owns the main thread for the rest of the process's life.

#include <string>
#include <vector>

namespace tolmare::lib {

class App;

// Unminimizes, shows and focuses the main window, when there is one.
void show_main_window(App& app);
// Shows the main window, then asks the page to toggle the recording.
void toggle_recording_request(App& app);
// A later launch handed its arguments over; they change nothing.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// Never returns; the process ends from inside the event loop or by a fatal stop.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tolmare::lib
