#pragma once
// What this user's running processes hold on to, as the system shows it in /proc: for a start
// that clears what an earlier process left behind, without taking anything a running one
// still uses.

#include <filesystem>
#include <vector>

#include "common/error.h"

namespace tolmare::platform {

// Every absolute path that a running process of this user uses: its program, working and root
// folder, its open files, its mapped files and its absolute command-line arguments (a script's
// own path among them). A process that ends while it is read is passed over. Errors:
// "lopende processen lezen: /proc: …" when the process list cannot be read at all.
Result<std::vector<std::filesystem::path>> paths_used_by_own_processes();

}  // namespace tolmare::platform
