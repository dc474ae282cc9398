#pragma once
// An application paired with a zolk-dev whose update area the test sets: its gateway runs
// in-process, and the releases it offers are signed with this build's own test key (or
// another key) by the minisign command when they are put in place.

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/client_config.h"
#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/app/runtime.h"
#include "lib/gateway/proxy_start.h"
#include "support/fake_notifier.h"
#include "support/fake_secret_store.h"
#include "support/temp_home.h"
#include "support/zolk_dev.h"

namespace tolmare::test {

// The secret half of the key a test build trusts for updates.
inline std::filesystem::path update_test_key() {
    return std::filesystem::path(TOLMARE_UPDATE_TEST_KEY_DIR) / "minisign.key";
}

// Offers `release` ({"version", "notes", "installer", ...} as zolk-dev's update area takes it;
// the signing key defaults to the test key), or no release for null.
inline void offer_update(ZolkDev& server, nlohmann::json release) {
    if (release.is_object() && !release.contains("signing_key")) release["signing_key"] = update_test_key().string();
    server.control("POST", "/__zolk/fixture", {{"updates", release}});
}

// An in-process application with its state registered; pair() makes it a paired client of
// `server` with its gateway running.
class UpdateClient {
    // First, so that they outlive the application that writes into them.
    mutable std::mutex events_mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
    ZolkDev& server_;

public:
    explicit UpdateClient(ZolkDev& server) : server_(server) {
        auto state = std::make_unique<lib::AppState>();
        state->data_dir = home.data_dir();
        app.manage(std::move(state));
    }
    ~UpdateClient() { lib::stop_gateway(app); }

    void pair() {
        ASSERT_TRUE(config::write_client_config(home.data_dir(), {server_.base_url(), 7, "laptop", std::nullopt}));
        write_file(home.data_dir() / "ca-cert.pem", server_.ca_pem());
        lib::start_proxy(app, home.data_dir());
        ASSERT_TRUE(lib::proxy_base(app).is_string());
    }
    std::vector<std::pair<std::string, nlohmann::json>> events() const {
        std::lock_guard lock(events_mutex_);
        return events_;
    }

    TempHome home;
    FakeSecretStoreScope secrets;
    lib::Runtime runtime{2, 2};
    FakeNotifier notifier;
    lib::App app{runtime, notifier, [this](std::string_view name, const nlohmann::json& payload) {
                     std::lock_guard lock(events_mutex_);
                     events_.emplace_back(std::string(name), payload);
                 }};
};

}  // namespace tolmare::test
