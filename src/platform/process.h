#pragma once
// Leaving the process. Other threads may still run at that moment, so static destructors
// must not: the log is flushed and the process ends with _exit.

namespace tolmare::platform {

[[noreturn]] void exit_process(int code);

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and the threads it starts later, so
// that wait_for_termination_signal can take them.
void block_termination_signals();
// Waits until one of those signals arrives; answers its number.
int wait_for_termination_signal();

}  // namespace tolmare::platform
