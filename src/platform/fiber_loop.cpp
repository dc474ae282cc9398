#include "platform/fiber_loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <boost/context/detail/exception.hpp>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/log.h"
#include "platform/sockets.h"

namespace tolmare::platform {

namespace ctx = boost::context;
using Clock = std::chrono::steady_clock;

namespace {

// A task's stack: room for TLS set-up and parsing with a wide margin; only the pages a task
// touches take memory, and a guard page ends it.
constexpr std::size_t stack_size = 1024 * 1024;
constexpr int events_per_wait = 64;
// The eventfd's mark in epoll; tasks' waits carry (slot << 32 | serial), and slot 2^32-1 is
// never handed out.
constexpr std::uint64_t wake_mark = ~std::uint64_t{0};

std::uint32_t epoll_events(short events) {
    std::uint32_t out = EPOLLONESHOT;
    if (events & POLLIN) out |= EPOLLIN;
    if (events & POLLOUT) out |= EPOLLOUT;
    if (events & POLLRDHUP) out |= EPOLLRDHUP;
    return out;
}

}  // namespace

struct FiberLoop::State : ReadyWaiter {
    struct Task {
        std::function<void()> body;
        ctx::fiber fiber;  // the task, while it is not running
        ctx::fiber back;   // the loop, while the task runs
        std::uint32_t slot = 0;
        std::uint32_t serial = 0;  // of the current wait
        bool waiting = false;
        bool ready = false;  // how the last wait ended
        bool done = false;
        std::set<std::pair<Clock::time_point, std::uint32_t>>::iterator timer;
        bool timed = false;
    };

    int epoll_fd = -1;
    int wake_fd = -1;

    std::mutex mutex;
    std::vector<std::unique_ptr<Task>> spawned;  // under mutex
    bool stopping = false;                       // under mutex

    // On the loop's thread only.
    std::vector<std::unique_ptr<Task>> slots;
    std::vector<std::uint32_t> free_slots;
    std::size_t live = 0;
    std::set<std::pair<Clock::time_point, std::uint32_t>> timers;
    Task* current = nullptr;

    ~State() override {
        if (epoll_fd >= 0) ::close(epoll_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }

    // Only ever called from a running task: the loop is the thread's waiter only meanwhile.
    bool wait(int fd, short events, Clock::time_point until) override {
        Task* t = current;
        epoll_event ev{};
        ev.events = epoll_events(events);
        ev.data.u64 = (std::uint64_t{t->slot} << 32) | ++t->serial;
        // A descriptor stays in the set, disarmed, after its last wait; one closed since has
        // left it by itself, and so has one whose number was handed out again.
        if (::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &ev) != 0 &&
            (errno != ENOENT || ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0))
            return true;  // the call on the descriptor will say what is wrong
        if (until != Clock::time_point::max()) {
            t->timer = timers.emplace(until, t->slot).first;
            t->timed = true;
        }
        t->waiting = true;
        t->back = std::move(t->back).resume();
        return t->ready;
    }

    // The wait of the task in `slot` with `serial` ends, unless it ended already or is an
    // older one.
    Task* end_wait(std::uint32_t slot, std::optional<std::uint32_t> serial, bool ready) {
        if (slot >= slots.size() || !slots[slot]) return nullptr;
        Task* t = slots[slot].get();
        if (!t->waiting || (serial && *serial != t->serial)) return nullptr;
        t->waiting = false;
        t->ready = ready;
        if (t->timed) {
            timers.erase(t->timer);
            t->timed = false;
        }
        return t;
    }

    void resume(Task* t) {
        current = t;
        set_ready_waiter(this);
        t->fiber = std::move(t->fiber).resume();
        set_ready_waiter(nullptr);
        current = nullptr;
        if (!t->done) return;
        const std::uint32_t slot = t->slot;
        slots[slot].reset();
        free_slots.push_back(slot);
        --live;
    }

    void start(std::unique_ptr<Task> task) {
        Task* t = task.get();
        if (!free_slots.empty()) {
            t->slot = free_slots.back();
            free_slots.pop_back();
            slots[t->slot] = std::move(task);
        } else {
            t->slot = static_cast<std::uint32_t>(slots.size());
            slots.push_back(std::move(task));
        }
        ++live;
        resume(t);
    }

    void run() {
        std::array<epoll_event, events_per_wait> events{};
        std::vector<Task*> ready;
        for (;;) {
            std::vector<std::unique_ptr<Task>> starting;
            bool stop;
            {
                std::lock_guard lock(mutex);
                starting.swap(spawned);
                stop = stopping;
            }
            for (auto& t : starting) start(std::move(t));
            if (stop && live == 0) break;

            int timeout_ms = -1;
            if (!timers.empty()) {
                const auto left = timers.begin()->first - Clock::now();
                timeout_ms = left <= Clock::duration::zero()
                                 ? 0
                                 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
            const int n = ::epoll_wait(epoll_fd, events.data(), events_per_wait, timeout_ms);
            if (n < 0 && errno != EINTR) {
                log::error(log::Target::lib, "taaklus: wachten mislukt: {}", std::strerror(errno));
                break;
            }
            for (int i = 0; i < n; ++i) {
                const std::uint64_t mark = events[static_cast<std::size_t>(i)].data.u64;
                if (mark == wake_mark) {
                    std::uint64_t count;
                    (void)!::read(wake_fd, &count, sizeof count);
                    continue;
                }
                if (Task* t = end_wait(static_cast<std::uint32_t>(mark >> 32), static_cast<std::uint32_t>(mark), true))
                    ready.push_back(t);
            }
            const auto now = Clock::now();
            while (!timers.empty() && timers.begin()->first <= now) {
                Task* t = end_wait(timers.begin()->second, std::nullopt, false);
                if (t)
                    ready.push_back(t);
                else
                    timers.erase(timers.begin());
            }
            for (Task* t : ready) resume(t);
            ready.clear();
        }
    }
};

Result<std::unique_ptr<FiberLoop>> FiberLoop::open() {
    auto state = std::make_unique<State>();
    state->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (state->epoll_fd < 0) return Error::from_errno(errno).context("taaklus openen");
    state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake_fd < 0) return Error::from_errno(errno).context("taaklus openen");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = wake_mark;
    if (::epoll_ctl(state->epoll_fd, EPOLL_CTL_ADD, state->wake_fd, &ev) != 0)
        return Error::from_errno(errno).context("taaklus openen");
    return std::unique_ptr<FiberLoop>(new FiberLoop(std::move(state)));
}

FiberLoop::FiberLoop(std::unique_ptr<State> state) : state_(std::move(state)) {}

FiberLoop::~FiberLoop() = default;

bool FiberLoop::spawn(std::function<void()> task) {
    auto t = std::make_unique<State::Task>();
    t->body = std::move(task);
    State::Task* raw = t.get();
    try {
        t->fiber = ctx::fiber(std::allocator_arg, ctx::protected_fixedsize_stack(stack_size),
                              [raw](ctx::fiber&& back) {
                                  raw->back = std::move(back);
                                  try {
                                      raw->body();
                                  } catch (const ctx::detail::forced_unwind&) {
                                      throw;  // a fiber destroyed while it waits unwinds this way
                                  } catch (const std::exception& e) {
                                      log::error(log::Target::lib, "taak afgebroken: {}", e.what());
                                  } catch (...) {
                                      log::error(log::Target::lib, "taak afgebroken");
                                  }
                                  // What the task holds goes before the loop takes over again.
                                  raw->body = nullptr;
                                  raw->done = true;
                                  return std::move(raw->back);
                              });
    } catch (const std::exception&) {
        return false;
    }
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return false;
        state_->spawned.push_back(std::move(t));
    }
    state_->wake();
    return true;
}

void FiberLoop::run() { state_->run(); }

void FiberLoop::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake();
}

}  // namespace tolmare::platform
