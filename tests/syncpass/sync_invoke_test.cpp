// The three sync commands as the page calls them: tolmare-invoke as a real process, paired with
// zolk-dev over TLS, its secrets in a real keyring.

#include <gtest/gtest.h>

#include "lib/app_state.h"
#include "support/process.h"
#include "sync/outcome.h"
#include "syncpass/resend.h"
#include "syncpass/sync_fixture.h"

namespace tolmare::syncpass {
namespace {

using json = nlohmann::json;

// Checks the sync commands from outside: the fixture writes recordings to disk, a child process
// receives JSON requests, and the test compares answers, event order, stored manifests and server
// traffic. Requests that need no step in between go as one batch through run_invoke. An
// InvokeSession is used where a process must stay alive between steps. Expected manifests are
// built by changing the copy in memory, so a field altered by mistake shows up as a difference.
class SyncCommands : public test::PairedDevice {};

TEST_F(SyncCommands, AnEmptyDeviceAnswersZerosInKeyOrder) {
    test::InvokeSession invoke;
    EXPECT_EQ(invoke.call("sync_now")["ok"]["remaining"], 0);
    // The parsed form sorts its keys, so key order can be checked on the raw line alone, and
    // before another call replaces it.
    EXPECT_EQ(invoke.last_line(),
              R"({"id":1,"ok":{"geblokkeerd":0,"uploaded":0,"remaining":0,"errors":[],"reauth_required":false}})");
    EXPECT_EQ(invoke.call("list_pending"), (json{{"ok", json::array()}}));
    EXPECT_EQ(invoke.finish(), 0);
}

TEST_F(SyncCommands, ARevokedDeviceHearsOfItBeforeTheAnswer) {
    pair();
    recording("1712345678901");
    // Revoked at the server after pairing, so the device starts the pass believing it is still
    // paired.
    zolk.control("POST", "/__zolk/devices/revoke", {{"device_name", "proefapparaat"}});
    const auto run = test::run_invoke({{{"id", 1}, {"cmd", "sync_now"}}});
    std::vector<std::string> order;
    for (const auto& line : run.lines) order.push_back(line.contains("event") ? line["event"].get<std::string>()
                                                                              : line.value("id", json()).dump());
    // An exact list: the event must appear once, ahead of answer 1, and no other line may be
    // printed.
    EXPECT_EQ(order, (std::vector<std::string>{"tolmare://pairing-revoked", "1"}));
    const json report = run.answer(1)["ok"];
    EXPECT_EQ(report["reauth_required"], true);
    EXPECT_EQ(report["remaining"], 1);
    EXPECT_EQ(report["errors"], json::array({folder("1712345678901").string() + ": " + std::string(sync::Revoked::text)}));
}

TEST_F(SyncCommands, ResendLiftsOnlyWhatTheBlockHolds) {
    sync::Manifest too_large = sync::read_manifest(recording("1712345678901", 41, std::string(sync::TeGroot::text))).value();
    too_large.tracks[0].uploaded = true;
    // Values that a refusal for size must leave alone; they are compared again after the resend.
    too_large.resample_cid = 40;
    ASSERT_TRUE(sync::write_manifest(too_large, folder(too_large.local_id)));

    sync::Manifest waiting = sync::read_manifest(recording("1712345678902", 42, std::string(sync::AndereZolk::text))).value();
    // Together with the fingerprint, resample_cid and uploaded track, this is the state that
    // lifting this kind of block has to reset.
    waiting.wacht_op_bevestiging = true;
    waiting.zolk_fingerprint = std::string(64, 'b');
    waiting.resample_cid = 43;
    waiting.tracks[0].uploaded = true;
    ASSERT_TRUE(sync::write_manifest(waiting, folder(waiting.local_id)));

    sync::Manifest completed = sync::read_manifest(recording("1712345678903", 44, "overgeslagen")).value();
    // A completed recording must be refused even though it also carries a block.
    completed.afgerond = true;
    ASSERT_TRUE(sync::write_manifest(completed, folder(completed.local_id)));

    // The batch runs from accepted ids to broken ones: 1 has blanks to trim, 4 to 6 are malformed,
    // 7 names no recording and 8 lacks `localId`.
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
    EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(run.answer(3), (json{{"id", 3}, {"err", already_completed_text}}));
    for (int id : {4, 5, 6}) EXPECT_EQ(run.answer(id), (json{{"id", id}, {"err", "ongeldige opname-id"}}));
    // Id 7 passes the form check and fails later, on reading its manifest, so the message differs
    // from that of 4 to 6. Just its prefix is compared.
    EXPECT_TRUE(run.answer(7)["err"].get<std::string>().starts_with("manifest lezen: ")) << run.answer(7).dump();
    EXPECT_EQ(run.answer(8), (json{{"id", 8}, {"err", "opdracht opnieuw_versturen: argument `localId` ontbreekt"}}));

    // A refused recording keeps its conversation and progress.
    too_large.geblokkeerd.reset();
    EXPECT_EQ(manifest("1712345678901"), too_large);
    // One made for another server starts afresh on this one.
    lift_block(waiting);
    EXPECT_EQ(manifest("1712345678902"), waiting);
    // Spelled out because the comparison above takes its expected value from lift_block itself.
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
    // Holds the first place while the batch runs; ended sooner, it would leave the second process
    // without a primary.
    test::InvokeSession primary;
    ASSERT_TRUE(primary.call("list_pending").contains("ok"));
    // Requests made while pairing must not count in the check for silence below.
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
    // The refused resend must not have touched the stored block.
    EXPECT_EQ(manifest("1712345678901").geblokkeerd, "geweigerd");
    EXPECT_TRUE(zolk.requests().empty());
    EXPECT_EQ(primary.finish(), 0);
}

}  // namespace
}  // namespace tolmare::syncpass
