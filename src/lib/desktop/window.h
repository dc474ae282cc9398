#pragma once
// The main window as the rest of the shell asks for it: brought forward, asked to toggle the
// recording, or brought forward by a later launch. Without a window (tolmare-invoke) nothing
// shows, and the page still hears the toggle.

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

}  // namespace tolmare::lib
