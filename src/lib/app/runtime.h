#pragma once
// The asynchronous runtime: worker threads for command tasks and timers, and a separate pool
// for work that blocks for long (recordings, exports, transfers), so it never starves the
// workers.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <thread>
#include <vector>

namespace tolmare::lib {

class Runtime {
public:
    Runtime(unsigned workers, unsigned blocking_threads);
    // Worker count after the machine's cores (2 to 8), blocking pool of 16.
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }
    void spawn(std::function<void()> task);
    void spawn_blocking(std::function<void()> task);
    // Stops taking tasks and joins every thread; pending tasks are dropped.
    void shutdown();

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
    bool stopped_ = false;
};

}  // namespace tolmare::lib
