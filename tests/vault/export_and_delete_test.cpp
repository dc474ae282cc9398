// Exporting and deleting recordings as the page asks for it: tolmare-invoke as a real process,
// the vault identity in a real gnome-keyring on a private session bus, Downloads set through
// the test home's user-dirs.dirs.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/app/app_state.h"
#include "notes/notes_store.h"
#include "platform/secret_store.h"
#include "support/fake_secret_store.h"
#include "support/keyring_session.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "vault/manifest.h"
#include "vault/vault_file.h"
#include "vault/vault_identity.h"

namespace tolmare::vault {
namespace {

using json = nlohmann::json;
using test::read_file;
using test::write_file;

// The text itself is checked with the guard.
const std::string secondary_text = lib::secondary_instance_text;
// The answers are compared with these texts as a whole, so a change of wording in the app has to
// be made here too.
const std::string nothing_text = "er staat geen spoor meer in de vault om te exporteren";
const std::string waiting_text = "deze opname wacht nog op verzending en wordt niet verwijderd";

// Gives the bare names of one folder level, as a set, so that listings compare without regard to
// the order in which the system returns them. A folder that does not exist throws and ends the
// test.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
    return names;
}

// Later members are built from earlier ones, so their order counts: the keyring needs home, and
// the paths follow from home, downloads and data. Teardown runs the other way round, so home
// outlives what was built on it. The put_ helpers encrypt recording 17 in this process, after
// which a separate process has to decrypt or remove it.
class ExportAndDelete : public ::testing::Test {
protected:
    test::TempHome home;
    test::KeyringSession keyring{home};
    test::FreshVaultScope fresh_vault{test::FreshVaultScope::keyring_store};
    fs::path data = home.data_dir();
    // Not the usual folder name: an export that lands here shows that user-dirs.dirs was read.
    fs::path downloads = home.home() / "Binnen";
    fs::path export_dir = downloads / "Tolmare-opname-17";
    fs::path vault = data / "vault" / "17";

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // keyring.
        ASSERT_TRUE(keyring.ready());
        write_file(home.config_home() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Binnen\"\n");
    }

    // A view, not a copy: the string must outlive the call that reads it. A temporary lasts until
    // the end of the full expression, which is enough for an encryption in the same statement.
    static std::span<const std::uint8_t> bytes(const std::string& s) {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }
    // Call put_manifest first, since it makes the folder. A failed ASSERT in here leaves the
    // helper but not the test that called it.
    void put_track(const std::string& file, const std::string& content) {
        ASSERT_TRUE(encrypt_to_vault_file(bytes(content), vault / file).ok());
    }
    // A recording of two tracks in the vault; the tracks' files are the caller's.
    void put_manifest(bool afgerond = false, std::optional<std::string> geblokkeerd = std::nullopt) {
        // The id has to match the folder name, or the manifest counts as another recording's. Both
        // tracks are listed whether or not their files exist. With the default arguments the
        // recording is neither finished nor blocked, the state in which delete refuses it.
        Manifest m;
        m.local_id = "17";
        m.started_at = "17";
        m.duration_sec = 1;
        m.tracks = {{"mic", "mic.wav.age", false, false}, {"system", "system.wav.age", false, false}};
        m.afgerond = afgerond;
        m.geblokkeerd = std::move(geblokkeerd);
        fs::create_directories(vault);
        ASSERT_TRUE(write_manifest(m, vault).ok());
    }
    void put_note(bool conflict, const std::string& id = "17") {
        const fs::path folder = data / "notities" / id;
        fs::create_directories(folder);
        ASSERT_TRUE(encrypt_to_vault_file(bytes("notitie"), folder / "notes.age").ok());
        // Revision 2 with 1 confirmed makes the note pending, which lets it outlive its recording;
        // a conflict takes that protection away.
        ASSERT_TRUE(notes::write_note_meta({.local_id = id, .revisie = 2, .bevestigd = 1, .conflict = conflict},
                                              folder)
                        .ok());
    }
};

TEST_F(ExportAndDelete, ExportWritesEveryTrackAndASecondExportReplacesThem) {
    put_manifest();
    put_track("mic.wav.age", "RIFF mic een");
    put_track("system.wav.age", "RIFF system een");

    test::InvokeSession invoke;
    // The id is trimmed before use, so the folder name ends in a plain 17.
    EXPECT_EQ(invoke.call("exporteer_opname", {{"localId", " 17\n"}}), (json{{"ok", export_dir.string()}}));
    EXPECT_EQ(read_file(export_dir / "mic.wav"), "RIFF mic een");
    EXPECT_EQ(read_file(export_dir / "system.wav"), "RIFF system een");
    for (const char* track : {"mic.wav", "system.wav"})
        EXPECT_EQ(fs::status(export_dir / track).permissions(), fs::perms::owner_read | fs::perms::owner_write) << track;

    // Only the microphone track changes, so the new content shows that the second export replaced
    // the file of the first.
    put_track("mic.wav.age", "RIFF mic twee");
    EXPECT_EQ(invoke.call("exporteer_opname", {{"localId", "17"}}), (json{{"ok", export_dir.string()}}));
    EXPECT_EQ(read_file(export_dir / "mic.wav"), "RIFF mic twee");
    EXPECT_EQ(names_in(export_dir), (std::set<std::string>{"mic.wav", "system.wav"})) << "no copies, no leftovers";

    EXPECT_EQ(invoke.call("exporteer_opname", {{"localId", "../17"}}), (json{{"err", "ongeldige opname-id"}}));
    // rfind from position 0 tests for a prefix: the result 0 means the answer starts with this
    // text. The reason that follows it is left open.
    EXPECT_EQ(invoke.call("exporteer_opname", {{"localId", "18"}})["err"].get<std::string>().rfind(
                  "manifest lezen: " + (data / "vault" / "18").string() + ": ", 0),
              0u);
    EXPECT_EQ(names_in(downloads), std::set<std::string>{"Tolmare-opname-17"});
    EXPECT_EQ(invoke.finish(), 0);
}

TEST_F(ExportAndDelete, ExportPassesOverTracksThatAreGoneAndLeavesNoEmptyFolder) {
    put_manifest();
    test::InvokeSession invoke;
    // The manifest lists two tracks but neither has a file. The export folder may not appear
    // before there is a track to put in it.
    EXPECT_EQ(invoke.call("exporteer_opname", {{"localId", "17"}}), (json{{"err", nothing_text}}));
    EXPECT_FALSE(fs::exists(export_dir));

    put_track("system.wav.age", "RIFF system");
    EXPECT_EQ(invoke.call("exporteer_opname", {{"localId", "17"}}), (json{{"ok", export_dir.string()}}));
    EXPECT_EQ(names_in(export_dir), std::set<std::string>{"system.wav"});
    EXPECT_EQ(invoke.finish(), 0);
}

TEST_F(ExportAndDelete, ExportWithoutAUsableDownloadsFolderSaysSo) {
    put_manifest();
    put_track("mic.wav.age", "RIFF mic");
    // A plain file stands where the folder should be, so making the folder fails with ENOTDIR, 20
    // on Linux.
    write_file(downloads, "een bestand");
    const auto run = test::run_invoke({{{"id", 1}, {"cmd", "exporteer_opname"}, {"args", {{"localId", "17"}}}}});
    EXPECT_EQ(run.answer(1)["err"], "Downloads-map niet gevonden: map aanmaken " + downloads.string() + ": Not a directory (os error 20)");
}

TEST_F(ExportAndDelete, ATrackThatDoesNotDecryptEndsTheExportAndKeepsWhatCameBefore) {
    put_manifest();
    put_track("mic.wav.age", "RIFF mic");
    // A valid file whose last chunk is cut off: the error shows only at the end of the stream.
    put_track("system.wav.age", std::string(200000, 's'));
    // The age format encrypts in chunks of 65536 bytes of plain text. 200000 bytes fill three of
    // them (196608) and leave 3392 for a fourth, which is block 3 when counted from 0. Dropping
    // 100 bytes damages that one alone, so three good chunks are decrypted before the error shows.
    const std::string whole = read_file(vault / "system.wav.age");
    write_file(vault / "system.wav.age", whole.substr(0, whole.size() - 100));
    // The earlier result must survive, so decrypted data may take its place only once the whole
    // track has been read.
    write_file(export_dir / "system.wav", "eerdere export");

    const auto run = test::run_invoke({{{"id", 1}, {"cmd", "exporteer_opname"}, {"args", {{"localId", "17"}}}}});
    EXPECT_EQ(run.answer(1)["err"], "spoor system ontsleutelen: ontsleutelde data lezen: blok 3 is beschadigd of afgekapt")
        << run.answer(1).dump();
    // Tracks go in manifest order: mic is complete before system fails, and it stays. The listing
    // below rules out a half-written file under another name.
    EXPECT_EQ(read_file(export_dir / "mic.wav"), "RIFF mic");
    EXPECT_EQ(read_file(export_dir / "system.wav"), "eerdere export");
    EXPECT_EQ(names_in(export_dir), (std::set<std::string>{"mic.wav", "system.wav"}));
}

TEST_F(ExportAndDelete, DeleteRefusesARecordingThatWaitsForUpload) {
    put_manifest();
    put_track("mic.wav.age", "RIFF mic");
    const std::string manifest = read_file(vault / "manifest.json");
    const auto run = test::run_invoke({{{"id", 1}, {"cmd", "verwijder_opname"}, {"args", {{"localId", "17"}}}}});
    EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"err", waiting_text}}));
    EXPECT_EQ(names_in(vault), (std::set<std::string>{"manifest.json", "mic.wav.age"}));
    EXPECT_EQ(read_file(vault / "manifest.json"), manifest);
}

TEST_F(ExportAndDelete, DeleteRemovesAFinishedOrBlockedRecordingAndKeepsOnlyPendingNotes) {
    struct Case {
        const char* name;
        bool afgerond;
        std::optional<std::string> geblokkeerd;
        std::optional<bool> note_conflict;  // none: no note
        bool note_kept;
    };
    const std::vector<Case> cases = {
        {"afgerond, pending note", true, std::nullopt, false, true},
        {"geblokkeerd, pending note", false, "te groot", false, true},
        {"afgerond, note in conflict", true, std::nullopt, true, false},
        {"geblokkeerd, no note", false, "te groot", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one home, so what an earlier case kept, such as its note, has to go
        // first.
        fs::remove_all(data);
        put_manifest(c.afgerond, c.geblokkeerd);
        put_track("mic.wav.age", "RIFF mic");
        // Asks whether a value is there, not what it is: an optional that holds false still writes
        // a note, one without a conflict.
        if (c.note_conflict) put_note(*c.note_conflict);

        const auto run = test::run_invoke({{{"id", 1}, {"cmd", "verwijder_opname"}, {"args", {{"localId", "17"}}}}});
        EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", nullptr}}));
        EXPECT_FALSE(fs::exists(vault));
        EXPECT_EQ(fs::exists(data / "notities" / "17"), c.note_kept);
        const std::string log = read_file(home.log_file());
        EXPECT_NE(log.find("[tolmare_client_lib::sync][info] opname 17 op verzoek van de gebruiker van dit apparaat verwijderd"),
                  std::string::npos)
            << log;
        // Checks both ways: the line must be there when the note is kept and absent when it is
        // not. The third case expects none after the first two expected one, so the log may not
        // carry over between cases.
        EXPECT_EQ(log.find("notities van opname 17 blijven bewaard tot de Zolk ze bevestigt") != std::string::npos,
                  c.note_kept);
    }
}

// Folder 18 holds its own track under a copy of 17's manifest. Export, resend and delete of 18
// act on folder 18 and id 18 alone; 17, its folder and its notes stay as they were.
TEST_F(ExportAndDelete, ACopiedManifestIsExportedAndDeletedAsItsOwnFolderOnly) {
    put_manifest();
    put_track("mic.wav.age", "RIFF mic 17");
    const fs::path copy = data / "vault" / "18";
    fs::create_directories(copy);
    fs::copy_file(vault / "manifest.json", copy / "manifest.json");
    ASSERT_TRUE(encrypt_to_vault_file(bytes("RIFF mic 18"), copy / "mic.wav.age").ok());
    // Both notes are in conflict because delete removes such notes: a delete that followed the
    // manifest's id would take 17's note. Pending notes would be kept either way and hide the
    // mistake.
    put_note(true, "17");
    put_note(true, "18");
    const std::string manifest = read_file(vault / "manifest.json");
    const std::string track = read_file(vault / "mic.wav.age");

    test::InvokeSession invoke;
    const fs::path export_copy = downloads / "Tolmare-opname-18";
    EXPECT_EQ(invoke.call("exporteer_opname", {{"localId", "18"}}), (json{{"ok", export_copy.string()}}));
    EXPECT_EQ(names_in(downloads), std::set<std::string>{"Tolmare-opname-18"});
    EXPECT_EQ(names_in(export_copy), std::set<std::string>{"mic.wav"});
    EXPECT_EQ(read_file(export_copy / "mic.wav"), "RIFF mic 18");

    EXPECT_EQ(invoke.call("opnieuw_versturen", {{"localId", "18"}, {"local_id", "18"}}),
              (json{{"err", "manifest lezen: " + copy.string() +
                                ": het manifest in deze map hoort bij opname 17; deze opname wordt niet verstuurd"}}));
    // The refusal is not written back into the folder as a blocked state.
    EXPECT_EQ(read_file(copy / "manifest.json"), manifest);

    // This manifest is neither finished nor blocked, which in folder 17 would mean a refusal. Here
    // the mismatch of folder and id makes it a blocked recording, so it may go.
    EXPECT_EQ(invoke.call("verwijder_opname", {{"localId", "18"}}), (json{{"ok", nullptr}}));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(data / "notities" / "18"));
    EXPECT_EQ(names_in(data / "vault"), std::set<std::string>{"17"});
    EXPECT_EQ(read_file(vault / "manifest.json"), manifest);
    EXPECT_EQ(read_file(vault / "mic.wav.age"), track);
    EXPECT_EQ(names_in(data / "notities" / "17"), (std::set<std::string>{"meta.json", "notes.age"}));
    EXPECT_EQ(invoke.finish(), 0);
}

TEST_F(ExportAndDelete, SecondaryInstanceExportsButDoesNotDelete) {
    // Finished, so that nothing but the other running instance stands in the way of the delete.
    put_manifest(true);
    put_track("mic.wav.age", "RIFF mic");
    test::Process first(TOLMARE_INVOKE_PATH, {});
    first.write("{\"id\": 1, \"cmd\": \"app_versie\"}\n");
    // Waiting for an answer makes sure this process is up before the second one starts; otherwise
    // either of them could become the first instance.
    ASSERT_TRUE(first.read_line().has_value());

    const auto run = test::run_invoke({
        {{"id", 1}, {"cmd", "verwijder_opname"}, {"args", {{"localId", "17"}}}},
        {{"id", 2}, {"cmd", "exporteer_opname"}, {"args", {{"localId", "17"}}}},
    });
    EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"err", secondary_text}}));
    EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"ok", export_dir.string()}}));
    EXPECT_EQ(names_in(vault), (std::set<std::string>{"manifest.json", "mic.wav.age"}));

    // Kept open until now so that both requests ran beside a live first instance.
    first.close_stdin();
    EXPECT_EQ(first.wait(), 0);
}

}  // namespace
}  // namespace tolmare::vault
