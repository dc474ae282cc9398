#pragma once
// A named thread whose outcome can be collected, and told apart from an abnormal end.

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/error.h"
#include "platform/thread_name.h"

namespace tolmare::audio {

template <class T>
class JoinHandle {
public:
    JoinHandle() = default;
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&& other) noexcept {
        if (this != &other) {
            let_go();
            thread_ = std::move(other.thread_);
            outcome_ = std::move(other.outcome_);
        }
        return *this;
    }
    // A handle that is not joined lets its thread run on by itself.
    ~JoinHandle() { let_go(); }

    // Runs `body` on a new thread called `name`; the error is the system's when no thread can
    // be created.
    static Result<JoinHandle> spawn(std::string name, std::function<T()> body) {
        std::packaged_task<T()> task(std::move(body));
        JoinHandle handle;
        handle.outcome_ = task.get_future();
        try {
            handle.thread_ = std::thread([name = std::move(name), task = std::move(task)]() mutable {
                platform::set_thread_name(name);
                task();  // an escaping exception is kept in the future: the abnormal end
            });
        } catch (const std::system_error& e) {
            return Error::from_code(e.code());
        }
        return handle;
    }

    bool joinable() const { return thread_.joinable(); }

    // Waits for the thread. nullopt when it ended abnormally (an exception escaped its body).
    std::optional<T> join() {
        if (thread_.joinable()) thread_.join();
        if (!outcome_.valid()) return std::nullopt;
        try {
            return outcome_.get();
        } catch (...) {
            return std::nullopt;
        }
    }

    void let_go() {
        if (thread_.joinable()) thread_.detach();
        outcome_ = {};
    }

private:
    std::thread thread_;
    std::future<T> outcome_;
};

}  // namespace tolmare::audio
