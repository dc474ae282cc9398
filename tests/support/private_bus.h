#pragma once
// A session bus of a test's own. It starts none of the machine's services on demand: what the
// test's programs ask for (the accessibility bus, a keyring, the settings daemon) would
// otherwise be started by the bus, outlive the test and keep its output open, so that CTest
// waits for it until its time-out.

#include <memory>

#include "support/process.h"

namespace tolmare::test {

// Starts dbus-daemon with the tests' bus configuration (support/session-bus.conf, which the
// interface tests read too); it ends with the test process, also when that dies halfway. Its
// first line of output is the bus's address.
std::unique_ptr<Process> start_private_bus();

}  // namespace tolmare::test
