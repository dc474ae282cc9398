#pragma once
// The set-up steps that need no display, shared by the desktop client and tolmare-invoke.

#include "common/error.h"

namespace tolmare::lib {

class App;

// Sends the log to <data folder>/logs from now on; without a data folder nothing is written.
void open_log();

// Data folder (location, migration, creation), access rights, single-instance lock, then the
// application state registered with `app`. Only an undeterminable data folder is an error.
Status setup_core(App& app);

}  // namespace tolmare::lib
