#pragma once
// Leaving the process. Other threads may still run at that moment, so static destructors
// must not: the log is flushed and the process ends with _exit.

#include <cstdint>
#include <optional>

namespace tolmare::platform {

[[noreturn]] void exit_process(int code);

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and the threads it starts later, so
// that wait_for_termination_signal can take them.
void block_termination_signals();
// Waits until one of those signals arrives; answers its number.
int wait_for_termination_signal();
// Lets the calling thread take those signals again (once a handler for them is in place).
void unblock_termination_signals();

// Hands the heap's free pages back to the system. Start-up leaves much freed memory behind
// that the allocator would otherwise keep for the rest of the process's life.
void release_free_memory();

// Milliseconds since this process was started by the system; nullopt when it cannot be read.
std::optional<std::int64_t> ms_since_process_start();

}  // namespace tolmare::platform
