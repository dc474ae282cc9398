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
// The eventfd's mark in epoll; a descriptor's events carry (generation << 32 | number), and
// generation 2^32-1 is never handed out.
constexpr std::uint64_t wake_mark = ~std::uint64_t{0};

// A descriptor stays in the set from its first wait until it is released or closed, and says
// only what changed: no call per wait to arm it again.
constexpr std::uint32_t watched_events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;

// What an event says in poll's terms; an error or a hang-up counts for every wait.
short poll_events(std::uint32_t events) {
    short out = 0;
    if (events & EPOLLIN) out |= POLLIN;
    if (events & EPOLLOUT) out |= POLLOUT;
    if (events & EPOLLRDHUP) out |= POLLRDHUP | POLLIN;
    if (events & (EPOLLHUP | EPOLLERR)) out |= POLLIN | POLLOUT | POLLRDHUP;
    return out;
}

}  // namespace

struct FiberLoop::State : ReadyWaiter {
    struct Task {
        std::function<void()> body;
        ctx::fiber fiber;  // the task, while it is not running
        ctx::fiber back;   // the loop, while the task runs
        std::uint32_t slot = 0;
        int waiting_on = -1;  // the descriptor of the current wait
        bool waiting = false;
        bool ready = false;  // how the last wait ended
        bool done = false;
        std::set<std::pair<Clock::time_point, std::uint32_t>>::iterator timer;
        bool timed = false;
        std::vector<int> watched;  // descriptors this task added; let go when it ends
    };

    // A descriptor in the set, by its number.
    struct Watch {
        Task* owner = nullptr;  // the task that added it; none: not in the set for us
        std::uint32_t generation = 0;
        short seen = 0;     // readiness that came, until a call found none
        bool told = false;  // a wait has returned for what is seen, and nothing came since
        Task* waiter = nullptr;
        short wanted = 0;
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
    std::vector<Watch> watches;
    std::uint32_t generations = 0;
    Task* current = nullptr;

    ~State() override {
        if (epoll_fd >= 0) ::close(epoll_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }

    static std::uint64_t mark(int fd, const Watch& w) {
        return (std::uint64_t{w.generation} << 32) | static_cast<std::uint32_t>(fd);
    }

    // Puts `fd` in the set for the running task, afresh: what was seen before is not known.
    bool add(int fd, Watch& w) {
        w = Watch{};
        w.owner = current;
        if (++generations == ~std::uint32_t{0}) generations = 0;
        w.generation = generations;
        epoll_event ev{};
        ev.events = watched_events;
        ev.data.u64 = mark(fd, w);
        // Still in the set under another owner's mark: the same open descriptor, taken over.
        if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0 &&
            (errno != EEXIST || ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &ev) != 0)) {
            w = Watch{};
            return false;
        }
        current->watched.push_back(fd);
        return true;
    }

    // Only ever called from a running task: the loop is the thread's waiter only meanwhile.
    bool wait(int fd, short events, Clock::time_point until) override {
        Task* t = current;
        if (fd < 0) return true;
        if (static_cast<std::size_t>(fd) >= watches.size()) watches.resize(static_cast<std::size_t>(fd) + 1);
        Watch& w = watches[static_cast<std::size_t>(fd)];
        if (w.owner != t) {
            if (!add(fd, w)) return true;  // the call on the descriptor will say what is wrong
        } else if (w.seen & events) {
            // Readiness that came while the task was elsewhere, or that a call took only part
            // of: it is there still unless a call since found none, which only the descriptor
            // can say once the task has been told of it.
            // (A failed poll counts as ready: the call on the descriptor will say what is wrong.)
            if (!w.told || poll_now(fd, events) != 0) {
                w.told = true;
                return true;
            }
            w.seen &= static_cast<short>(~events);
        }
        if (until != Clock::time_point::max()) {
            t->timer = timers.emplace(until, t->slot).first;
            t->timed = true;
        }
        w.waiter = t;
        w.wanted = events;
        t->waiting_on = fd;
        t->waiting = true;
        t->back = std::move(t->back).resume();
        if (t->ready) watches[static_cast<std::size_t>(fd)].told = true;
        return t->ready;
    }

    void wanting(int fd, short events) override {
        if (fd < 0 || static_cast<std::size_t>(fd) >= watches.size()) return;
        Watch& w = watches[static_cast<std::size_t>(fd)];
        if (w.owner == current) w.seen &= static_cast<short>(~events);
    }

    void release(int fd) override {
        if (fd < 0 || static_cast<std::size_t>(fd) >= watches.size()) return;
        Watch& w = watches[static_cast<std::size_t>(fd)];
        if (w.owner != current) return;
        // Out of the set now: a descriptor that is not closed at once could otherwise end a
        // wait of whichever task adds it next with news meant for this one.
        (void)::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        w = Watch{};
    }

    // A wait whose time ran out. Its descriptor may have been closed and its number handed
    // out again without a release, which takes it out of the set unseen: asked again, the
    // set says so, and the next wait adds it afresh instead of waiting for ever.
    void check_after_time_out(int fd) {
        Watch& w = watches[static_cast<std::size_t>(fd)];
        epoll_event ev{};
        ev.events = watched_events;
        ev.data.u64 = mark(fd, w);
        if (::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &ev) != 0) w = Watch{};
    }

    // The wait of the task in `slot` ends, unless it ended already.
    Task* end_wait(std::uint32_t slot, bool ready) {
        if (slot >= slots.size() || !slots[slot]) return nullptr;
        Task* t = slots[slot].get();
        if (!t->waiting) return nullptr;
        t->waiting = false;
        t->ready = ready;
        Watch& w = watches[static_cast<std::size_t>(t->waiting_on)];
        if (w.waiter == t) w.waiter = nullptr;
        if (!ready && w.owner == t) check_after_time_out(t->waiting_on);
        if (t->timed) {
            timers.erase(t->timer);
            t->timed = false;
        }
        return t;
    }

    // An event of a descriptor in the set: noted, and it ends the wait it is for.
    Task* seen(const epoll_event& ev) {
        const auto fd = static_cast<std::size_t>(static_cast<std::uint32_t>(ev.data.u64));
        if (fd >= watches.size()) return nullptr;
        Watch& w = watches[fd];
        if (!w.owner || w.generation != static_cast<std::uint32_t>(ev.data.u64 >> 32)) return nullptr;
        w.seen |= poll_events(ev.events);
        w.told = false;
        // What woke the wait stays seen: the call may take only part of what is there, and
        // the descriptor says nothing more until more comes.
        if (!w.waiter || !(w.seen & w.wanted)) return nullptr;
        return end_wait(w.waiter->slot, true);
    }

    void resume(Task* t) {
        current = t;
        set_ready_waiter(this);
        t->fiber = std::move(t->fiber).resume();
        set_ready_waiter(nullptr);
        current = nullptr;
        if (!t->done) return;
        // Its descriptors are closed, or no longer its: a number handed out again is added
        // afresh by whoever waits on it next.
        for (const int fd : t->watched)
            if (watches[static_cast<std::size_t>(fd)].owner == t) watches[static_cast<std::size_t>(fd)] = Watch{};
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
                if (Task* t = seen(events[static_cast<std::size_t>(i)])) ready.push_back(t);
            }
            const auto now = Clock::now();
            while (!timers.empty() && timers.begin()->first <= now) {
                Task* t = end_wait(timers.begin()->second, false);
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
