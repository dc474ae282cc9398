/*
 * Launches dbus-daemon through setpriv, whose parent-death signal stays in force across the exec;
 * --nofork keeps the daemon in the very process that the returned Process holds.
 */
#include "support/private_bus.h"

#include <string>
#include <vector>

namespace tolmare::test {

std::unique_ptr<Process> start_private_bus() {
    return std::make_unique<Process>("/usr/bin/setpriv",
                                     std::vector<std::string>{"--pdeathsig", "KILL", "--", "/usr/bin/dbus-daemon",
                                                              std::string("--config-file=") + TOLMARE_SESSION_BUS_CONFIG,
                                                              "--nofork", "--print-address=1"});
}

}  // namespace tolmare::test
