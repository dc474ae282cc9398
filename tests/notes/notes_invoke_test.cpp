// The notes commands as the page calls them: tolmare-invoke as a real process, the vault
// identity in a real gnome-keyring on a private session bus, notes checked with the age tool.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/app/app_state.h"
#include "notes/notes_store.h"
#include "platform/clocks.h"
#include "support/keyring_session.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace tolmare::notes {
namespace {

using json = nlohmann::json;
using test::read_file;
using test::write_file;

// The text itself is checked with the guard.
const std::string secondary_text = lib::secondary_instance_text;

class NotesThroughInvoke : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the keyring session takes the
    // home, so the home has to exist first and outlast it.
    test::TempHome home;
    test::KeyringSession keyring{home};
    fs::path folder = home.data_dir() / "notities" / "17";

    void SetUp() override { ASSERT_TRUE(keyring.ready()); }

    // The note's text as the age tool reads it with the identity from the keyring.
    std::string decrypted_by_age() {
        const auto identity = keyring.tool_lookup({{"service", "nl.dravoli.tolmare"}, {"username", "vault-identity"}});
        // A fault comes back as a text in brackets, because gtest's ASSERT macros cannot be used
        // in a function that returns a value; the comparison in the test then fails and shows it.
        if (!identity) return "(geen identiteit)";
        write_file(home.home() / "key.txt", *identity + "\n");
        const fs::path out = home.home() / "note.txt";
        // An output left from an earlier call is removed first, so the text read back comes from
        // this run.
        fs::remove(out);
        test::Process age("/usr/bin/age", {"-d", "-i", (home.home() / "key.txt").string(), "-o", out.string(),
                                           (folder / "notes.age").string()});
        age.close_stdin();
        return age.wait() == 0 ? read_file(out) : "(age faalde)";
    }
};

TEST_F(NotesThroughInvoke, SavesReadsAndSavesAgainWithAnswersInKeyOrder) {
    // One process serves the whole test and the requests are numbered from 1, which is why the
    // first save answers with id 2 and the read after it with id 3.
    test::InvokeSession invoke;
    EXPECT_EQ(invoke.call("notitie_lezen", {{"localId", "17"}}), (json{{"ok", nullptr}}));

    // The clock is read on both sides of the call, so the stored time is checked against a range
    // instead of an exact value.
    const std::int64_t before = platform::wall_clock_ms();
    const json first = invoke.call("notitie_bewaren", {{"localId", "  17 "}, {"text", "abc\n"}});
    const std::int64_t after = platform::wall_clock_ms();
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    const std::string updated = first["ok"].value("updated_at", "");
    EXPECT_GE(std::stoll(updated), before);
    EXPECT_LE(std::stoll(updated), after);
    // The members in the answers' own order, as the page reads them.
    EXPECT_EQ(invoke.last_line(),
              R"({"id":2,"ok":{"local_id":"17","revisie":1,"bevestigd":0,"server_revisie":0,"conversation_id":null,)"
              R"("zolk_fingerprint":null,"updated_at":")" + updated + R"(","conflict":false}})");
    EXPECT_EQ(decrypted_by_age(), "abc\n");
    EXPECT_EQ(invoke.call("notitie_lezen", {{"localId", "17"}})["ok"]["text"], "abc\n");
    EXPECT_EQ(invoke.last_line(),
              R"({"id":3,"ok":{"text":"abc\n","revisie":1,"bevestigd":0,"conversation_id":null,"conflict":false}})");

    // The sync pass found a conflict meanwhile; the next save clears it.
    auto meta = read_note_meta(folder).value();
    meta.conflict = true;
    meta.server_revisie = 4;
    // Written to disk while the process keeps running; the next save has to start from this file
    // and not from values it might still hold, or `server_revisie` would not come back as 4.
    ASSERT_TRUE(write_note_meta(meta, folder).ok());
    const json second = invoke.call("notitie_bewaren", {{"localId", "17"}, {"text", "abc\ndef\n"}});
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    EXPECT_EQ(second["ok"]["revisie"], 2);
    EXPECT_EQ(second["ok"]["server_revisie"], 4);
    EXPECT_EQ(second["ok"]["conflict"], false);
    EXPECT_EQ(decrypted_by_age(), "abc\ndef\n");

    for (const char* bad : {"../I", "a/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(invoke.call("notitie_bewaren", {{"localId", bad}, {"text", "x"}}), (json{{"err", "ongeldige opname-id"}}));
        EXPECT_EQ(invoke.call("notitie_lezen", {{"localId", bad}}), (json{{"err", "ongeldige opname-id"}}));
    }
    EXPECT_EQ(invoke.finish(), 0);
    // The refused ids may leave no trace here, so the folder holds the one good note and nothing
    // else.
    std::set<std::string> notes;
    for (const auto& e : fs::directory_iterator(home.data_dir() / "notities")) notes.insert(e.path().filename());
    EXPECT_EQ(notes, std::set<std::string>{"17"});
    EXPECT_FALSE(fs::exists(home.data_home() / "I"));
}

TEST_F(NotesThroughInvoke, TwoSavesAtOnceAreBothCounted) {
    const auto run = test::run_invoke({
        {{"id", 1}, {"cmd", "notitie_bewaren"}, {"args", {{"localId", "17"}, {"text", "een"}}}},
        {{"id", 2}, {"cmd", "notitie_bewaren"}, {"args", {{"localId", "17"}, {"text", "twee"}}}},
    });
    ASSERT_TRUE(run.answer(1).contains("ok")) << run.answer(1).dump();
    ASSERT_TRUE(run.answer(2).contains("ok")) << run.answer(2).dump();
    // A set has no order and drops duplicates: whichever save goes first, the result is {1, 2},
    // while two saves that both started from revision 0 would give {1}.
    const std::set<int> revisions = {run.answer(1)["ok"]["revisie"].get<int>(), run.answer(2)["ok"]["revisie"].get<int>()};
    EXPECT_EQ(revisions, (std::set<int>{1, 2}));
    const auto meta = read_note_meta(folder).value();
    EXPECT_EQ(meta.revisie, 2u);
    // The text of the save that came second is the one kept.
    EXPECT_EQ(decrypted_by_age(), run.answer(1)["ok"]["revisie"] == 2 ? "een" : "twee");
}

TEST_F(NotesThroughInvoke, SecondaryInstanceReadsButDoesNotSave) {
    // Its input stays open until the end of the test, so it remains the first instance while the
    // second process runs.
    test::Process first(TOLMARE_INVOKE_PATH, {});
    first.write(json{{"id", 1}, {"cmd", "notitie_bewaren"}, {"args", {{"localId", "17"}, {"text", "abc"}}}}.dump() + "\n");
    // Waiting for the answer makes sure the first process is up and its note is on disk before the
    // second one starts.
    ASSERT_TRUE(first.read_line().has_value());
    const std::string meta_before = read_file(folder / "meta.json");

    const auto run = test::run_invoke({
        {{"id", 1}, {"cmd", "notitie_bewaren"}, {"args", {{"localId", "17"}, {"text", "anders"}}}},
        {{"id", 2}, {"cmd", "notitie_bewaren"}, {"args", {{"localId", "18"}, {"text", "nieuw"}}}},
        {{"id", 3}, {"cmd", "notitie_lezen"}, {"args", {{"localId", "17"}}}},
    });
    EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"err", secondary_text}}));
    // Id 18 has no folder yet, so together with the check below this shows that a refused save
    // creates nothing.
    EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"err", secondary_text}}));
    EXPECT_EQ(run.answer(3)["ok"]["text"], "abc");
    EXPECT_EQ(read_file(folder / "meta.json"), meta_before);
    EXPECT_FALSE(fs::exists(home.data_dir() / "notities" / "18"));

    first.close_stdin();
    EXPECT_EQ(first.wait(), 0);
}

}  // namespace
}  // namespace tolmare::notes
