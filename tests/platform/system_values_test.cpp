/*
 * Checks that the machine identity comes from the first listed file with something other than
 * white space in it, and that no consent place yields a stored microphone value here.
 */
#include <gtest/gtest.h>

#include "platform/system_values.h"
#include "support/temp_home.h"

namespace tolmare::platform {
namespace {

TEST(ReadMachineId, TakesTheFirstFileThatHoldsAnIdentity) {
    test::TempHome home;
    const auto first = home.home() / "etc-machine-id";
    const auto second = home.home() / "dbus-machine-id";
    struct Case {
        std::string name;
        std::optional<std::string> first, second, expected;
    };
    const std::vector<Case> cases = {
        {"first", "aaaa\n", "bbbb\n", "aaaa\n"},
        {"first missing", std::nullopt, "bbbb\n", "bbbb\n"},
        {"first empty", "", "bbbb\n", "bbbb\n"},
        {"first only white space", " \n", "bbbb\n", "bbbb\n"},
        {"both missing", std::nullopt, std::nullopt, std::nullopt},
        {"unusable content is kept for the caller to judge", "uninitialized\n", "bbbb\n", "uninitialized\n"},
    };
    for (const auto& c : cases) {
        // The cases share these two paths, so both files go first. Otherwise "first missing" would
        // still find the "aaaa" written by the case before it. Removing a path that does not exist
        // is not an error for std::filesystem::remove.
        std::filesystem::remove(first);
        std::filesystem::remove(second);
        if (c.first) test::write_file(first, *c.first);
        if (c.second) test::write_file(second, *c.second);
        EXPECT_EQ(read_machine_id({first, second}), c.expected) << c.name;
    }
}

TEST(MicrophoneConsent, IsNeverStoredOnThisSystem) {
    for (auto place : {ConsentPlace::machine, ConsentPlace::user, ConsentPlace::user_desktop_programs})
        EXPECT_EQ(microphone_consent_value(place), std::nullopt);
}

}  // namespace
}  // namespace tolmare::platform
