// The update check through the real gateway against zolk-dev: the schedule, the outcomes of a
// pass, what the server sees, the event the page gets, and what the log keeps.

#include <gtest/gtest.h>

#include "lib/update/check.h"
#include "support/log_capture.h"
#include "support/update_peer.h"

namespace tolmare::lib {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
// The tests run the update thread's body with a callback in place of its sleep, so a run yields
// the list of waits while the callback arranges what the next pass meets on the test server.
// Afterwards they compare that list with the events the client sent, the requests the server saw
// and the captured log. The server is shared between tests, so offers are withdrawn around each
// one, and the request list is cleared where requests are counted.
constexpr const char* manifest_route = "/api/v1/updates/linux/latest.json";

TEST(UpdateSchedule, WaitsLongerAfterEachFailureAndADayOnceAnyCheckSucceeded) {
    struct Case {
        bool succeeded;
        unsigned failures;
        std::chrono::seconds wait;
    };
    // Zero, one and two failures give a minute, five minutes and an hour; 3 and 1000 show that the
    // wait then stays at an hour. The row {true, 5} shows that a success outweighs any failure
    // count.
    for (const auto& c : std::vector<Case>{{false, 0, 60s},
                                           {false, 1, 300s},
                                           {false, 2, 3600s},
                                           {false, 3, 3600s},
                                           {false, 1000, 3600s},
                                           {true, 0, 86400s},
                                           {true, 5, 86400s}}) {
        SCOPED_TRACE(std::to_string(c.succeeded) + " " + std::to_string(c.failures));
        EXPECT_EQ(next_update_wait(c.succeeded, c.failures), c.wait);
    }
}

class UpdateCheck : public test::ZolkDevSuite<UpdateCheck> {
protected:
    void SetUp() override {
        // These tests check for updates but do not install them, so a script that merely exits is
        // enough to offer.
        test::write_file(installer, "#!/bin/sh\nexit 0\n");
        test::offer_update(server(), nullptr);
    }
    void TearDown() override {
        test::ZolkDevSuite<UpdateCheck>::TearDown();
        // The offer lives in the server, not in the client, so one left standing would meet the
        // next test.
        test::offer_update(server(), nullptr);
    }
    // Runs the thread's body; before each wait `between` does what the test wants for the pass
    // after it. The thread ends after `passes` passes.
    std::vector<std::chrono::seconds> run(std::size_t passes, const std::function<void(std::size_t)>& between = {}) {
        std::vector<std::chrono::seconds> waits;
        // The callback stands in for the sleep: it gets the wait the thread chose and returns at
        // once, and false ends the thread.
        update_check_thread_main(client.app, [&](std::chrono::seconds wait) {
            waits.push_back(wait);
            // The wait is recorded before this test, and a wait comes before the first pass, so
            // the result has one entry more than there were passes: run(5) returns six waits.
            if (waits.size() > passes) return false;
            // The index counts from zero and names the pass that follows this wait, so the first
            // call prepares pass 0.
            if (between) between(waits.size() - 1);
            return true;
        });
        return waits;
    }
    json release(const std::string& version, std::optional<std::string> notes = std::nullopt) const {
        json r = {{"version", version}, {"installer", installer.string()}};
        // Without notes the key is left out rather than set to null, which lets a test see how a
        // manifest lacking it is announced.
        if (notes) r["notes"] = *notes;
        return r;
    }
    std::vector<json> announced() const {
        std::vector<json> out;
        for (const auto& [name, payload] : client.events()) {
            EXPECT_EQ(name, "tolmare://update-beschikbaar");
            out.push_back(payload);
        }
        return out;
    }

    // Declared before the client, so the capture is in place while the client is built and until
    // it has been destroyed.
    test::LogCapture log;
    test::UpdateClient client{server()};
    // Its initialiser reads client.home, so it has to stay below client.
    std::filesystem::path installer = client.home.home() / "installer";
};

TEST_F(UpdateCheck, AnUnpairedClientRetriesOnTheFailureScheduleAndAnnouncesNothing) {
    // The first wait is 20 seconds whatever happens. The first failed pass is followed by the 60
    // seconds that zero failures give in the table above, the second by 300.
    EXPECT_EQ(run(5), (std::vector<std::chrono::seconds>{20s, 60s, 300s, 3600s, 3600s, 3600s}));
    EXPECT_TRUE(client.events().empty());
    const auto built = build_updater(client.app);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().full(), "verbindingslaag nog niet actief");
}

TEST_F(UpdateCheck, EveryOutcomeOfAPassThroughTheGateway) {
    client.pair();
    // The address carries the gateway's token after "/p/"; it is kept to compare with the
    // restarted gateway and to search the log for.
    const std::string first_base = proxy_base(client.app);
    std::string second_base;
    // Clears what came in before the run, so that the count below covers the passes alone.
    server().clear_requests();
    // What each pass meets, set before it.
    const std::vector<std::function<void()>> passes = {
        [] { server().add_fault({{"route", manifest_route}, {"status", 404}, {"json", {{"detail", "weg"}}}}); },
        [this] { test::offer_update(server(), release("1.3.0", "Sneller uploaden")); },
        [this] { test::offer_update(server(), release("1.3.0")); },
        [this] { test::offer_update(server(), release("1.2.4")); },
        [] { test::offer_update(server(), nullptr); },
        [] { server().add_fault({{"route", manifest_route}, {"json", {{"version", "1.3.0"}}}}); },
        [&, this] {
            // Starting the gateway again gives it a new address, so this pass succeeds only if the
            // updater looks the address up anew instead of keeping the one from earlier passes.
            start_proxy(client.app, client.home.data_dir());
            second_base = proxy_base(client.app);
            test::offer_update(server(), release("2.0.0-rc.1", "Proef"));
        },
    };
    const auto waits = run(passes.size(), [&](std::size_t i) {
        // Faults from the pass before are cleared first, so that the 404 or the incomplete
        // manifest cannot spill over into the next pass.
        server().clear_faults();
        passes.at(i)();
    });
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{20s, 60s, 86400s, 86400s, 86400s, 86400s, 86400s, 86400s}))
        << "the 404 pass fails; from the first success on every wait is a day";
    // Seven passes give three events. The 404, the client's own version 1.2.4, the withdrawn offer
    // and the manifest without a url announce nothing. Version 1.3.0 is announced twice, so an
    // earlier announcement does not silence a later one, and absent notes arrive as an empty
    // string.
    EXPECT_EQ(announced(), (std::vector<json>{{{"notities", "Sneller uploaden"}, {"versie", "1.3.0"}},
                                              {{"notities", ""}, {"versie", "1.3.0"}},
                                              {{"notities", "Proef"}, {"versie", "2.0.0-rc.1"}}}));
    // An empty address has to stop the test here: find would give npos, npos plus 3 wraps round to
    // 2, and substr(2) on an empty string throws.
    ASSERT_FALSE(second_base.empty());
    EXPECT_NE(second_base, first_base) << "the last pass went through the restarted gateway";

    const json seen = server().requests();
    // One request for each pass: a failed one is not repeated before the next wait.
    ASSERT_EQ(seen.size(), passes.size());
    for (const auto& request : seen) {
        EXPECT_EQ(request["method"], "GET");
        EXPECT_EQ(request["path"], manifest_route);
        std::map<std::string, std::string> headers;
        // A header that was not sent reads as an empty string from the map below, so its
        // comparison fails with a clear message.
        for (const auto& h : request["headers"]) headers[h[0]] = h[1];
        EXPECT_EQ(headers["Accept"], "application/json");
        EXPECT_EQ(headers["User-Agent"], "tolmare-updater/1.2.4");
    }

    const auto errors = log.texts(spdlog::level::err);
    // The two failed passes log one error each, in pass order; finding no newer version is not an
    // error.
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "update endpoint did not respond with a successful status code",
                          "failed to deserialize update response: missing field `url`",
                      }));
    const std::string first_token = first_base.substr(first_base.find("/p/") + 3);
    const std::string second_token = second_base.substr(second_base.find("/p/") + 3);
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(first_token), std::string::npos) << line;
        EXPECT_EQ(line.find(second_token), std::string::npos) << line;
    }
}

TEST_F(UpdateCheck, AFailedRequestIsLoggedWithTheGatewayTokenMasked) {
    client.pair();
    const std::string base = proxy_base(client.app);
    const std::string token = base.substr(base.find("/p/") + 3);
    // The gateway's port closes while the updater still holds its address.
    auto updater = build_updater(client.app);
    ASSERT_TRUE(updater.ok()) << updater.error().full();
    // Stopping comes after building, because build_updater needs a running gateway to take the
    // address from.
    stop_gateway(client.app);
    const auto checked = updater->check();
    ASSERT_FALSE(checked.ok());
    const std::string text = checked.error().full();
    EXPECT_TRUE(text.starts_with("failed to check for updates: ")) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    const auto errors = log.texts(spdlog::level::err);
    // The failure is logged once, with the same masked text the caller gets.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], text);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

}  // namespace
}  // namespace tolmare::lib
