#pragma once
// The main thread's event loop: it runs what other threads hand to it, the session bus's and
// the system bus's callbacks, and the termination signals. The client runs it inside the window
// shell (shell/shell.h); a process without a window runs it here.

#include <functional>

namespace tolmare::platform {

// Runs `fn` on the main thread's event loop, soon; callable from any thread. It never waits
// for the loop: the main thread itself may be busy finishing a recording at the final exit.
void post_to_main(std::function<void()> fn);

// For a process without a window: runs the loop on the calling thread until `quit_main_loop`,
// and answers the code given there. SIGTERM, SIGINT and SIGHUP call `exit_requested` on it;
// the calling thread takes them from now on (block_termination_signals held them until then).
int run_main_loop(std::function<void()> exit_requested);
// Ends `run_main_loop` with `code`; main thread only.
void quit_main_loop(int code);

}  // namespace tolmare::platform
