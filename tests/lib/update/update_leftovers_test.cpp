// The installer folders an update leaves in the temporary folder: which are stale on their
// values, the real folder after a kill between writing the installer and starting it, and a
// start of tolmare-invoke that clears its own stale ones and keeps what a running process uses.

#include "lib/update/leftovers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tolmare/version.h>

#include "lib/app/app_context.h"
#include "platform/updater/updater.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace tolmare::lib {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Set for the child process of the kill test: the temporary folder its install writes into.
constexpr const char* kill_child_variable = "TOLMARE_UPDATE_KILL_CHILD_TEMP";

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// An installer folder as an install leaves it, the installer `content`.
fs::path installer_folder(const fs::path& temp, const std::string& suffix, const std::string& content = "#!/bin/sh\n") {
    const fs::path folder = temp / (std::string(installer_folder_prefix) + suffix);
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    test::write_file(folder / installer_file_name, content);
    fs::permissions(folder / installer_file_name, fs::perms::owner_all);
    return folder;
}

TEST(StaleInstallerFolder, OnlyOurOwnInstallerFolderUnchangedForAWhileIsStale) {
    const Clock::time_point now = Clock::now();
    TempEntry ours;
    ours.name = "tolmare-update-aB3xY9";
    ours.is_folder = true;
    ours.ours = true;
    ours.mode = 0700;
    ours.contents = {{"tolmare-installer", true}};
    ours.changed = now - 10min;
    struct Case {
        std::string name;
        std::function<void(TempEntry&)> change;
        bool stale;
    };
    const std::vector<Case> cases = {
        {"as an install leaves it, ten minutes on", [](TempEntry&) {}, true},
        {"emptied", [](TempEntry& e) { e.contents.clear(); }, true},
        {"changed nine minutes ago", [&](TempEntry& e) { e.changed = now - 9min; }, false},
        {"changed in the future", [&](TempEntry& e) { e.changed = now + 1h; }, false},
        {"another name", [](TempEntry& e) { e.name = "tolmare-updates-aB3xY9"; }, false},
        {"five characters after the prefix", [](TempEntry& e) { e.name = "tolmare-update-aB3xY"; }, false},
        {"seven characters after the prefix", [](TempEntry& e) { e.name = "tolmare-update-aB3xY99"; }, false},
        {"a dot after the prefix", [](TempEntry& e) { e.name = "tolmare-update-aB3.Y9"; }, false},
        {"a link", [](TempEntry& e) { e.is_folder = false; }, false},
        {"another user's", [](TempEntry& e) { e.ours = false; }, false},
        {"open to others", [](TempEntry& e) { e.mode = 0755; }, false},
        {"something beside the installer",
         [](TempEntry& e) { e.contents.emplace_back("uitgepakt", true); }, false},
        {"another file alone", [](TempEntry& e) { e.contents = {{"iets", true}}; }, false},
        {"the installer no plain file", [](TempEntry& e) { e.contents = {{"tolmare-installer", false}}; }, false},
    };
    for (const auto& c : cases) {
        TempEntry e = ours;
        c.change(e);
        EXPECT_EQ(is_stale_installer_folder(e, now), c.stale) << c.name;
    }
}

TEST(StaleInstallerFolder, IsInUseWhenAnyUsedPathLiesInIt) {
    const fs::path folder = "/tmp/tolmare-update-aB3xY9";
    const std::vector<std::pair<std::vector<fs::path>, bool>> cases = {
        {{}, false},
        {{"/tmp/tolmare-update-aB3xY9"}, true},
        {{"/usr/bin/sh", "/tmp/tolmare-update-aB3xY9/tolmare-installer"}, true},
        {{"/tmp/tolmare-update-aB3xY99/tolmare-installer"}, false},
        {{"/tmp"}, false},
    };
    for (const auto& [used, in_use] : cases) EXPECT_EQ(is_in_use(folder, used), in_use) << testing::PrintToString(used);
}

// Over real folders: what is stale goes; what is fresh, not quite ours, or used by a running
// process (the installer program itself, a script run by its shell, a working folder) stays.
TEST(StaleInstallerFolders, OnlyStaleOnesThatNoRunningProcessUsesAreRemoved) {
    test::TempDir temp("tolmare-temp");
    const fs::path stale = installer_folder(temp.path(), "Stale1");
    const fs::path emptied = temp / "tolmare-update-Empty1";
    fs::create_directory(emptied);
    fs::permissions(emptied, fs::perms::owner_all);
    const fs::path extra = installer_folder(temp.path(), "Extra1");
    test::write_file(extra / "uitgepakt", "x");
    const fs::path open_to_all = installer_folder(temp.path(), "Open01");
    fs::permissions(open_to_all, fs::perms::all);
    const fs::path elsewhere = installer_folder(temp.path(), "Linked");
    fs::rename(elsewhere, temp / "doel");
    fs::create_directory_symlink(temp / "doel", elsewhere);
    const fs::path program = installer_folder(temp.path(), "Prog01", test::read_file("/usr/bin/sleep"));
    const fs::path script = installer_folder(temp.path(), "Shell1", "#!/bin/sh\nread regel\n");
    const fs::path worked_in = installer_folder(temp.path(), "Cwd001");

    test::Process running_program(program / installer_file_name, {"600"});
    test::Process running_script("/bin/sh", {(script / installer_file_name).string()});
    test::Process working("/bin/sh", {"-c", "cd '" + worked_in.string() + "' && exec sleep 600"});
    // The shell is in the folder once its command line shows the sleep.
    ASSERT_TRUE(test::eventually([&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(working.pid()) + "/cwd", ec) == fs::canonical(worked_in);
    }));
    ASSERT_TRUE(test::eventually([&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(running_program.pid()) + "/exe", ec) ==
               fs::canonical(program / installer_file_name);
    }));
    const std::set<std::string> all = names_in(temp.path());

    // Just written: nothing is stale yet.
    auto removed = remove_stale_installer_folders(temp.path(), Clock::now());
    ASSERT_TRUE(removed) << removed.error().full();
    EXPECT_TRUE(removed->empty());
    EXPECT_EQ(names_in(temp.path()), all);

    removed = remove_stale_installer_folders(temp.path(), Clock::now() + 11min);
    ASSERT_TRUE(removed) << removed.error().full();
    EXPECT_EQ(*removed, (std::vector<fs::path>{fs::canonical(temp.path()) / "tolmare-update-Empty1",
                                               fs::canonical(temp.path()) / "tolmare-update-Stale1"}));
    std::set<std::string> kept = all;
    kept.erase("tolmare-update-Empty1");
    kept.erase("tolmare-update-Stale1");
    EXPECT_EQ(names_in(temp.path()), kept);
    EXPECT_EQ(names_in(temp / "doel"), std::set<std::string>{"tolmare-installer"});

    // Once their processes have ended, the folders they used go too.
    for (auto* p : {&running_program, &running_script, &working}) {
        p->kill(SIGKILL);
        p->wait();
    }
    removed = remove_stale_installer_folders(temp.path(), Clock::now() + 11min);
    ASSERT_TRUE(removed) << removed.error().full();
    EXPECT_EQ(removed->size(), 3u);
    EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"doel", "tolmare-update-Extra1", "tolmare-update-Linked",
                                                            "tolmare-update-Open01"}));
}

// An install is killed between writing its installer and starting it (in its before-exit
// hook): the folder stays with the installer's full size. A later start removes it once it has
// stood for a while; the start's own data folder plays no part.
TEST(StaleInstallerFolders, WhatAKillBeforeTheInstallerStartedLeftGoesAtALaterStart) {
    test::TempHome home;
    test::TempDir temp("tolmare-temp");
    test::Process child("/proc/self/exe", {"--gtest_filter=UpdateKillChild.InstallsUntilKilled"},
                        {{kill_child_variable, temp.path().string()}, {"TMPDIR", temp.path().string()}});
    std::optional<std::string> line;
    while ((line = child.read_line()) && *line != "geschreven" && !line->starts_with("mislukt")) {
    }
    ASSERT_EQ(line, "geschreven");
    child.kill(SIGKILL);
    EXPECT_EQ(child.wait(), 128 + SIGKILL);
    const std::set<std::string> left = names_in(temp.path());
    ASSERT_EQ(left.size(), 1u);
    const fs::path folder = temp / *left.begin();
    EXPECT_TRUE(folder.filename().string().starts_with("tolmare-update-")) << folder;
    EXPECT_EQ(fs::file_size(folder / installer_file_name), 3u << 20);

    // A start right after the kill keeps it; one after it has stood for a while removes it.
    const std::map<std::string, std::optional<std::string>> env = {{"TMPDIR", temp.path().string()}};
    EXPECT_EQ(test::run_invoke({{{"id", 1}, {"cmd", "app_versie"}}}, env).exit_code, 0);
    EXPECT_EQ(names_in(temp.path()), left);
    const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / installer_file_name).c_str(), hour_ago, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), hour_ago, 0), 0);
    EXPECT_EQ(test::run_invoke({{{"id", 1}, {"cmd", "app_versie"}}}, env).exit_code, 0);
    EXPECT_TRUE(names_in(temp.path()).empty());
    const std::string log = test::read_file(home.log_file());
    EXPECT_NE(log.find("[tolmare_client_lib][info] achtergebleven updatemap opgeruimd: " +
                       fs::canonical(temp.path()).string() + "/" + folder.filename().string()),
              std::string::npos)
        << log;
}

// Runs only as the child of the test above: an install whose before-exit hook waits to be killed.
TEST(UpdateKillChild, InstallsUntilKilled) {
    if (!std::getenv(kill_child_variable)) GTEST_SKIP() << "only as a child process";
    platform::updater::Builder builder(updater_settings(), app_version);
    builder.set_before_exit([] {
        std::cout << "geschreven" << std::endl;
        for (;;) ::pause();
    });
    auto updater = builder.build();
    if (!updater) {
        std::cout << "mislukt: " << updater.error().full() << std::endl;
        return;
    }
    const std::vector<std::uint8_t> installer(3u << 20, 0x41);
    const Status installed = updater->install(installer);
    std::cout << "mislukt: " << (installed ? std::string("niet vastgehouden") : installed.error().full()) << std::endl;
}

}  // namespace
}  // namespace tolmare::lib
