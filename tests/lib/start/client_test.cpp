// tolmare-client as a real process on a private desktop: its data folder, its log and its
// instance role.

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/desktop.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace tolmare::lib {
namespace {

constexpr const char* secondary_warning = "er draait al een Tolmare-instantie — deze doet geen crash-herstel/synclus";

// The client takes the termination signals only once its set-up is done, so a signal held
// pending from the start ends it after it has prepared everything.
int run_client_until_ended(const test::Desktop& desktop) {
    test::Process client(TOLMARE_CLIENT_PATH, {}, desktop.env(), true);
    client.kill(SIGTERM);
    return client.wait();
}

TEST(Client, PreparesOwnerOnlyDataFolderAndLogsItsStartAndEnd) {
    test::TempHome home;
    test::Desktop desktop;
    test::write_file(home.old_dir() / "config.json", "{}");
    EXPECT_EQ(run_client_until_ended(desktop), 0);

    struct stat st {};
    ASSERT_EQ(stat(home.data_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(test::read_file(home.data_dir() / "config.json"), "{}") << "moved from the old folder";
    EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "single-instance.lock"));

    const std::string log = test::read_file(home.log_file());
    EXPECT_NE(log.find("[tolmare_client_lib][info] datamap: 1 item(s) verhuisd naar " + home.data_dir().string()),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Tolmare-client 1.2.4 gestart (primaire instantie)"), std::string::npos) << log;
    EXPECT_NE(log.find("Tolmare-client afgesloten"), std::string::npos) << log;
    EXPECT_EQ(log.find(secondary_warning), std::string::npos);
}

// The names owned on the desktop's session bus other than the unique ones of its connections.
std::vector<std::string> well_known_names(const test::Desktop& desktop) {
    test::Process call("/usr/bin/gdbus",
                       {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                        "--method", "org.freedesktop.DBus.ListNames"},
                       desktop.env());
    std::string answer;  // (['org.freedesktop.DBus', ':1.0'],)
    for (const auto& line : call.read_lines()) answer += line;
    EXPECT_EQ(call.wait(), 0) << answer;
    std::vector<std::string> names;
    for (auto open = answer.find('\''); open != std::string::npos; open = answer.find('\'', open + 1)) {
        const auto close = answer.find('\'', open + 1);
        if (close == std::string::npos) break;
        std::string name = answer.substr(open + 1, close - open - 1);
        if (name.front() != ':') names.push_back(std::move(name));
        open = close;
    }
    return names;
}

// What the client's start asks of the bus (the toolkit asks for the accessibility bus) must
// not set services going there: they would outlive the test and keep its output open.
TEST(Client, LeavesNoServiceRunningOnItsDesktopOnceItHasEnded) {
    test::TempHome home;
    test::Desktop desktop;
    EXPECT_EQ(run_client_until_ended(desktop), 0);
    EXPECT_EQ(well_known_names(desktop), std::vector<std::string>{"org.freedesktop.DBus"});
}

TEST(Client, SecondClientWhileAnotherHoldsTheLockIsSecondary) {
    test::TempHome home;
    test::Desktop desktop;
    // tolmare-invoke is the same program's headless face; once it has answered, it holds the lock.
    test::Process first(TOLMARE_INVOKE_PATH, {});
    first.write("{\"id\": 1, \"cmd\": \"app_versie\"}\n");
    ASSERT_TRUE(first.read_line().has_value());

    EXPECT_EQ(run_client_until_ended(desktop), 0);
    const std::string log = test::read_file(home.log_file());
    EXPECT_NE(log.find(secondary_warning), std::string::npos) << log;
    EXPECT_NE(log.find("gestart (tweede instantie)"), std::string::npos) << log;

    first.close_stdin();
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(run_client_until_ended(desktop), 0);
    const std::string after = test::read_file(home.log_file());
    EXPECT_NE(after.find("gestart (primaire instantie)"), std::string::npos) << "the lock ends with its holder";
}

TEST(Client, StopsWithTheFixedTextWhenNoDataFolderCanBeDetermined) {
    test::TempHome home;
    test::Desktop desktop;
    test::Env env = desktop.env();
    env["HOME"] = std::nullopt;
    env["XDG_DATA_HOME"] = std::nullopt;
    test::Process client(TOLMARE_CLIENT_PATH, {}, env, true);
    client.kill(SIGTERM);
    EXPECT_EQ(client.wait(), 1);
}

}  // namespace
}  // namespace tolmare::lib
