/*
 * Checks the state of a recording: how its elapsed time is counted, how its tracks are told apart
 * and end, and how its metadata passes through JSON. The clock tests stamp an ActiveRecording from
 * a fake clock and move that clock by hand, so pauses, stops and sleep give exact times without
 * waiting. MachineClocksKeepTheirOrder reads the real clocks instead. The join test runs short
 * real threads, while the JSON tests compare parsed values and written text. Each test builds its
 * own recording, so none depends on another having run.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "recorder/recording_meta.h"
#include "recorder/recording_slot.h"
#include "support/fake_clock.h"

namespace tolmare::audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Stamps the start on both clocks at the same instant. Elapsed time is counted from started_mono,
// while started also takes in time the machine slept.
std::shared_ptr<ActiveRecording> recording_started_at(test::FakeClock& clock) {
    auto rec = std::make_shared<ActiveRecording>();
    rec->started = clock.ordinary_now();
    rec->started_mono = clock.monotonic_now();
    return rec;
}

// Elapsed time is the time since the start less closed pauses and the part of an open pause so
// far. At 40 s that is 40 - 10 (closed, 10 to 20 s) - 10 (open since 30 s) = 20 s.
TEST(RecordingClock, ElapsedLeavesOutPausesAndSleep) {
    test::FakeClock clock;
    auto rec = recording_started_at(clock);
    struct Step {
        std::chrono::seconds at;
        enum { pause, resume, query } what;
        double elapsed;  // for queries
        bool changed;    // for pause and resume
    };
    const std::vector<Step> steps = {
        {0s, Step::query, 0.0, false},      {10s, Step::pause, 0, true},    {15s, Step::query, 10.0, false},
        {16s, Step::pause, 0, false},       {20s, Step::resume, 0, true},   {25s, Step::query, 15.0, false},
        {26s, Step::resume, 0, false},      {30s, Step::pause, 0, true},    {40s, Step::query, 20.0, false},
        {41s, Step::resume, 0, true},       {50s, Step::query, 29.0, false},
    };
    for (const auto& s : steps) {
        // Both clocks move together here, so a difference between them can only come from the
        // suspend further down.
        clock.mono = clock.ordinary = s.at;
        SCOPED_TRACE(s.at.count());
        switch (s.what) {
            case Step::pause:
                EXPECT_EQ(open_pause(*rec, clock), s.changed);
                // Checked after a refused call too: a second pause returns false but must leave
                // the recording paused.
                EXPECT_TRUE(rec->paused->load());
                break;
            case Step::resume:
                EXPECT_EQ(close_pause(*rec, clock), s.changed);
                EXPECT_FALSE(rec->paused->load());
                break;
            case Step::query:
                EXPECT_DOUBLE_EQ(recording_elapsed(*rec, clock), s.elapsed);
                break;
        }
    }
    EXPECT_EQ(rec->pause.paused_total, 21s) << "a repeated pause kept its first start";

    // The machine sleeps for an hour: only the ordinary clock moves.
    clock.suspend(1h);
    // Still 50 - 21 = 29 s: the hour asleep is neither recording nor pause.
    EXPECT_DOUBLE_EQ(recording_elapsed(*rec, clock), 29.0);
    EXPECT_EQ(clock.ordinary_now() - rec->started, 50s + 1h);
}

TEST(RecordingClock, ElapsedEndsWhereTheStopWasAskedAsTheTracksDo) {
    test::FakeClock clock;
    auto rec = recording_started_at(clock);
    clock.mono += 20s;
    // Fixes the end at 20 s. Without that instant the count below would give 20.3 s, longer than
    // the tracks.
    request_stop(*rec, clock);
    // The stopping thread is held up before it counts.
    clock.mono += 300ms;
    EXPECT_DOUBLE_EQ(recording_elapsed(*rec, clock), 20.0);
}

TEST(RecordingClock, ElapsedIsNeverNegative) {
    test::FakeClock clock;
    clock.mono = 100s;
    auto rec = recording_started_at(clock);
    rec->started_mono = RecInstant(200s);  // a start "after" now
    // The difference is 100 - 200 = -100 s, which is clamped to zero.
    EXPECT_EQ(recording_elapsed(*rec, clock), 0.0);

    rec->started_mono = RecInstant(90s);
    // Ten seconds since the start less 60 s of pause would be -50 s.
    rec->pause.paused_total = 60s;  // more pause than recording
    EXPECT_EQ(recording_elapsed(*rec, clock), 0.0);

    rec->pause.paused_total = 0s;
    rec->pause.pause_start = RecInstant(150s);  // an open pause that starts later counts as 0
    EXPECT_DOUBLE_EQ(recording_elapsed(*rec, clock), 10.0);
    // Closing this pause still counts as a change, but its length of 100 - 150 s is added as 0, so
    // paused_total never shrinks.
    EXPECT_TRUE(close_pause(*rec, clock));
    EXPECT_EQ(rec->pause.paused_total, 0s);
}

TEST(RecordingClock, WallClockBefore1970GivesZero) {
    test::FakeClock clock;
    // The wall clock is signed and the result unsigned: a plain cast of -1 would give a huge time
    // instead of 0.
    const std::vector<std::pair<std::int64_t, std::uint64_t>> cases = {
        {1'700'000'000'123, 1'700'000'000'123}, {0, 0}, {-1, 0}, {-86'400'000, 0}};
    for (const auto& [wall, expected] : cases) {
        clock.wall = wall;
        EXPECT_EQ(unix_millis_now(clock), expected) << wall;
    }
}

TEST(RecordingClock, MachineClocksKeepTheirOrder) {
    // The ordinary clock counts suspended time on top of the recording clock, never less.
    Clock& clock = system_clock();
    // The recording clock has to be read first. In the other order, the time between the two reads
    // could put it ahead on a machine that never slept.
    const auto mono = clock.monotonic_now().time_since_epoch();
    const auto ordinary = clock.ordinary_now().time_since_epoch();
    EXPECT_GE(ordinary, mono);
    EXPECT_GT(unix_millis_now(clock), 1'600'000'000'000u);
}

TEST(RecordingTracks, SystemTrackNeedsTheExactName) {
    // The match is on the whole name, with case and spaces counting: a prefix such as
    // "systemgeluid" is no system track.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{}, false},           {{"mic"}, false},         {{"mic", "system"}, true}, {{"system"}, true},
        {{"System"}, false},   {{"systemgeluid"}, false}, {{" system"}, false},
    };
    for (const auto& [names, expected] : cases) {
        std::vector<TrackHandle> tracks;
        for (const auto& n : names) tracks.push_back(TrackHandle{n, {}});
        EXPECT_EQ(has_system_track(tracks), expected) << ::testing::PrintToString(names);
    }
}

TEST(RecordingTracks, JoinTellsPathErrorAndAbnormalEndApart) {
    auto path = JoinHandle<TrackOutcome>::spawn("tolmare-audio-mic", [] {
        // Room for 15 bytes and the closing zero, the least pthread_getname_np accepts. The
        // 17-byte thread name therefore comes back without its "ic".
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return TrackOutcome(fs::path(name));
    });
    ASSERT_TRUE(path.ok());
    auto outcome = path->join();
    // The outer optional says whether the thread returned at all, the inner result whether the
    // track succeeded.
    ASSERT_TRUE(outcome && outcome->ok());
    EXPECT_EQ(outcome->value(), "tolmare-audio-m") << "the kernel keeps 15 bytes of the name";

    auto failed = JoinHandle<TrackOutcome>::spawn("t", [] { return TrackOutcome(Error("kapot")); });
    ASSERT_TRUE(failed.ok());
    outcome = failed->join();
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().full(), "kapot");

    auto abnormal =
        JoinHandle<TrackOutcome>::spawn("t", []() -> TrackOutcome { throw std::runtime_error("paniek"); });
    ASSERT_TRUE(abnormal.ok());
    // An exception stays inside the handle: join gives an empty optional instead of throwing, and
    // "paniek" does not reach the caller this way.
    EXPECT_FALSE(abnormal->join().has_value());
}

TEST(RecordingMetaJson, ReadsDefaultsAndRefusesWrongTypes) {
    RecordingMeta full;
    full.ctype = "intake";
    full.goal = "doel";
    full.participants = "An, Bo";
    full.consent = true;
    full.title = "";
    full.capture_system = false;

    RecordingMeta with_capture_system;
    with_capture_system.capture_system = true;
    RecordingMeta spaced_ctype;
    spaced_ctype.ctype = "  vrij  ";

    struct Case {
        const char* json;
        std::optional<RecordingMeta> expected;
    };
    // A missing key takes its default and an unknown one is ignored. Null counts as missing for
    // goal, participants, title and capture_system, but is refused for ctype and consent. Text is
    // kept as it came, spaces included.
    const std::vector<Case> cases = {
        {R"({})", RecordingMeta{}},
        {R"({"ctype":"intake","goal":"doel","participants":"An, Bo","consent":true,"title":"",
             "capture_system":false,"onbekend":[1,2]})",
         full},
        {R"({"goal":null,"participants":null,"title":null,"capture_system":null})", RecordingMeta{}},
        {R"({"capture_system":true})", with_capture_system},
        {R"({"ctype":"  vrij  "})", spaced_ctype},
        {R"({"ctype":null})", std::nullopt},
        {R"({"ctype":3})", std::nullopt},
        {R"({"consent":null})", std::nullopt},
        {R"({"consent":"ja"})", std::nullopt},
        {R"({"goal":5})", std::nullopt},
        {R"({"title":{}})", std::nullopt},
        {R"({"capture_system":1})", std::nullopt},
        {R"([])", std::nullopt},
        {R"("vrij")", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases) {
        // The parse throws on malformed text, so each case has to be valid JSON; what is refused
        // is its shape or types.
        const auto read = recording_meta_from_json(nlohmann::json::parse(c.json));
        EXPECT_EQ(read ? std::optional(read.value()) : std::nullopt, c.expected) << c.json;
    }
    EXPECT_EQ(default_ctype(), "vrij");
}

TEST(RecordingMetaJson, WritesEveryKeyInFieldOrderAndReadsItBack) {
    // Unset goal, participants and title are written as null, but an unset capture_system leaves
    // its key out.
    const std::vector<std::pair<RecordingMeta, std::string>> cases = {
        {RecordingMeta{}, R"({"ctype":"vrij","goal":null,"participants":null,"consent":false,"title":null})"},
        {RecordingMeta{"intake", "g", "p", true, "t", true},
         R"({"ctype":"intake","goal":"g","participants":"p","consent":true,"title":"t","capture_system":true})"},
    };
    for (const auto& [meta, text] : cases) {
        strict_json::Writer w(false);
        write_recording_meta(w, meta);
        // Compared as text because nlohmann::json sorts its keys, so a parsed copy could not show
        // the field order.
        EXPECT_EQ(w.text(), text);
        const auto read = recording_meta_from_json(nlohmann::json::parse(text));
        ASSERT_TRUE(read.ok()) << text;
        EXPECT_EQ(read.value(), meta);
    }
}

}  // namespace
}  // namespace tolmare::audio
