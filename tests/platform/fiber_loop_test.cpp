#include "platform/fiber_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/sockets.h"
#include "support/process.h"

namespace tolmare::platform {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

struct Pair {
    int ours = -1;
    int theirs = -1;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            theirs = fds[1];
        }
    }
    ~Pair() {
        if (ours >= 0) ::close(ours);
        if (theirs >= 0) ::close(theirs);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
};

// The loop on a thread of its own, stopped and joined at the end of the test.
struct Running {
    std::unique_ptr<FiberLoop> loop;
    std::thread thread;
    std::thread::id id;
    Running() {
        auto opened = FiberLoop::open();
        if (!opened) throw std::runtime_error(opened.error().full());
        loop = std::move(*opened);
        thread = std::thread([this] { loop->run(); });
        id = thread.get_id();
    }
    ~Running() { finish(); }
    void finish() {
        if (!thread.joinable()) return;
        loop->stop();
        thread.join();
    }
};

// Reads one byte from `fd`, waiting through the loop; -1 when the wait or the read failed.
int read_byte(int fd, Steady::time_point until = Steady::time_point::max()) {
    for (;;) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) return static_cast<unsigned char>(c);
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return -1;
        if (!wait_ready(fd, POLLIN, until)) return -1;
    }
}

TEST(FiberLoop, ManyWaitingTasksRunOneAtATimeOnTheLoopsThread) {
    constexpr int tasks = 200;
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int i = 0; i < tasks; ++i) pairs.push_back(std::make_unique<Pair>());
    std::atomic<int> running{0}, most{0}, finished{0};
    std::mutex mutex;
    std::vector<int> got(tasks, -1);
    std::vector<std::thread::id> on(tasks);
    {
        Running r;
        for (int i = 0; i < tasks; ++i)
            ASSERT_TRUE(r.loop->spawn([&, i] {
                // Each task waits twice: its first byte, then its second.
                int sum = 0;
                for (int k = 0; k < 2; ++k) {
                    const int b = read_byte(pairs[i]->ours);
                    const int now = ++running;
                    most = std::max(most.load(), now);
                    sum += b;
                    --running;
                }
                std::lock_guard lock(mutex);
                got[i] = sum;
                on[i] = std::this_thread::get_id();
                ++finished;
            }));
        // Bytes come in bursts, in a shuffled order, from another thread.
        std::vector<int> order(tasks * 2);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        for (std::size_t n = 0; n < order.size(); ++n) {
            const int i = order[n] % tasks;
            const char c = static_cast<char>(i % 100);
            ASSERT_EQ(::write(pairs[i]->theirs, &c, 1), 1);
            if (n % 37 == 0) std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(test::eventually([&] { return finished.load() == tasks; })) << finished.load();
        const auto loop_thread = r.id;
        r.finish();
        for (int i = 0; i < tasks; ++i) {
            EXPECT_EQ(got[i], 2 * (i % 100)) << i;
            EXPECT_EQ(on[i], loop_thread) << i;
        }
    }
    EXPECT_EQ(most.load(), 1);
}

TEST(FiberLoop, AWaitThatTimesOutIsNeverEndedLaterByItsDescriptor) {
    // The task's first wait times out; when that descriptor becomes ready afterwards, the task
    // must stay asleep in its second wait, which only the second descriptor ends.
    // Declared before the loop: a descriptor closed while a task waits on it would leave the
    // task waiting for ever.
    Pair first, second, other;
    std::atomic<int> stage{0};
    std::atomic<bool> first_timed_out{false};
    std::atomic<int> second_byte{-2};
    Running r;
    ASSERT_TRUE(r.loop->spawn([&] {
        first_timed_out = !wait_ready(first.ours, POLLIN, Steady::now() + 20ms);
        stage = 1;
        // One wait, no retry: a wake without data is the fault looked for.
        const bool woke = wait_ready(second.ours, POLLIN, Steady::time_point::max());
        char c = 0;
        second_byte = woke && ::read(second.ours, &c, 1) == 1 ? c : -1;
        stage = 2;
    }));
    ASSERT_TRUE(test::eventually([&] { return stage.load() == 1; }));
    EXPECT_TRUE(first_timed_out.load());
    ASSERT_EQ(::write(first.theirs, "a", 1), 1);
    // Another task's waits go on meanwhile, and give the loop a few rounds to misdeliver in.
    std::atomic<int> other_bytes{0};
    ASSERT_TRUE(r.loop->spawn([&] {
        while (read_byte(other.ours) >= 0) ++other_bytes;
    }));
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(::write(other.theirs, "o", 1), 1);
        ASSERT_TRUE(test::eventually([&] { return other_bytes.load() == i + 1; }));
    }
    EXPECT_EQ(stage.load(), 1) << "woken by the descriptor of a wait that had ended";
    ASSERT_EQ(::write(second.theirs, "b", 1), 1);
    EXPECT_TRUE(test::eventually([&] { return stage.load() == 2; }));
    EXPECT_EQ(second_byte.load(), 'b');
    ::shutdown(other.theirs, SHUT_RDWR);
}

TEST(FiberLoop, ADescriptorNumberHandedOutAgainIsWaitedOnAfresh) {
    // The closed socket's number leaves epoll's set with it; its successor under the same
    // number must be added, not taken for the one that was there. Let go before the close, it
    // is waited on at once; closed without that, the loop finds out when the first wait's
    // time is up, and the next wait is served.
    struct Case {
        const char* name;
        bool released;
        std::chrono::milliseconds first_limit;
        int first;  // what the first read gives
    };
    for (const Case c : {Case{"let go before the close", true, 30s, 'z'},
                         Case{"closed without letting go", false, 200ms, -1}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int> first{-2}, second{-2};
        std::atomic<int> second_fd{-1};
        Running r;
        int first_fd = -1;
        std::atomic<bool> made{false};
        int peer = -1;
        ASSERT_TRUE(r.loop->spawn([&] {
            int fds[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
            first_fd = fds[0];
            EXPECT_FALSE(wait_ready(fds[0], POLLIN, Steady::now() + 10ms));
            if (c.released) release_descriptor(fds[0]);
            ::close(fds[0]);
            ::close(fds[1]);
            int again[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, again), 0);
            second_fd = again[0];
            peer = again[1];
            made = true;
            first = read_byte(again[0], Steady::now() + c.first_limit);
            if (first.load() < 0) second = read_byte(again[0], Steady::now() + 30s);
            ::close(again[0]);
        }));
        ASSERT_TRUE(test::eventually([&] { return made.load(); }));
        EXPECT_EQ(second_fd.load(), first_fd) << "the system handed out another number; the case did not arise";
        ASSERT_EQ(::write(peer, "z", 1), 1);
        EXPECT_TRUE(test::eventually([&] { return first.load() != -2; }));
        EXPECT_EQ(first.load(), c.first);
        if (c.first < 0) {
            EXPECT_TRUE(test::eventually([&] { return second.load() != -2; }));
            EXPECT_EQ(second.load(), 'z');
        }
        r.finish();
        ::close(peer);
    }
}

TEST(FiberLoop, ReadinessThatCameWhileTheTaskWasElsewhereOrWasReadInPartIsNotWaitedFor) {
    // A descriptor in the set tells only what changes. Bytes that came while the task waited on
    // another descriptor, and bytes left after a read that took only part, say nothing more:
    // a wait for them must return at once, or the task would sleep beside its data.
    Pair a, b;
    std::atomic<int> stage{0};
    std::atomic<bool> early{false}, on_b{false}, on_rest{false};
    std::atomic<int> got_b{-2}, got_rest{-2};
    Running r;
    ASSERT_TRUE(r.loop->spawn([&] {
        early = wait_ready(b.ours, POLLIN, Steady::now() + 10ms);  // b joins the set, empty
        stage = 1;
        (void)read_byte(a.ours);  // meanwhile b's bytes come
        on_b = wait_ready(b.ours, POLLIN, Steady::now() + 30s);
        char c = 0;
        got_b = ::read(b.ours, &c, 1) == 1 ? c : -1;  // one of two
        on_rest = wait_ready(b.ours, POLLIN, Steady::now() + 30s);
        got_rest = ::read(b.ours, &c, 1) == 1 ? c : -1;
        stage = 2;
    }));
    ASSERT_TRUE(test::eventually([&] { return stage.load() == 1; }));
    EXPECT_FALSE(early.load());
    // b's news is queued before a's: the loop has it when the task's wait on b comes.
    ASSERT_EQ(::write(b.theirs, "xy", 2), 2);
    ASSERT_EQ(::write(a.theirs, "a", 1), 1);
    ASSERT_TRUE(test::eventually([&] { return stage.load() == 2; }, 5s)) << "a wait slept beside its data";
    EXPECT_TRUE(on_b.load());
    EXPECT_EQ(got_b.load(), 'x');
    EXPECT_TRUE(on_rest.load());
    EXPECT_EQ(got_rest.load(), 'y');
}

TEST(FiberLoop, StopWaitsForEveryTaskAndATaskThatThrowsEndsAlone) {
    Pair a, b;
    std::atomic<int> ended{0};
    std::atomic<bool> run_returned{false};
    auto opened = FiberLoop::open();
    ASSERT_TRUE(opened);
    auto loop = std::move(*opened);
    ASSERT_TRUE(loop->spawn([] { throw std::runtime_error("fout in een taak"); }));
    for (Pair* p : {&a, &b})
        ASSERT_TRUE(loop->spawn([&, p] {
            read_byte(p->ours);  // ends when the peer goes away
            ++ended;
        }));
    std::thread t([&] {
        loop->run();
        run_returned = true;
    });
    loop->stop();
    EXPECT_FALSE(loop->spawn([] {})) << "a stopping loop takes no new tasks";
    ::shutdown(a.theirs, SHUT_RDWR);
    EXPECT_TRUE(test::eventually([&] { return ended.load() == 1; }));
    EXPECT_FALSE(run_returned.load()) << "run returned while a task was still waiting";
    ::shutdown(b.theirs, SHUT_RDWR);
    t.join();
    EXPECT_EQ(ended.load(), 2);
}

}  // namespace
}  // namespace tolmare::platform
