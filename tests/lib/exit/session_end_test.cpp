// The session-end guard of a real tolmare-invoke against a mock logind on a private system bus:
// the delay lock it holds from set-up, let go when a shutdown is announced at rest and taken
// again when the shutdown is called off.

#include <gtest/gtest.h>

#include "support/bus_mocks.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace tolmare::lib {
namespace {

TEST(SessionEnd, DelayLockIsHeldFromSetUpAndLetGoForAShutdownAtRest) {
    test::TempHome home;
    test::MockLogind logind;
    ASSERT_TRUE(logind.ready());
    test::Process invoke(TOLMARE_INVOKE_PATH, {}, logind.env());
    invoke.write("{\"id\": 1, \"cmd\": \"app_versie\"}\n");
    ASSERT_TRUE(invoke.read_line().has_value());

    const std::string delay = "('shutdown', 'Tolmare', 'Tolmare rondt eerst een lopende opname af.', 'delay'";
    const auto holds_delay = [&] { return logind.inhibitors().find(delay) != std::string::npos; };
    ASSERT_TRUE(test::eventually(holds_delay)) << logind.inhibitors();
    EXPECT_EQ(logind.inhibitors().find("'block'"), std::string::npos) << "nothing records, nothing is blocked";

    // Nothing to finish: the shutdown may go on at once.
    logind.prepare_for_shutdown(true);
    EXPECT_TRUE(test::eventually([&] { return !holds_delay(); })) << logind.inhibitors();
    // Called off: the next shutdown finds the lock again.
    logind.prepare_for_shutdown(false);
    EXPECT_TRUE(test::eventually(holds_delay)) << logind.inhibitors();

    invoke.close_stdin();
    EXPECT_EQ(invoke.wait(), 0);
}

}  // namespace
}  // namespace tolmare::lib
