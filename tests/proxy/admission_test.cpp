// The choice of the connection that makes room, on values.

#include <gtest/gtest.h>

#include "proxy/admission.h"

namespace tolmare::proxy {
namespace {

// Fixed points counted from the clock's epoch, so the tests neither wait nor depend on the real
// time.
SteadyTime at(int seconds) { return SteadyTime{} + std::chrono::seconds(seconds); }

TEST(PlaceToFree, TakesAClosingOneThenOneWithoutTheTokenThenTheLongestIdleNeverOneInFlight) {
    // The values are, in order: a request is in flight, the token was seen, the connection is
    // closing, and the time it counts as idle from. A smaller time means idle for longer.
    const PlaceView busy{true, true, false, at(0)};
    const PlaceView closing_page{false, true, true, at(6)};
    const PlaceView closing_tokenless{false, false, true, at(7)};
    const PlaceView tokenless_old{false, false, false, at(1)};
    const PlaceView tokenless_new{false, false, false, at(5)};
    const PlaceView page_old{false, true, false, at(0)};
    const PlaceView page_new{false, true, false, at(4)};
    struct Case {
        std::string name;
        std::vector<PlaceView> places;
        std::optional<std::size_t> chosen;
    };
    // The kind goes before the idle time: page_old has been idle since 0 and tokenless_new only
    // since 5, yet index 1 is chosen. Among closing ones the token no longer counts, so the one
    // idle since 6 goes before the one since 7.
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt},
        {"all in flight", {busy, busy}, std::nullopt},
        {"the only one not in flight", {busy, page_new, busy}, 1},
        {"tokenless before the page's, however long idle", {page_old, tokenless_new}, 1},
        {"of the tokenless, the longest idle", {tokenless_new, page_old, tokenless_old}, 2},
        {"of the page's, the longest idle", {page_new, busy, page_old}, 2},
        {"of equals, the first", {tokenless_old, tokenless_old}, 0},
        {"a closing one before all others", {page_old, tokenless_old, closing_tokenless}, 2},
        {"of the closing ones, the longest idle", {closing_tokenless, closing_page}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(place_to_free(c.places), c.chosen);
    }
}

TEST(PagePlace, IsTakenAwayOnlyBetweenRequestsAndThenServesNoMore) {
    PagePlace place(at(1));
    EXPECT_EQ(place.view(), (PlaceView{false, false, false, at(1)}));
    place.end_request(at(2));  // no request began: nothing changes
    EXPECT_EQ(place.view(), (PlaceView{false, false, false, at(1)}));

    ASSERT_TRUE(place.begin_request());
    // Beginning a request leaves the time at 1; only its end moves it, to 3 below. The token flag
    // stays set afterwards.
    EXPECT_EQ(place.view(), (PlaceView{true, true, false, at(1)}));
    // A refused attempt changes nothing: the request still ends normally and the place can be
    // taken later.
    EXPECT_FALSE(place.take_away());
    place.end_request(at(3));
    EXPECT_EQ(place.view(), (PlaceView{false, true, false, at(3)}));
    place.closing();
    EXPECT_EQ(place.view(), (PlaceView{false, true, true, at(3)}));

    // Once taken, the place refuses every new request, so a connection chosen to make room cannot
    // start one while it is being closed.
    EXPECT_TRUE(place.take_away());
    EXPECT_FALSE(place.begin_request());
}

}  // namespace
}  // namespace tolmare::proxy
