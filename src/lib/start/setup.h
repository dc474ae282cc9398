#pragma once
// The set-up sequence, run once when the main window exists (in tolmare-invoke, before the
// first request). The steps that need the desktop do nothing without a shell.

#include "common/error.h"

namespace tolmare::lib {

class App;

// Sends the log to <data folder>/logs from now on; without a data folder nothing is written.
void open_log();

// Data folder (location, migration, creation), access rights and single-instance lock; crash
// recovery in the primary instance; the application state registered with `app`; then the
// gateway task, the sync thread, the session-end guard, the update thread, the tray and the
// global shortcut. An undeterminable data folder and a tray that cannot be built are errors.
Status setup_app(App& app);

}  // namespace tolmare::lib
