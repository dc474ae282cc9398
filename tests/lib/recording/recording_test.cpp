// The recording's life cycle on the fake capture layer: the start's guards and track waits,
// pause, resume and status, the stop into the vault and its failures. The tracks are written
// by the real track writers on the machine's clock; the recording's own clock can jump ahead.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <latch>
#include <stdexcept>

#include "audio/wav.h"
#include "lib/commands/recording_commands.h"
#include "lib/recording/busy.h"
#include "lib/recording/recording_fixture.h"
#include "lib/recording/start.h"
#include "lib/recording/stop.h"
#include "platform/system_values.h"
#include "recorder/recording_meta.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/threads.h"
#include "vault/manifest.h"
#include "vault/vault_file.h"
#include "vault/vault_move.h"

namespace tolmare::lib {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::eventually;
using test::names_in;
using namespace std::chrono_literals;

// The choice for the system track has three values in these tests: unset and true both ask for it,
// as the two-track stop shows for unset, while false leaves a recording of the microphone alone.
audio::RecordingMeta meta_with(std::optional<bool> capture_system) {
    audio::RecordingMeta meta;
    meta.ctype = "intake";
    meta.title = "Gesprek met An";
    meta.consent = true;
    meta.capture_system = capture_system;
    return meta;
}

// Replaces the stored microphone consent while it lives.
struct ConsentScope {
    // An empty source is what the destructor puts back too, so a test case without its own consent
    // may pass nullptr here. The destructor does not return to an earlier source, so scopes must
    // not be nested: the end of an inner one would also undo the outer one.
    explicit ConsentScope(std::function<std::optional<std::string>(platform::ConsentPlace)> source) {
        platform::override_microphone_consent(std::move(source));
    }
    ~ConsentScope() { platform::override_microphone_consent({}); }
};

// Takes the ordered JSON type because plain nlohmann::json sorts its keys, and the order in which
// the fields were inserted would be lost before it could be compared.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

// The calls below pass the fixture's own app and env on, so a test that changes env, such as the
// start wait or the track's size limit, must do so before it calls start.
class Recording : public test::RecordingFixture {
public:
    Result<StartedRecording> start(const audio::RecordingMeta& meta = meta_with(std::nullopt),
                                   std::optional<std::string> mic = std::nullopt) {
        return start_recording_blocking(app, meta, std::move(mic), env);
    }
    Result<StopResult> stop() { return finalize_recording(app, state(), env); }
    // The answer is turned into plain JSON, which sorts the keys; the dumps compared below are
    // therefore alphabetical. When the status itself fails, the test is marked as failed and gets
    // a null value, so that it can run on.
    json status() {
        auto s = recording_status(app, env);
        EXPECT_TRUE(s.ok());
        return s ? json(s.value()) : json();
    }
    // Nothing of a refused or aborted start is left.
    void expect_nothing_left() {
        EXPECT_TRUE(names_in(data / "recordings").empty()) << testing::PrintToString(names_in(data / "recordings"));
        // This holds only as long as the test has had no successful stop, because a stop makes the
        // vault folder and leaves the recording in it.
        EXPECT_FALSE(fs::exists(data / "vault"));
        EXPECT_FALSE(state().recording.load());
        EXPECT_FALSE(is_busy(app));
        EXPECT_TRUE(helpers.started().empty()) << testing::PrintToString(helpers.started());
        EXPECT_TRUE(events.all().empty());
    }
};

TEST_F(Recording, ARefusedStartLeavesNothingBehind) {
    // Builds a source that denies in one place and allows in the others, so that the refusal text
    // can come from that place alone. The capitals, the space and the tab around the word must not
    // keep it from being recognised.
    const auto deny = [](platform::ConsentPlace where) {
        return [where](platform::ConsentPlace p) {
            return p == where ? std::optional<std::string>(" DENY\t") : std::optional<std::string>("Allow");
        };
    };
    struct Case {
        const char* name;
        std::function<void(AppState&)> arrange;
        std::function<std::optional<std::string>(platform::ConsentPlace)> consent;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"secondary instance", [](AppState& s) { s.primary = false; }, nullptr, secondary_instance_text},
        {"update under way", [](AppState&) { update_in_progress = true; }, nullptr, update_running_text},
        {"recording running",
         [](AppState& s) { s.slot.lock()->running = audio::Running{std::make_shared<audio::ActiveRecording>(), {}, {}, {}}; },
         nullptr, already_recording_text},
        {"machine-wide consent", nullptr, deny(platform::ConsentPlace::machine), consent_machine_text},
        {"user consent", nullptr, deny(platform::ConsentPlace::user), consent_user_text},
        {"desktop programs' consent", nullptr, deny(platform::ConsentPlace::user_desktop_programs),
         consent_user_text},
    };
    // The cases share one app, so each of them must be undone before the next: a guard left active
    // could answer first and hide the one under test. The consent goes back by itself when its
    // scope ends with the iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange) c.arrange(state());
        ConsentScope consent(c.consent);
        auto refused = start();
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().full(), c.text);
        EXPECT_TRUE(names_in(data / "recordings").empty());
        // A refused start must not have touched the capture layer at all; a stream that was opened
        // and closed again would count as a mistake here too.
        EXPECT_TRUE(audio->streams().empty());
        state().primary = true;
        update_in_progress = false;
        state().slot.lock()->running.reset();
    }
    expect_nothing_left();
}

// Space around the word is dropped, the no-break space and the line break included, and case is
// ignored, but the rest must match as a whole: "denied" and "de ny" refuse nothing. With Deny for
// both the machine and the user, the text is the machine's.
TEST_F(Recording, OnlyDenyInAnyCaseRefusesTheMicrophoneAndTheMachineWins) {
    using platform::ConsentPlace;
    struct Case {
        std::optional<std::string> machine, user, desktop;
        std::optional<std::string> refusal;
    };
    const std::optional<std::string> none;
    const std::vector<Case> cases = {
        {none, none, none, none},
        {"Allow", "allow", "", none},
        {"denied", " ", "Prompt", none},
        {"deny", none, none, consent_machine_text},
        {"\u00a0Deny\n", "Deny", none, consent_machine_text},
        {"Allow", "dEnY", none, consent_user_text},
        {none, "Allow", "  deny ", consent_user_text},
        {none, "de ny", none, none},
    };
    for (const auto& c : cases) {
        ConsentScope consent([&](ConsentPlace p) {
            return p == ConsentPlace::machine ? c.machine : p == ConsentPlace::user ? c.user : c.desktop;
        });
        EXPECT_EQ(microphone_consent_refusal(), c.refusal)
            << c.machine.value_or("-") << " | " << c.user.value_or("-") << " | " << c.desktop.value_or("-");
    }
}

TEST_F(Recording, AStalledMicrophoneEndsTheStartAfterFiveSeconds) {
    // Without packets the microphone's stream delivers nothing, so the start can only end by its
    // own time limit.
    feeding = false;
    // The default wait of the recorder is put in place, whatever the fixture has set, because the
    // real duration is measured below.
    env.start_wait = RecorderEnv{}.start_wait;
    const auto began = std::chrono::steady_clock::now();
    auto refused = start();
    const auto waited = std::chrono::steady_clock::now() - began;

    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(),
              "opname niet gestart: mic: de bron reageert niet op tijd — probeer het opnieuw, of kies een andere "
              "microfoon");
    // Only a lower bound is checked, on the machine's steady clock: a slow machine may take
    // longer, but a start that gave up before its full wait is caught.
    EXPECT_GE(waited, 5s);
    EXPECT_FALSE(state().slot.lock()->running);
    expect_nothing_left();
    // The track that was let go sees the stop and lets its device go.
    EXPECT_TRUE(eventually([&] { return audio->live_streams() == 0; }));
}

TEST_F(Recording, AMicrophoneThatCannotStartNamesItsTrackBeforeItsCause) {
    struct Case {
        const char* name;
        std::function<void(test::FakeAudioBackend&)> arrange;
        std::string text;  // the whole answer, or its start when it ends in ": "
    };
    const std::vector<Case> cases = {
        {"no microphone", [](test::FakeAudioBackend& a) { a.set_default(platform::Flow::capture, std::nullopt); },
         "opname niet gestart: mic: geen microfoon gevonden"},
        {"the device refuses", [](test::FakeAudioBackend& a) { a.fail_start("mic1", "Device or resource busy"); },
         "opname niet gestart: mic: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*audio);
        auto refused = start();
        ASSERT_FALSE(refused.ok());
        // A text that ends in a colon and a space is compared as a prefix, since what follows is
        // the cause as the device layer words it. The other text must match in full, so nothing
        // may be added behind it.
        if (c.text.ends_with(": "))
            EXPECT_EQ(refused.error().full().rfind(c.text, 0), 0u) << refused.error().full();
        else
            EXPECT_EQ(refused.error().full(), c.text);
        // Both faults are taken back after each case, whichever was set; otherwise the missing
        // default device of the first case would also answer for the second.
        audio->set_default(platform::Flow::capture, "mic1");
        audio->fail_start("mic1", std::nullopt);
    }
    expect_nothing_left();
}

TEST_F(Recording, ASlowSystemTrackIsKeptAFailingOneDropped) {
    struct Case {
        const char* name;
        std::optional<bool> capture_system;
        std::function<void(test::FakeAudioBackend&)> arrange;
        bool kept;
        std::string warning;  // its start
    };
    // The latch holds up the building of the speaker's stream and is counted down once for each
    // case that keeps the system track. It starts at 1, so no more than one case in the table may
    // have kept set.
    std::latch release_speaker(1);
    const std::vector<Case> cases = {
        {"slow",
         std::nullopt,
         [&](test::FakeAudioBackend& a) {
             // The hook holds up the speaker's endpoint alone; the microphone is built normally,
             // so the start can succeed while the system track is still waiting.
             a.on_build = [&](const platform::Endpoint& e) {
                 if (e.id == "spk1") release_speaker.wait();
             };
         },
         true,
         "spoor start traag: system: de bron reageert niet op tijd — probeer het opnieuw, of kies een andere "
         "microfoon"},
        {"failing", true, [](test::FakeAudioBackend& a) { a.fail_start("spk1", "Entity killed"); }, false,
         "spoor wordt overgeslagen: system: "},
        {"not asked", false, nullptr, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange) c.arrange(*audio);
        test::LogCapture log("tolmare_client_lib::audio");
        auto started = start(meta_with(c.capture_system));
        ASSERT_TRUE(started.ok()) << started.error().full();
        EXPECT_EQ(started->capture_system, c.kept);
        std::vector<std::string> track_warnings;
        // Other warnings may reach the same logger, so only those that begin with the word for a
        // track are counted. Exactly one is expected for a slow or failing track, and none when
        // the track was not asked for.
        for (const auto& w : log.warnings())
            if (w.starts_with("spoor ")) track_warnings.push_back(w);
        if (c.warning.empty()) {
            EXPECT_TRUE(track_warnings.empty()) << testing::PrintToString(track_warnings);
        } else {
            ASSERT_EQ(track_warnings.size(), 1u) << testing::PrintToString(log.lines());
            EXPECT_TRUE(track_warnings[0].starts_with(c.warning)) << track_warnings[0];
        }
        if (c.kept) {
            // The slow track goes on starting in the background and belongs to the recording.
            release_speaker.count_down();
            // Waiting for the stream comes before the stop, so that the late track has really
            // started by the time two tracks are expected in the vault.
            EXPECT_TRUE(started_stream("spk1"));
        }

        auto stopped = stop();
        ASSERT_TRUE(stopped.ok()) << stopped.error().full();
        EXPECT_EQ(stopped->item.tracks_total, c.kept ? 2u : 1u);
        // A track dropped at the start is no part of the recording: it is missing from the total,
        // which is then 1, and is not listed among the failed tracks either.
        EXPECT_TRUE(stopped->mislukte_sporen.empty());
        const std::vector<std::string> files = c.kept ? std::vector<std::string>{"manifest.json", "mic.wav.age",
                                                                                   "system.wav.age"}
                                                      : std::vector<std::string>{"manifest.json", "mic.wav.age"};
        EXPECT_EQ(names_in(vault(started->local_id)), files);
        audio->on_build = nullptr;
        audio->fail_start("spk1", std::nullopt);
    }
}

TEST_F(Recording, PauseResumeAndStatusFollowTheRecordingClock) {
    EXPECT_EQ(status().dump(), R"({"elapsed_sec":0.0,"level":0.0,"local_id":null,"paused":false,"pending":0,"recording":false})");
    // The dump above cannot show the order of the fields, because its keys are sorted. The ordered
    // answer is therefore asked for separately.
    const auto ordered = recording_status(app, env);
    ASSERT_TRUE(ordered.ok());
    EXPECT_EQ(keys_of(*ordered),
              (std::vector<std::string>{"recording", "paused", "local_id", "elapsed_sec", "pending", "level"}));

    auto started = start();
    ASSERT_TRUE(started.ok()) << started.error().full();
    json s = status();
    EXPECT_EQ(s["recording"], true);
    EXPECT_EQ(s["paused"], false);
    EXPECT_EQ(s["local_id"], started->local_id);
    EXPECT_LT(s["elapsed_sec"].get<double>(), 60.0);
    // The microphone's packets of 1000, as the conversion gives them back: 999 of full scale.
    const double fed_level = 999.0 / 32767.0;
    EXPECT_TRUE(test::eventually([&] { return status()["level"].get<double>() == fed_level; }))
        << status()["level"];

    // The returned value tells whether the call changed anything: true for the first pause or
    // resume, false for a repeated one, which is not an error.
    EXPECT_EQ(pause_recording(app, env).value(), true);
    EXPECT_EQ(pause_recording(app, env).value(), false) << "an open pause keeps its start";
    clock.jump(600s);
    s = status();
    EXPECT_EQ(s["paused"], true);
    EXPECT_EQ(s["level"], 0.0) << "nothing is recorded while paused";
    EXPECT_LT(s["elapsed_sec"].get<double>(), 60.0) << "a pause does not count";
    EXPECT_EQ(resume_recording(app, env).value(), true);
    EXPECT_EQ(resume_recording(app, env).value(), false);
    // Only this jump may count. With the 600 seconds of the pause included, the time would be at
    // least 720; without them it is 120 plus the few real seconds of the test, which stays below
    // 180.
    clock.jump(120s);
    s = status();
    EXPECT_EQ(s["paused"], false);
    EXPECT_GE(s["elapsed_sec"].get<double>(), 120.0);
    // A microphone that stops delivering stops showing a level.
    feeding = false;
    EXPECT_TRUE(test::eventually([&] { return status()["level"].get<double>() == 0.0; })) << status()["level"];
    feeding = true;
    // This still looks at the status taken right after the jump, so the time spent waiting for the
    // level to drop does not count against the limit.
    EXPECT_LT(s["elapsed_sec"].get<double>(), 180.0);

    // A stop during an open pause leaves that pause out too.
    EXPECT_EQ(pause_recording(app, env).value(), true);
    // Had the open pause counted, the duration would be at least 3720 seconds instead of something
    // between 120 and 180.
    clock.jump(3600s);
    auto stopped = stop();
    ASSERT_TRUE(stopped.ok()) << stopped.error().full();
    EXPECT_GE(stopped->item.duration_sec, 120.0);
    EXPECT_LT(stopped->item.duration_sec, 180.0);

    for (auto* command : {&pause_recording, &resume_recording}) {
        auto refused = (*command)(app, env);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().full(), "er loopt geen opname");
    }
    // Compared with the first status only the pending count differs: the stopped recording now
    // waits in the vault.
    EXPECT_EQ(status().dump(), R"({"elapsed_sec":0.0,"level":0.0,"local_id":null,"paused":false,"pending":1,"recording":false})");
}

TEST_F(Recording, AStopHandsBothTracksToTheVault) {
    const auto meta = meta_with(std::nullopt);
    auto started = start(meta);
    ASSERT_TRUE(started.ok()) << started.error().full();
    const std::string id = started->local_id;
    EXPECT_TRUE(started->capture_system);
    EXPECT_EQ(id.size(), 13u);
    EXPECT_TRUE(state().recording.load());
    EXPECT_EQ(state().slot.lock()->running->local_id, id);
    // The folder of the unencrypted tracks must be open to its owner alone. The mask leaves out
    // special bits such as set-group-id, which say nothing about who can read it.
    EXPECT_EQ(fs::status(plain(id)).permissions() & fs::perms::all, fs::perms::owner_all);

    // Every thread of the recording runs under its name, as far as the kernel keeps it.
    for (const char* name : {"tolmare-audio-m", "tolmare-audio-s", "tolmare-opnamed", "tolmare-spoor-b"})
        EXPECT_TRUE(eventually([&] { return test::thread_runs(name); })) << name;
    EXPECT_EQ(helpers.started(),
              (std::vector<std::string>{"tolmare-opnameduur", "tolmare-opnameduur-ui", "tolmare-spoor-bewaker"}));

    // meta.json carries the start time of the registration, taken after the tracks started.
    auto opname = vault::parse_opname_meta(test::read_file(plain(id) / "meta.json"));
    ASSERT_TRUE(opname.ok()) << opname.error().full();
    EXPECT_EQ(opname->meta, meta);
    // The id is itself a number that can be compared with the start time, and it may not be later
    // than that time. The same start time must turn up in the slot, in meta.json and in the answer
    // to the stop.
    EXPECT_GE(std::stoull(opname->started_at), std::stoull(id));
    EXPECT_EQ(state().slot.lock()->running->started_at, opname->started_at);

    auto stopped = stop();
    ASSERT_TRUE(stopped.ok()) << stopped.error().full();
    const auto answer = stop_result_json(*stopped);
    EXPECT_EQ(keys_of(answer),
              (std::vector<std::string>{"local_id", "ctype", "duration_sec", "started_at", "tracks_total",
                                        "tracks_uploaded", "conversation_id", "geblokkeerd", "afgerond",
                                        "overgeslagen_sporen", "wacht_op_bevestiging", "afgekapt",
                                        "mislukte_sporen"}));
    EXPECT_EQ(answer["local_id"], id);
    EXPECT_EQ(answer["ctype"], "intake");
    EXPECT_EQ(answer["started_at"], opname->started_at);
    EXPECT_EQ(answer["tracks_total"], 2);
    EXPECT_EQ(answer["tracks_uploaded"], 0);
    EXPECT_TRUE(answer["conversation_id"].is_null());
    EXPECT_EQ(answer["afgerond"], false);
    EXPECT_EQ(answer["afgekapt"], false);
    EXPECT_EQ(answer["mislukte_sporen"], json::array());
    EXPECT_FALSE(state().recording.load());
    EXPECT_FALSE(is_busy(app));

    EXPECT_FALSE(fs::exists(plain(id)));
    EXPECT_EQ(names_in(vault(id)), (std::vector<std::string>{"manifest.json", "mic.wav.age", "system.wav.age"}));
    auto manifest = vault::read_manifest(vault(id));
    ASSERT_TRUE(manifest.ok()) << manifest.error().full();
    EXPECT_FALSE(manifest->bezig);
    EXPECT_EQ(manifest->meta, meta);
    EXPECT_EQ(manifest->duration_sec, stopped->item.duration_sec);
    EXPECT_FALSE(manifest->zolk_fingerprint) << "not paired";

    // The microphone's track: a canonical WAV whose every sample is the fed one, converted.
    auto wav = vault::decrypt_vault_file(vault(id) / "mic.wav.age");
    ASSERT_TRUE(wav.ok()) << wav.error().full();
    // More than one sample is required, as the count below would also hold for an empty track. It
    // also keeps the unsigned subtraction of the header's size from wrapping round.
    ASSERT_GT(wav->size(), audio::wav_header_bytes + 2);
    const auto header = audio::wav_header(16000, static_cast<std::uint32_t>(wav->size() - audio::wav_header_bytes));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), wav->begin()));
    // Each sample takes two bytes. They are copied rather than read in place, because the
    // decrypted file is a plain run of bytes.
    std::vector<std::int16_t> samples((wav->size() - audio::wav_header_bytes) / 2);
    std::memcpy(samples.data(), wav->data() + audio::wav_header_bytes, samples.size() * 2);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 999), static_cast<long>(samples.size()));

    // A second stop finds nothing and changes nothing.
    auto again = stop();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().full(), "er loopt geen opname");
    EXPECT_TRUE(again.error().is<NoRecording>());
}

TEST_F(Recording, AStatusDuringTheStartWaitsAndSeesTheNewRecording) {
    // Holding back the packets keeps the start in its wait for the microphone, and so keeps it
    // inside the mutex long enough for a status to be asked.
    feeding = false;
    auto starting = std::async(std::launch::async, [&] { return start(); });
    ASSERT_TRUE(started_stream("mic1"));  // the start holds the recording mutex from here on
    // It does not matter whether this thread reaches the mutex before or after the start lets go
    // of it: in both cases the answer must already show the new recording.
    auto asking = std::async(std::launch::async, [&] { return status(); });
    feeding = true;

    auto started = starting.get();
    ASSERT_TRUE(started.ok()) << started.error().full();
    const json s = asking.get();
    EXPECT_EQ(s["recording"], true);
    EXPECT_EQ(s["local_id"], started->local_id);
}

TEST_F(Recording, WhileFinalizingTheClientIsBusyButNoLongerRecording) {
    ASSERT_TRUE(start().ok());
    // The test takes the lock that the stop needs for the vault, which freezes the stop halfway:
    // the slot is already empty, but the tracks have not been moved.
    std::unique_lock vault_lock(vault::vault_finalize_lock());
    auto stopping = std::async(std::launch::async, [&] { return stop(); });
    ASSERT_TRUE(eventually([&] { return state().finalizing.load(); }));

    const json s = status();
    EXPECT_EQ(s["recording"], false);
    EXPECT_TRUE(s["local_id"].is_null());
    EXPECT_TRUE(is_busy(app));
    EXPECT_FALSE(state().recording.load());
    // This second stop runs on the thread that holds the vault lock, so it must be refused before
    // it tries to take that lock; otherwise the test would hang here.
    auto second = stop();
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().is<NoRecording>());
    EXPECT_EQ(pause_recording(app, env).error().full(), "er loopt geen opname");

    // The lock has to be released before the result is awaited, because the first stop cannot
    // finish without it.
    vault_lock.unlock();
    auto stopped = stopping.get();
    ASSERT_TRUE(stopped.ok()) << stopped.error().full();
    EXPECT_FALSE(is_busy(app));
}

TEST_F(Recording, AFailedStopLeavesTheTracksForLater) {
    struct Case {
        const char* name;
        std::function<void(Recording&)> arrange;
        std::string error;  // its start
        std::vector<std::string> plain_left;
        bool manifest_bezig;  // a manifest was written and is still unfinished
    };
    const std::vector<Case> cases = {
        {"no track wrote a file", [](Recording& t) { t.env.track.max_data_bytes = 100; },
         "geen enkel audiospoor kon worden opgenomen", {"meta.json", "mic.wav"}, false},
        {"the vault folder cannot be made", [](Recording& t) { test::write_file(t.data / "vault", "geen map"); },
         "vault-map maken: ", {"meta.json", "mic.wav"}, false},
        {"encryption fails",
         [](Recording& t) {
             t.store->refuse_reads(Error("sleutelbos op slot"));
             t.store->refuse_writes(Error("sleutelbos op slot"));
         },
         "", {"meta.json", "mic.wav"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        test::LogCapture log("tolmare_client_lib::audio");
        // With the microphone as the single track, its failure leaves no track at all, which is
        // what the first case needs. The case is arranged before the start, so the track gets the
        // small size limit from the beginning.
        auto started = start(meta_with(false));
        ASSERT_TRUE(started.ok()) << started.error().full();
        const std::string id = started->local_id;

        auto stopped = stop();
        ASSERT_FALSE(stopped.ok());
        const std::string error = stopped.error().full();
        // An empty text matches any error. The encryption case uses this and is checked further
        // down by looking for its cause somewhere in the message.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(names_in(plain(id)), c.plain_left);
        EXPECT_EQ(fs::exists(vault(id) / "manifest.json"), c.manifest_bezig);
        if (c.manifest_bezig) {
            EXPECT_NE(error.find("sleutelbos op slot"), std::string::npos) << error;
            auto manifest = vault::read_manifest(vault(id));
            ASSERT_TRUE(manifest.ok()) << manifest.error().full();
            EXPECT_TRUE(manifest->bezig);
        }
        if (c.error.starts_with("geen enkel")) {
            const auto errors = log.texts(spdlog::level::err);
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back().rfind("spoor mic mislukt: WAV-sample schrijven: ", 0), 0u) << errors.back();
        }
        // The recording is over either way.
        EXPECT_FALSE(state().slot.lock()->running);
        EXPECT_FALSE(is_busy(app));
        // A failed stop cannot be repeated with another stop: the slot was emptied the first time,
        // and what is left lies in the plain folder.
        EXPECT_TRUE(stop().error().is<NoRecording>());

        env.track.max_data_bytes = audio::wav_max_data_bytes;
        // In the second case this path is an ordinary file. It must go, or the third case would
        // fail on making the folder before it came to the encryption; remove_all handles a file, a
        // folder and a missing path alike.
        fs::remove_all(data / "vault");
        store->refuse_reads(std::nullopt);
        store->refuse_writes(std::nullopt);
    }
}

TEST_F(Recording, ASystemTrackLostForAWhileGoesToTheVaultAndIsListedAsFailed) {
    auto started = start();
    ASSERT_TRUE(started.ok()) << started.error().full();
    // The first stream is kept to compare with: the track counts as recovered only when the
    // speaker's latest stream is a different one and has started.
    const auto first = started_stream("spk1");
    ASSERT_TRUE(first);
    first->raise_error("Entity killed");
    // Opened again after its back-off.
    ASSERT_TRUE(eventually([&] {
        const auto s = audio->last_stream("spk1");
        return s != first && s->started();
    }));

    auto stopped = stop();
    ASSERT_TRUE(stopped.ok()) << stopped.error().full();
    // Being listed as failed does not mean being left out: the track has a gap, yet it still
    // counts in the total of 2 and its file is in the vault.
    EXPECT_EQ(stopped->mislukte_sporen, std::vector<std::string>{"system"});
    EXPECT_EQ(stopped->item.tracks_total, 2u);
    EXPECT_EQ(names_in(vault(started->local_id)),
              (std::vector<std::string>{"manifest.json", "mic.wav.age", "system.wav.age"}));
}

TEST_F(Recording, AfterACutOffTheStopCountsOnlyTheAudioTheTracksHold) {
    auto started = start(meta_with(false));
    ASSERT_TRUE(started.ok()) << started.error().full();
    // What the limit thread does at the deadline; the page stops the recording an hour later.
    const auto active = state().slot.lock()->running->recording;
    // The cut-off is noted before the stop is signalled, so that a thread which sees the stop can
    // also find the reason for it.
    active->afgekapt->store(true);
    active->stop->store(true);
    clock.jump(3600s);

    auto stopped = stop();
    ASSERT_TRUE(stopped.ok()) << stopped.error().full();
    EXPECT_TRUE(stopped->afgekapt);
    // By the clock the recording would have lasted more than 3600 seconds. A duration under a
    // minute but above zero shows that the length was taken from the recorded audio.
    EXPECT_LT(stopped->item.duration_sec, 60.0);
    EXPECT_GT(stopped->item.duration_sec, 0.0);
}

TEST_F(Recording, AFaultInTheStartIsAnsweredAsTheStartsOwnAndPoisonsTheRecordingMutex) {
    {
        ConsentScope consent([](platform::ConsentPlace) -> std::optional<std::string> {
            throw std::runtime_error("register onleesbaar");
        });
        // This goes through the command instead of the blocking start that the other tests use,
        // since the command is what turns the exception into an error with its own prefix.
        auto answer = start_recording_command(app, meta_with(false), std::nullopt, env);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().full(), "opname starten: register onleesbaar");
    }
    // The start held the mutex when it failed; nothing trusts the slot any more.
    EXPECT_EQ(start().error().full(), "state vergrendeld");
    EXPECT_EQ(pause_recording(app, env).error().full(), "state vergrendeld");
    EXPECT_EQ(resume_recording(app, env).error().full(), "state vergrendeld");
    EXPECT_EQ(recording_status(app, env).error().full(), "state vergrendeld");
    EXPECT_EQ(stop().error().full(), "state vergrendeld");
    // A stop that is refused at the mutex must not leave this flag set, or the client would seem
    // to be finalizing with no stop under way.
    EXPECT_FALSE(state().finalizing.load());
}

}  // namespace
}  // namespace tolmare::lib
