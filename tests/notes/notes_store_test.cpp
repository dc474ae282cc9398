// The notes store on real files, encrypted to a vault identity in a real gnome-keyring on a
// private session bus.

#include "notes/notes_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/client_config.h"
#include "notes/note_commands.h"
#include "platform/secret_store.h"
#include "support/fake_secret_store.h"
#include "support/keyring_session.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "vault/manifest.h"
#include "vault/vault_file.h"
#include "vault/vault_identity.h"

namespace tolmare::notes {
namespace {

using test::read_file;
using test::write_file;

const std::string fingerprint_a(64, 'a');
const std::string fingerprint_b(64, 'b');

class NotesStore : public ::testing::Test {
protected:
    test::TempHome home;
    test::KeyringSession keyring{home};
    test::FreshVaultScope fresh_vault{test::FreshVaultScope::keyring_store};
    fs::path data = home.data_dir();

    void SetUp() override { ASSERT_TRUE(keyring.ready()); }

    fs::path folder(const std::string& id) const { return data / "notities" / id; }

    // A note as the sync pass would find it.
    void put_note(const NotitieMeta& meta, const std::string& text = "tekst") {
        // Writes both files of a note, the text encrypted and the counters as given, without going
        // through `save_note`, so a test can start from counters that a save alone would not
        // produce. A failing ASSERT in here ends only this helper, not the test that called it.
        fs::create_directories(folder(meta.local_id));
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        ASSERT_TRUE(vault::encrypt_to_vault_file(bytes, folder(meta.local_id) / "notes.age").ok());
        ASSERT_TRUE(write_note_meta(meta, folder(meta.local_id)).ok());
    }
    NotitieMeta meta_of(const std::string& id) const { return read_note_meta(folder(id)).value(); }
};

std::vector<std::string> ids(const std::vector<NotitieMeta>& metas) {
    std::vector<std::string> out;
    for (const auto& m : metas) out.push_back(m.local_id);
    return out;
}

TEST_F(NotesStore, PendingListHoldsOnlyReadablePendingNotesInSendingOrder) {
    EXPECT_TRUE(list_pending_notes(data).empty()) << "no notities folder";

    for (const char* id : {"10000", "1001", "999", "1000"}) put_note({.local_id = id, .revisie = 2, .bevestigd = 1});
    // Not pending, since 3 of 3 is confirmed. The next one has 3 against 0 but is held back by its
    // conflict mark.
    put_note({.local_id = "5", .revisie = 3, .bevestigd = 3});
    put_note({.local_id = "6", .revisie = 3, .conflict = true});
    // Three entries that give no record: a folder without `meta.json`, one whose `meta.json` has a
    // bare word where a quoted key must stand, and a plain file where a folder is expected. The
    // list has to go on past all three.
    write_file(folder("7") / "notes.age", "alleen tekst");
    write_file(folder("8") / "meta.json", "{kapot");
    write_file(data / "notities" / "9", "een bestand");

    test::LogCapture log("tolmare_client_lib::notities");
    EXPECT_EQ(ids(list_pending_notes(data)), (std::vector<std::string>{"999", "1000", "1001", "10000"}));
    // The whole list is compared, in order: folder 7 comes before folder 8, which a directory
    // iterator by itself does not promise. The plain file `9` and the notes that are not pending
    // give no warning.
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{
                                  "notities: manifest onleesbaar in " + folder("7").string() +
                                      " — overgeslagen: notitiemanifest lezen: " + folder("7").string() +
                                      ": No such file or directory (os error 2)",
                                  "notities: manifest onleesbaar in " + folder("8").string() +
                                      " — overgeslagen: notitiemanifest parsen: verwacht een sleutel op regel 1 kolom 2",
                              }));
    EXPECT_EQ(read_file(folder("8") / "meta.json"), "{kapot") << "nothing repairs it";
}

TEST_F(NotesStore, ReadNoteFindsNoNoteWithoutMetaAndReplacesInvalidBytes) {
    EXPECT_EQ(read_note(data, "17").value(), std::nullopt);
    // The text alone does not make a note: without `meta.json` the answer is an empty optional,
    // not an error.
    write_file(folder("17") / "notes.age", "alleen tekst");
    EXPECT_EQ(read_note(data, "17").value(), std::nullopt);

    // The literal is split because `b` is a hex digit and would otherwise be read as part of the
    // escape. The lone 0xFF byte is not valid UTF-8 and comes back as U+FFFD, the three bytes EF
    // BF BD.
    put_note({.local_id = "18", .revisie = 1}, std::string("a\xFF" "b"));
    const auto note = read_note(data, " 18\t");
    ASSERT_TRUE(note.ok()) << note.error().full();
    ASSERT_TRUE(note.value());
    EXPECT_EQ(note.value()->text, "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(note.value()->meta, (NotitieMeta{.local_id = "18", .revisie = 1}));

    // The counters are still readable here, so the note exists and the failure to decrypt is an
    // error rather than no note. `short_text` gives only the outer message, without the cause
    // behind it.
    write_file(folder("18") / "notes.age", "geen age");
    EXPECT_EQ(read_note(data, "18").error().short_text(), "notities ontsleutelen");
    for (const char* bad : {"../18", "a/b", ""}) EXPECT_EQ(read_note(data, bad).error().full(), "ongeldige opname-id");
}

TEST_F(NotesStore, ConfirmationDeletesTheNoteOnlyWhenTheNewestRevisionIsConfirmed) {
    struct Case {
        std::uint64_t revisie, bevestigd, sent;
        bool deleted;
        std::uint64_t want_bevestigd;
    };
    // With `revisie` 5: sent 3 leaves 3 of 5 and the note stays; sent 5 completes it and the
    // folder goes; sent 3 after 4 keeps the 4. In the deleted case the last number is not looked
    // at, as there is no record left to compare.
    const std::vector<Case> cases = {{5, 0, 3, false, 3}, {5, 0, 5, true, 0}, {5, 4, 3, false, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        put_note({.local_id = "17", .revisie = c.revisie, .bevestigd = c.bevestigd, .conflict = true});
        const auto confirmed = confirm_note(data, "17", c.sent, 9);
        ASSERT_TRUE(confirmed.ok()) << confirmed.error().full();
        EXPECT_EQ(confirmed.value(), c.deleted);
        if (c.deleted) {
            EXPECT_FALSE(fs::exists(folder("17")));
            EXPECT_EQ(read_note(data, "17").value(), std::nullopt);
        } else {
            EXPECT_EQ(meta_of("17"), (NotitieMeta{.local_id = "17", .revisie = c.revisie,
                                                  .bevestigd = c.want_bevestigd, .server_revisie = 9}));
        }
    }
    // Without meta.json a confirmation or a conflict mark has nothing to change.
    fs::remove_all(folder("17"));
    write_file(folder("17") / "notes.age", "x");
    // Here a missing record is an error, unlike in `read_note`, which answers with no note for
    // such a folder.
    EXPECT_EQ(confirm_note(data, "17", 1, 1).error().short_text(), "notitiemanifest lezen: " + folder("17").string());
    EXPECT_EQ(mark_note_conflict(data, "17", 1).error().short_text(), "notitiemanifest lezen: " + folder("17").string());
}

TEST_F(NotesStore, ConflictMarkKeepsTheCountersAndTheText) {
    put_note({.local_id = "17", .revisie = 3, .bevestigd = 1, .server_revisie = 2, .conversation_id = 4});
    ASSERT_TRUE(mark_note_conflict(data, "17", 8).ok());
    EXPECT_EQ(meta_of("17"), (NotitieMeta{.local_id = "17", .revisie = 3, .bevestigd = 1, .server_revisie = 8,
                                          .conversation_id = 4, .conflict = true}));
    EXPECT_EQ(read_note(data, "17").value()->text, "tekst");
    // 3 against 1 would be pending; the conflict mark alone keeps the note off the list until it
    // is cleared.
    EXPECT_TRUE(list_pending_notes(data).empty());
}

TEST_F(NotesStore, DeleteRemovesAFolderWhateverItHolds) {
    EXPECT_TRUE(delete_note_dir(data, "17").ok()) << "no folder";
    write_file(folder("17") / "notes.age", "alleen tekst");
    put_note({.local_id = "18", .revisie = 1});
    // A folder within the folder: removal has to go down the tree, since a directory that still
    // holds something cannot be removed by itself.
    write_file(folder("18") / "extra" / "x", "x");
    for (const char* id : {"17", "18"}) {
        ASSERT_TRUE(delete_note_dir(data, id).ok());
        EXPECT_FALSE(fs::exists(folder(id)));
    }
    EXPECT_EQ(delete_note_dir(data, "../vault").error().full(), "ongeldige opname-id");
}

TEST_F(NotesStore, LinkWritesOnlyANewBinding) {
    EXPECT_TRUE(link_note_to_conversation(data, "17", 42, fingerprint_a).ok());
    EXPECT_FALSE(fs::exists(folder("17"))) << "no note, nothing made";

    const NotitieMeta bound{.local_id = "17", .revisie = 4, .bevestigd = 3, .server_revisie = 6,
                            .conversation_id = 42, .zolk_fingerprint = fingerprint_a, .updated_at = "99"};
    put_note(bound);
    // The inode changes when a file is replaced by a rename, the modification time when it is
    // written in place; both staying equal shows that linking to the same binding causes no write
    // at all.
    struct stat before {};
    ASSERT_EQ(::stat((folder("17") / "meta.json").c_str(), &before), 0);
    ASSERT_TRUE(link_note_to_conversation(data, "17", 42, fingerprint_a).ok());
    struct stat after {};
    ASSERT_EQ(::stat((folder("17") / "meta.json").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

    // Same conversation, other fingerprint: that is a new binding, so the confirmed count and the
    // server's revision go to 0 while `revisie` 4 and the time stay, and the note is pending with
    // 4 against 0.
    ASSERT_TRUE(link_note_to_conversation(data, "17", 42, fingerprint_b).ok());
    NotitieMeta rebound = bound;
    rebound.zolk_fingerprint = fingerprint_b;
    rebound.bevestigd = 0;
    rebound.server_revisie = 0;
    EXPECT_EQ(meta_of("17"), rebound);
    EXPECT_EQ(ids(list_pending_notes(data)), std::vector<std::string>{"17"});
}

TEST(NoteLink, BindsOnlyToAConversationOfTheCurrentServer) {
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    struct Case {
        std::optional<std::int64_t> conversation;
        std::optional<std::string> manifest_fingerprint, current;
        std::optional<std::int64_t> linked;
    };
    // A number comes back only when the recording has a conversation and both fingerprints are
    // present and equal; each of the other rows breaks one of these conditions.
    const std::vector<Case> cases = {
        {42, a, a, 42},
        {42, a, b, std::nullopt},  // made for an earlier server
        {42, std::nullopt, a, std::nullopt},
        {42, a, std::nullopt, std::nullopt},  // no stored certificate
        {std::nullopt, a, a, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current.value_or("-"));
        EXPECT_EQ(conversation_to_link(c.conversation, c.manifest_fingerprint, c.current), c.linked);
    }
}

TEST(NoteAnswer, GivesTextAndCountersInOrderAnUnboundNoteWithNull) {
    struct Case {
        Note note;
        std::string page;
    };
    const std::vector<Case> cases = {
        {{"", {.local_id = "17"}}, R"({"text":"","revisie":0,"bevestigd":0,"conversation_id":null,"conflict":false})"},
        // Only what the page shows: not the id, the server's revision, the fingerprint or the time.
        {{"abc\n", {"17", 5, 3, 7, -42, std::string(64, 'f'), "1712345679000", true}},
         R"({"text":"abc\n","revisie":5,"bevestigd":3,"conversation_id":-42,"conflict":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(note_answer_json(c.note).dump(), c.page);
    }
}

// save_note with the recording's manifest in the vault and the server's certificate stored.
class NoteSave : public NotesStore {
protected:
    const std::string pem = "-----BEGIN CERTIFICATE-----\nTUlJQg==\n-----END CERTIFICATE-----\n";
    // Computed from `pem`, so `pem` has to stay declared above it: members are initialised in
    // order of declaration.
    std::string current = config::ca_fingerprint(pem);

    // Writes the manifest of recording 17, from which `save_note` takes the conversation for the
    // note. Passing `current` as the fingerprint makes the recording belong to the server whose
    // certificate is stored.
    void put_manifest(std::optional<std::int64_t> conversation, std::optional<std::string> fingerprint) {
        vault::Manifest m;
        m.local_id = "17";
        m.started_at = "17";
        m.conversation_id = conversation;
        m.zolk_fingerprint = std::move(fingerprint);
        fs::create_directories(data / "vault" / "17");
        ASSERT_TRUE(vault::write_manifest(m, data / "vault" / "17").ok());
    }
};

TEST_F(NoteSave, SavesLinksAndStartsAfreshOverAnUnreadableRecord) {
    write_file(data / "ca-cert.pem", pem);
    put_manifest(42, current);
    // The spaces are trimmed from the id. The manifest names conversation 42 under the fingerprint
    // of the stored certificate, so the first save binds the note at once.
    auto saved = save_note(data, "  17 ", "eerste", 1000);
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_EQ(saved.value(), (NotitieMeta{.local_id = "17", .revisie = 1, .conversation_id = 42,
                                          .zolk_fingerprint = current, .updated_at = "1000"}));
    EXPECT_EQ(meta_of("17"), saved.value());

    // A confirmed revision, then a second save: still bound, pending again.
    ASSERT_FALSE(confirm_note(data, "17", 0, 3).value());
    ASSERT_TRUE(mark_note_conflict(data, "17", 3).ok());
    saved = save_note(data, "17", "", 2000);
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    // The save lifts 1 to 2 and clears the conflict. Linking again to the same conversation and
    // fingerprint changes nothing, which is why `server_revisie` is still 3 and not back at 0.
    EXPECT_EQ(saved.value(), (NotitieMeta{.local_id = "17", .revisie = 2, .server_revisie = 3, .conversation_id = 42,
                                          .zolk_fingerprint = current, .updated_at = "2000"}));
    EXPECT_EQ(read_note(data, "17").value()->text, "");

    // Valid JSON but no readable record, as `local_id` must be a text. The save does not fail on
    // it: the counters begin again, so the revision is 1, and the binding is taken from the
    // manifest once more.
    write_file(folder("17") / "meta.json", "{\"local_id\": null}");
    saved = save_note(data, "17", "opnieuw", 3000);
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_EQ(saved.value().revisie, 1u);
    EXPECT_EQ(saved.value().conversation_id, 42) << "bound again";
}

TEST_F(NoteSave, LeavesTheNoteUnboundWithoutAConversationOfTheCurrentServer) {
    struct Case {
        const char* name;
        bool certificate;
        std::optional<std::int64_t> conversation;
        std::optional<std::string> fingerprint;
    };
    const std::vector<Case> cases = {
        {"no manifest", true, std::nullopt, std::nullopt},
        {"no conversation", true, std::nullopt, fingerprint_a},
        {"no certificate", false, 42, fingerprint_a},
        {"another server", true, 42, fingerprint_b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the certificate, manifest and note of the previous row, so that each row begins
        // at revision 1.
        fs::remove_all(data);
        if (c.certificate) write_file(data / "ca-cert.pem", pem);
        // The name decides here: only the first row goes without a manifest file, while the second
        // has one that names no conversation.
        if (std::string(c.name) != "no manifest") put_manifest(c.conversation, c.fingerprint);
        const auto saved = save_note(data, "17", "tekst", 5);
        ASSERT_TRUE(saved.ok()) << saved.error().full();
        EXPECT_EQ(saved.value(), (NotitieMeta{.local_id = "17", .revisie = 1, .updated_at = "5"}));
        EXPECT_EQ(meta_of("17"), saved.value());
    }
}

TEST_F(NoteSave, RefusesAnIdThatIsNoSingleNameAndWritesNothing) {
    // A single space is trimmed away to nothing, so it meets the same refusal as an empty id.
    for (const char* bad : {"../I", "a/b", " "}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(save_note(data, bad, "x", 1).error().full(), "ongeldige opname-id");
    }
    EXPECT_FALSE(fs::exists(data / "notities"));
    EXPECT_FALSE(fs::exists(home.data_home() / "I"));
}

}  // namespace
}  // namespace tolmare::notes
