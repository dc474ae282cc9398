#pragma once
// A session bus of a test's own. It starts none of the machine's services on demand: what the
// test's programs ask for (the accessibility bus, a keyring, the settings daemon) would
// otherwise be started by the bus, outlive the test and keep its output open, so that CTest
// waits for it until its time-out.

#include <filesystem>
#include <memory>

#include "support/process.h"

namespace tolmare::test {

// Starts dbus-daemon with its configuration written in `dir`; it ends with the test process,
// also when that dies halfway. Its first line of output is the bus's address.
std::unique_ptr<Process> start_private_bus(const std::filesystem::path& dir);

}  // namespace tolmare::test
