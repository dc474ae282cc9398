// The three sync commands as the page calls them: tolmare-invoke as a real process, paired with
// zolk-dev over TLS, its secrets in a real keyring; and a recording made on a private PulseAudio
// daemon that reaches the server with its note.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "lib/app/app_state.h"
#include "support/age_reader.h"
#include "support/digest.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "sync/resend.h"
#include "sync/sync_fixture.h"
#include "upload/outcome.h"

namespace tolmare::sync {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Each case puts recordings and, where it matters, a pairing in place through the fixture, then
// drives a child process with JSON requests and compares its answers, the manifests on disk and
// what the server saw. A batch given to run_invoke is fixed beforehand and yields the output lines
// afterwards, while an InvokeSession stays open between calls, so a test can act meanwhile and has
// to finish it. The second fixture adds a sound daemon, so that one recording can go from
// microphone to server within a single session.
class SyncCommands : public test::PairedDevice {};

// Neither pair() nor recording() is called, so a device without a pairing must still get an ok
// report, not an error.
TEST_F(SyncCommands, AnEmptyDeviceAnswersZerosInKeyOrder) {
    test::InvokeSession invoke;
    EXPECT_EQ(invoke.call("sync_now")["ok"]["remaining"], 0);
    // Compared as raw text because nlohmann::json sorts its object keys, which would hide the
    // order in the parsed answer. It has to come before the next call, whose answer becomes the
    // last line.
    EXPECT_EQ(invoke.last_line(),
              R"({"id":1,"ok":{"geblokkeerd":0,"uploaded":0,"remaining":0,"errors":[],"reauth_required":false}})");
    // call() hands back the answer without its id, whereas run.answer() further down keeps it.
    EXPECT_EQ(invoke.call("list_pending"), (json{{"ok", json::array()}}));
    EXPECT_EQ(invoke.finish(), 0);
}

TEST_F(SyncCommands, ARevokedDeviceHearsOfItBeforeTheAnswer) {
    pair();
    recording("1712345678901");
    // Only the server is told. The device still holds its pairing and has to learn of the
    // revocation from the pass itself.
    zolk.control("POST", "/__zolk/devices/revoke", {{"device_name", "proefapparaat"}});
    const auto run = test::run_invoke({{{"id", 1}, {"cmd", "sync_now"}}});
    std::vector<std::string> order;
    // An event is noted by its name and an answer by its id, so the list shows how the two
    // interleave. A line with neither would become "null" and fail the comparison.
    for (const auto& line : run.lines) order.push_back(line.contains("event") ? line["event"].get<std::string>()
                                                                              : line.value("id", json()).dump());
    EXPECT_EQ(order, (std::vector<std::string>{"tolmare://pairing-revoked", "1"}));
    const json report = run.answer(1)["ok"];
    EXPECT_EQ(report["reauth_required"], true);
    // The recording is not lost with the pairing: it still counts as remaining, and its error
    // names its folder.
    EXPECT_EQ(report["remaining"], 1);
    EXPECT_EQ(report["errors"], json::array({folder("1712345678901").string() + ": " + std::string(upload::Revoked::text)}));
}

TEST_F(SyncCommands, ResendLiftsOnlyWhatTheBlockHolds) {
    vault::Manifest too_large = vault::read_manifest(recording("1712345678901", 41, std::string(upload::TeGroot::text))).value();
    // Progress and resample_cid are set on purpose: if lifting the block also cleared them, the
    // comparison with the stored manifest below would fail.
    too_large.tracks[0].uploaded = true;
    too_large.resample_cid = 40;
    ASSERT_TRUE(vault::write_manifest(too_large, folder(too_large.local_id)));

    vault::Manifest waiting = vault::read_manifest(recording("1712345678902", 42, std::string(upload::AndereZolk::text))).value();
    waiting.wacht_op_bevestiging = true;
    // Gives the lift a fingerprint to clear, next to the waiting flag, the resample_cid and the
    // uploaded track.
    waiting.zolk_fingerprint = std::string(64, 'b');
    waiting.resample_cid = 43;
    waiting.tracks[0].uploaded = true;
    ASSERT_TRUE(vault::write_manifest(waiting, folder(waiting.local_id)));

    // Blocked and completed at once: completion must win, so the resend is refused and even the
    // block stays.
    vault::Manifest completed = vault::read_manifest(recording("1712345678903", 44, "overgeslagen")).value();
    completed.afgerond = true;
    ASSERT_TRUE(vault::write_manifest(completed, folder(completed.local_id)));

    // Request 1 shows that blanks around the id are trimmed and that a `local_id` beside `localId`
    // does no harm. Requests 4 to 6 fail on the form of the id, 7 is well formed but has no
    // recording, and 8 has the key in the wrong spelling.
    const auto run = test::run_invoke({
        {{"id", 1}, {"cmd", "opnieuw_versturen"}, {"args", {{"localId", " 1712345678901\t"}, {"local_id", "x"}}}},
        {{"id", 2}, {"cmd", "opnieuw_versturen"}, {"args", {{"localId", "1712345678902"}}}},
        {{"id", 3}, {"cmd", "opnieuw_versturen"}, {"args", {{"localId", "1712345678903"}}}},
        {{"id", 4}, {"cmd", "opnieuw_versturen"}, {"args", {{"localId", "a/b"}}}},
        {{"id", 5}, {"cmd", "opnieuw_versturen"}, {"args", {{"localId", "17 12"}}}},
        {{"id", 6}, {"cmd", "opnieuw_versturen"}, {"args", {{"localId", ""}}}},
        {{"id", 7}, {"cmd", "opnieuw_versturen"}, {"args", {{"localId", "1712345678999"}}}},
        {{"id", 8}, {"cmd", "opnieuw_versturen"}, {"args", {{"local_id", "1712345678901"}}}},
    });
    // A success carries no data, so its effect is checked through the manifests below.
    EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(run.answer(3), (json{{"id", 3}, {"err", already_completed_text}}));
    for (int id : {4, 5, 6}) EXPECT_EQ(run.answer(id), (json{{"id", id}, {"err", "ongeldige opname-id"}}));
    EXPECT_TRUE(run.answer(7)["err"].get<std::string>().starts_with("manifest lezen: ")) << run.answer(7).dump();
    EXPECT_EQ(run.answer(8), (json{{"id", 8}, {"err", "opdracht opnieuw_versturen: argument `localId` ontbreekt"}}));

    // A refused recording keeps its conversation and progress.
    too_large.geblokkeerd.reset();
    // The expected value is the manifest as written with just the block removed, so equality also
    // proves that uploaded and resample_cid 40 survived.
    EXPECT_EQ(manifest("1712345678901"), too_large);
    // One made for another server starts afresh on this one.
    lift_block(waiting);
    EXPECT_EQ(manifest("1712345678902"), waiting);
    // The comparison above used lift_block for its expected side and would pass if that function
    // cleared too little, so the cleared fields are named one by one.
    EXPECT_EQ(waiting.conversation_id, std::nullopt);
    EXPECT_EQ(waiting.zolk_fingerprint, std::nullopt);
    EXPECT_EQ(waiting.resample_cid, std::nullopt);
    EXPECT_FALSE(waiting.tracks[0].uploaded);
    EXPECT_FALSE(waiting.wacht_op_bevestiging);
    EXPECT_EQ(manifest("1712345678903"), completed);
}

TEST_F(SyncCommands, ASecondaryInstanceListsButNeitherSyncsNorResends) {
    pair();
    recording("1712345678901", std::nullopt, "geweigerd");
    // Has to stay open until the batch below has run, since that batch is secondary only beside a
    // first process. Waiting for an answer makes sure the first one is up.
    test::InvokeSession primary;
    ASSERT_TRUE(primary.call("list_pending").contains("ok"));
    // Drops whatever the pairing sent, so the emptiness check at the end covers just what follows.
    zolk.clear_requests();

    const auto run = test::run_invoke({
        {{"id", 1}, {"cmd", "sync_now"}},
        {{"id", 2}, {"cmd", "opnieuw_versturen"}, {"args", {{"localId", "1712345678901"}}}},
        {{"id", 3}, {"cmd", "list_pending"}},
    });
    const std::string refused = lib::secondary_instance_text;
    EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"err", refused}}));
    EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"err", refused}}));
    ASSERT_EQ(run.answer(3)["ok"].size(), 1u);
    EXPECT_EQ(run.answer(3)["ok"][0]["geblokkeerd"], "geweigerd");
    EXPECT_EQ(manifest("1712345678901").geblokkeerd, "geweigerd");
    EXPECT_TRUE(zolk.requests().empty());
    EXPECT_EQ(primary.finish(), 0);
}

class RecordingToServer : public test::PairedDevice {
protected:
    test::PulseDaemon pulse;
    // Declared after pulse and therefore destroyed before the daemon it feeds.
    std::unique_ptr<test::PipeSource> mic;

    void SetUp() override {
        test::PairedDevice::SetUp();
        ASSERT_TRUE(pulse.ready()) << pulse.log();
        mic = pulse.add_pipe_source("mic1", "Microfoon", {"s16le", 16000, 1});
        ASSERT_TRUE(mic && pulse.add_null_sink("spk1", "Luidspreker", {"s16le", 48000, 2})) << pulse.log();
        // The defaults can be named once both devices exist. They matter because start_recording
        // is called without a device.
        ASSERT_TRUE(pulse.pactl({"set-default-source", "mic1"}) && pulse.pactl({"set-default-sink", "spk1"}));
    }
    // The child needs both the private sound daemon and the test keyring. The bus address is set
    // last, so it replaces one that pulse.env() may carry.
    std::map<std::string, std::optional<std::string>> env() const {
        auto e = pulse.env();
        e["DBUS_SESSION_BUS_ADDRESS"] = keyring.bus_address();
        return e;
    }
};

// What the server holds of a track is each chunk's length and SHA-256: the plain track, cut
// where the chunks end, must give the same.
json chunks_of(const std::string& plain, const json& held) {
    json out = json::object();
    std::size_t at = 0;
    for (std::size_t i = 0; i < held.size() && at <= plain.size(); ++i) {
        // The server's size is capped at what is left of the track: with 10 bytes and held sizes
        // 4, 4, 4 the last becomes 2, which differs from the server's 4 and fails the comparison
        // instead of reading past the end. A missing index counts as size 0.
        const std::size_t size = std::min<std::size_t>(held.value(std::to_string(i), json::object()).value("size", 0), plain.size() - at);
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(plain.data()) + at, size);
        out[std::to_string(i)] = {{"sha256", test::sha256_hex(bytes)}, {"size", size}};
        at += size;
    }
    // Catches a server that holds too little: sizes 4 and 4 of a 10-byte track would match chunk
    // by chunk, yet stop at 8.
    EXPECT_EQ(at, plain.size()) << "the chunks hold the whole track";
    return out;
}

TEST_F(RecordingToServer, ARecordingWithItsNoteReachesTheServerAndLeavesTheDevice) {
    pair();
    // Its background loop waits 30 s before its first pass: the command's pass is the one here.
    test::InvokeSession invoke(env());
    // A minute of tone on the microphone, of which the recording takes the first seconds.
    constexpr std::size_t second_bytes = 16000 * 2;
    mic->feed(test::s16le_bytes(std::vector<std::int16_t>(60 * 16000, 700)));
    const json started = invoke.call("start_recording", {{"meta", {{"ctype", "intake"}}}});
    ASSERT_TRUE(started.contains("ok")) << started << pulse.log();
    const std::string id = started["ok"]["local_id"];
    const std::string text = "Afspraak: \"terugbellen\" — één week";
    // Saved while the recording runs, before any pass, so there is no conversation to link it to
    // yet.
    const json saved = invoke.call("notitie_bewaren", {{"localId", id}, {"text", text}});
    ASSERT_TRUE(saved.contains("ok")) << saved;
    EXPECT_EQ(saved["ok"]["conversation_id"], nullptr);
    // Of 1,920,000 bytes fed, at most 1,856,000 may be left, so at least two seconds of sound have
    // been taken before the stop.
    EXPECT_TRUE(test::eventually([&] { return mic->waiting_bytes() <= 58 * second_bytes; }));
    const json stopped = invoke.call("stop_recording");
    ASSERT_TRUE(stopped.contains("ok")) << stopped << pulse.log();
    ASSERT_EQ(stopped["ok"]["mislukte_sporen"], json::array());

    // The tracks as the age tool reads them from the vault before the pass.
    std::map<std::string, std::string> plain;
    // Must happen before sync_now, because a successful pass removes the folder.
    for (const auto& track : manifest(id).tracks) {
        auto bytes = test::age_decrypt(keyring, home, folder(id) / track.file);
        ASSERT_TRUE(bytes && !bytes->empty()) << track.file;
        plain[track.name] = *bytes;
    }
    EXPECT_EQ(plain.size(), 2u);

    const json report = invoke.call("sync_now");
    // The count is of recordings: two tracks still make one upload.
    EXPECT_EQ(report, (json{{"ok", {{"geblokkeerd", 0}, {"uploaded", 1}, {"remaining", 0}, {"errors", json::array()},
                                    {"reauth_required", false}}}}));
    EXPECT_EQ(invoke.finish(), 0);

    const json kept = zolk.recordings();
    ASSERT_EQ(kept.size(), 1u);
    // The server keeps the request body as a string, so it needs a parse of its own.
    EXPECT_EQ(json::parse(kept[0]["body"].get<std::string>())["ctype"], "intake");
    EXPECT_TRUE(kept[0]["complete_query"].is_string());
    // With equal counts, the loop over the local tracks leaves no extra track on the server
    // unnoticed.
    ASSERT_EQ(kept[0]["tracks"].size(), plain.size());
    for (const auto& [name, bytes] : plain) {
        SCOPED_TRACE(name);
        const json& held = kept[0]["tracks"][name];
        EXPECT_EQ(held["whole"], nullptr);
        EXPECT_EQ(held["chunks"], chunks_of(bytes, held["chunks"]));
    }
    // The note was written without a conversation and must now carry the id the server gave this
    // recording.
    EXPECT_EQ(server_notes(), (json::array({{{"conversation_id", kept[0]["id"]}, {"revision", 1}, {"text", text}}})));
    EXPECT_FALSE(fs::exists(folder(id)));
    EXPECT_FALSE(fs::exists(data() / "notities" / id));
}

}  // namespace
}  // namespace tolmare::sync
