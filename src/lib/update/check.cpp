/*
 * Checks for updates on a detached thread, alternating one check with one sleep after an initial
 * delay. Two locals of the loop, whether a check ever succeeded and how many failed before that,
 * pick the next wait. Sleeping goes through a callable, whose false answer ends the loop.
 */
#include "lib/update/check.h"

#include <array>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "lib/app/app.h"

namespace tolmare::lib {

namespace {

using namespace std::chrono_literals;
namespace updater = platform::updater;

// One pass: true when the check succeeded, whether or not it found an update.
bool run_update_check(App& app) {
    auto built = build_updater(app);
    // An updater that cannot be built counts as a failed check.
    auto found = built ? built->check() : Result<std::optional<updater::Update>>(std::move(built).error());
    if (!found) {
        log::debug(log::Target::lib, "update-check overgeslagen: {}", found.error().full());
        return false;
    }
    if (const auto& update = *found)
        app.emit("tolmare://update-beschikbaar",
                 nlohmann::json{{"notities", update->notes.value_or("")}, {"versie", update->version}});
    return true;
}

}  // namespace

std::chrono::seconds next_update_wait(bool succeeded, unsigned failures) {
    constexpr std::array<std::chrono::seconds, 3> retries = {60s, 300s, 3600s};
    if (succeeded) return 86400s;
    // Failures 0, 1 and 2 give 60, 300 and 3600 s; higher counts stay at the last.
    return retries[std::min<std::size_t>(failures, retries.size() - 1)];
}

void update_check_thread_main(App& app, const UpdateSleeper& sleep) {
    bool succeeded = false;
    unsigned failures = 0;
    if (!sleep(first_update_wait)) return;
    for (;;) {
        // Never reset: after one success, a failed check also waits a day.
        if (run_update_check(app)) succeeded = true;
        // Chosen before this failure is counted, so the first one waits 60 s.
        const auto wait = next_update_wait(succeeded, failures);
        if (!succeeded) ++failures;
        if (!sleep(wait)) return;
    }
}

Status start_update_thread(App& app) {
    try {
        // The thread is never joined, so `app` must outlive it.
        std::thread([&app] {
            update_check_thread_main(app, [](std::chrono::seconds wait) {
                std::this_thread::sleep_for(wait);
                return true;
            });
        }).detach();
    } catch (const std::system_error& e) {
        return Error(e.what()).context("update-thread starten");
    }
    return {};
}

}  // namespace tolmare::lib
