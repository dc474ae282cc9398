#pragma once
// Program entry and start-up: the environment rewrite (no_proxy.h), the services, the
// application context on a thread of its own, the main window and then the set-up, and the
// event loop that owns the main thread for the rest of the process's life.

namespace tolmare::lib {

// Never returns; the process ends from inside the event loop or by a fatal stop.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tolmare::lib
