// A crash of a paired client leaves no core file holding its secrets: the gateway's path token
// (and a pairing code it was given) are in its memory when it dies of SIGSEGV, with core files
// allowed in the crash's folder. A program without the opt-out leaves one there, so the
// machine does write them.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

#include "config/client_config.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "support/zolk_dev.h"

namespace tolmare::lib {
namespace {

namespace fs = std::filesystem;

// While it lives, this process and the ones it starts may write core files of any size into
// `dir`, their working folder (the system's pattern puts a core there).
class CoreFolder {
public:
    explicit CoreFolder(const fs::path& dir) : old_dir_(fs::current_path()) {
        getrlimit(RLIMIT_CORE, &old_limit_);
        const rlimit any{old_limit_.rlim_max, old_limit_.rlim_max};
        setrlimit(RLIMIT_CORE, &any);
        fs::current_path(dir);
    }
    ~CoreFolder() {
        fs::current_path(old_dir_);
        setrlimit(RLIMIT_CORE, &old_limit_);
    }
    CoreFolder(const CoreFolder&) = delete;
    CoreFolder& operator=(const CoreFolder&) = delete;

private:
    fs::path old_dir_;
    rlimit old_limit_{};
};

std::vector<fs::path> cores_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("core")) out.push_back(e.path());
    return out;
}

class CoreDump : public test::ZolkDevSuite<CoreDump> {};

TEST_F(CoreDump, ACrashOfAPairedClientLeavesNoCoreWithItsSecrets) {
    test::TempHome home;
    ASSERT_TRUE(config::write_client_config(home.data_dir(), {server().base_url(), 7, "laptop", std::nullopt}));
    test::write_file(home.data_dir() / "ca-cert.pem", server().ca_pem());

    const std::string pattern = test::read_file("/proc/sys/kernel/core_pattern");
    if (pattern.starts_with("|")) GTEST_SKIP() << "core files go to a program here: " << pattern;
    const test::TempDir control_dir("tolmare-core-control");
    {
        const CoreFolder allowed(control_dir.path());
        test::Process control("/bin/sleep", {"30"});
        control.kill(SIGSEGV);
        EXPECT_EQ(control.wait(), 128 + SIGSEGV);
    }
    if (cores_in(control_dir.path()).empty()) GTEST_SKIP() << "this machine writes no core files (" << pattern << ")";

    const test::TempDir crash_dir("tolmare-core-client");
    std::string token;
    {
        const CoreFolder allowed(crash_dir.path());
        test::InvokeSession invoke({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"DISPLAY", std::nullopt}});
        ASSERT_TRUE(test::eventually([&] {
            const auto base = invoke.call("proxy_base")["ok"];
            if (base.is_string()) token = base.get<std::string>().substr(base.get<std::string>().find("/p/") + 3);
            return base.is_string();
        }));
        invoke.call("pair", {{"code", "KOPPELCODE-GEHEIM-7Q3X9"}, {"deviceName", "laptop"}});
        EXPECT_EQ(invoke.kill(SIGSEGV), 128 + SIGSEGV);
    }
    ASSERT_FALSE(token.empty());
    for (const auto& core : cores_in(crash_dir.path())) {
        const std::string bytes = test::read_file(core);
        EXPECT_EQ(bytes.find(token), std::string::npos) << core;
        EXPECT_EQ(bytes.find("KOPPELCODE-GEHEIM-7Q3X9"), std::string::npos) << core;
    }
    EXPECT_EQ(cores_in(crash_dir.path()), std::vector<fs::path>{}) << "no core file at all";
}

}  // namespace
}  // namespace tolmare::lib
