#pragma once
// The update check: the background thread that asks the gateway's updater (updater.h) for a
// newer release on a fixed schedule and tells the page about one.

#include <chrono>
#include <functional>
#include <string_view>

#include "common/error.h"
#include "lib/update/updater.h"

namespace tolmare::lib {

class App;

inline constexpr std::chrono::seconds first_update_wait{20};

// The wait after a check: 86400 s once any check of this process has succeeded; before that
// 60, 300, then 3600 s, by the number of failures so far.
std::chrono::seconds next_update_wait(bool succeeded, unsigned failures);

// Sleeps the given time and answers true; a test's sleeper answers false to end the thread.
using UpdateSleeper = std::function<bool(std::chrono::seconds)>;

// The body of the update thread: checks 20 s after its start and then on the schedule above;
// an update is announced to the page as "tolmare://update-beschikbaar".
void update_check_thread_main(App& app, const UpdateSleeper& sleep);

// Starts the update thread with the real sleeper; it runs until the process ends.
Status start_update_thread(App& app);

}  // namespace tolmare::lib
