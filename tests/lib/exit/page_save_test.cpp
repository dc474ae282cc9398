// The page's save before an exit: a request is released by its own answer or a later one,
// never by an earlier or an unknown number, and without an answer the wait ends at its bound.

#include "lib/exit/page_save.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lib/app/app.h"
#include "lib/app/runtime.h"
#include "support/fake_notifier.h"

namespace tolmare::lib {
namespace {

using namespace std::chrono_literals;

TEST(PageSave, ARequestEndsWithItsAnswerOrAtItsBound) {
    PageSave save;
    std::vector<std::uint64_t> asked;
    // The page answers at once, from another thread, as the bridge's command does.
    EXPECT_TRUE(save.request(
        [&](std::uint64_t n) {
            asked.push_back(n);
            std::thread([&save, n] { save.answered(n); }).detach();
        },
        60s));
    // Numbers that are no answer to the next request: the one before, one never asked for.
    EXPECT_FALSE(save.request(
        [&](std::uint64_t n) {
            asked.push_back(n);
            save.answered(n - 1);
            save.answered(n + 1);
        },
        50ms));
    // A page late with its answer to request 2 still releases request 3 only with 3 or later.
    EXPECT_TRUE(save.request(
        [&](std::uint64_t n) {
            asked.push_back(n);
            save.answered(2);
            save.answered(n);
        },
        60s));
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(PageSave, WithoutAWindowThereIsNoPageToAsk) {
    Runtime runtime{1, 1};
    test::FakeNotifier notifier;
    int events = 0;
    App app(runtime, notifier, [&](std::string_view, const nlohmann::json&) { ++events; });
    EXPECT_FALSE(give_page_its_save(app, 60s));
    EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace tolmare::lib
