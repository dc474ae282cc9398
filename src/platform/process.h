#pragma once
// Leaving the process. Other threads may still run at that moment, so static destructors
// must not: the log is flushed and the process ends with _exit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/error.h"

namespace tolmare::platform {

[[noreturn]] void exit_process(int code);

// Starts `program` with `args` so that it outlives us: in a session of its own, with standard
// input and output on /dev/null, no other descriptor of ours (a lock or a listening socket it
// kept would outlast our end), and the signals back at their defaults and unblocked. The error
// says why it could not be started (the program itself not executable, for one).
Result<pid_t> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Runs this program anew in place of the process, with the arguments it was started with.
// Returns only when that failed.
Error restart_process();

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and the threads it starts later, so
// that wait_for_termination_signal can take them.
void block_termination_signals();
// Waits until one of those signals arrives; answers its number.
int wait_for_termination_signal();
// Lets the calling thread take those signals again (once a handler for them is in place).
void unblock_termination_signals();

// Keeps the process's memory (the device token, the gateway's path token, a pairing code) out
// of core files: no core dump of this process or of the programs it starts (RLIMIT_CORE 0), and
// the process is not dumpable, which also keeps other processes of the user from attaching to
// it. Called first thing at start; the error names the step that failed, and the other still holds.
Status keep_memory_private();

// Hands the heap's free pages back to the system. Start-up leaves much freed memory behind
// that the allocator would otherwise keep for the rest of the process's life.
void release_free_memory();

// Milliseconds since this process was started by the system; nullopt when it cannot be read.
std::optional<std::int64_t> ms_since_process_start();

}  // namespace tolmare::platform
