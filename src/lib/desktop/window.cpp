/*
 * Brings the main window forward through the shell when there is one, and passes a toggle request
 * on to the page as an event.
 */
#include "lib/desktop/window.h"

#include "lib/app/app.h"
#include "platform/shell/shell.h"

namespace tolmare::lib {

void show_main_window(App& app) {
    if (app.shell()) app.shell()->show_main_window();
}

void toggle_recording_request(App& app) {
    show_main_window(app);
    app.emit("tolmare://toggle-recording");
}

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) { show_main_window(app); }

}  // namespace tolmare::lib
