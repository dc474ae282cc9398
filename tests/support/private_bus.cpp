#include "support/private_bus.h"

#include <string>
#include <vector>

#include "support/temp_home.h"

namespace tolmare::test {

namespace {

// No <servicedir>: a name nobody owns stays unowned.
constexpr const char* bus_config = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

std::unique_ptr<Process> start_private_bus(const std::filesystem::path& dir) {
    const auto config = dir / "session-bus.conf";
    write_file(config, bus_config);
    return std::make_unique<Process>("/usr/bin/setpriv",
                                     std::vector<std::string>{"--pdeathsig", "KILL", "--", "/usr/bin/dbus-daemon",
                                                              "--config-file=" + config.string(), "--nofork",
                                                              "--print-address=1"});
}

}  // namespace tolmare::test
