/*
 * Runs tasks on two sets of threads: workers that share one io_context, and a pool for blocking
 * work. Tasks given to spawn and spawn_blocking are wrapped so that an exception is logged;
 * handlers posted directly to io() lack that wrapper.
 */
#include "lib/app/runtime.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <exception>

#include "common/log.h"

namespace tolmare::lib {

namespace {

// A task's exception must not end its worker thread (and with it the process).
std::function<void()> guarded(std::function<void()> task) {
    return [task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& e) {
            log::error(log::Target::lib, "taak afgebroken: {}", e.what());
        } catch (...) {
            log::error(log::Target::lib, "taak afgebroken");
        }
    };
}

// hardware_concurrency may return 0 when the count is unknown, which becomes 2 here; 16 cores give
// 8.
unsigned default_workers() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }

}  // namespace

// The work guard exists before the workers start; without it run() would return on an empty queue
// and end the thread.
Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::Runtime() : Runtime(default_workers(), 16) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { boost::asio::post(io_, guarded(std::move(task))); }

void Runtime::spawn_blocking(std::function<void()> task) {
    boost::asio::post(blocking_, guarded(std::move(task)));
}

void Runtime::shutdown() {
    // The destructor comes here again after an explicit shutdown, and a thread can be joined only
    // once. Call it from outside the runtime's own threads, since a thread cannot join itself.
    if (stopped_) return;
    stopped_ = true;
    work_.reset();
    io_.stop();
    blocking_.stop();
    for (auto& t : workers_) t.join();
    blocking_.join();
}

}  // namespace tolmare::lib
