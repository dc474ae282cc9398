// Moving a recording's plain tracks into the vault, over real files and a real keyring, with
// the age tool reading every encrypted track back.

#include "vault/vault_move.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "vault/vault_file.h"
#include "vault/vault_fixture.h"

namespace tolmare::vault {
namespace {

using files::Step;
using test::read_file;
using test::write_file;
using namespace test_vault;

constexpr const char* id = "1712345678901";
// The answer both when every planned track has vanished and when the manifest lists no tracks to
// begin with.
constexpr const char* no_track_left = "geen enkel spoor van deze opname is nog te vinden";

// The decision is tested apart from the disk: target is the encrypted file in the vault, source
// the plain one. An encrypted file that is present settles the matter, and only the plain file and
// the plan remain to be cleared. Dropping an entry needs certainty that both are gone, which is
// why an unreadable status stops the move.
TEST(VaultMove, NextStepFollowsWhatStandsOnDisk) {
    struct Case {
        Presence target, source;
        MoveStep step;
    };
    const std::vector<Case> cases = {
        {Presence::file, Presence::file, MoveStep::clear_plan},
        {Presence::file, Presence::absent, MoveStep::clear_plan},
        {Presence::absent, Presence::file, MoveStep::encrypt},
        {Presence::other, Presence::file, MoveStep::encrypt},
        // Something that is not a plain file is tried, and fails in the encryption's words.
        {Presence::absent, Presence::other, MoveStep::encrypt},
        {Presence::absent, Presence::absent, MoveStep::drop_entry},
        {Presence::other, Presence::absent, MoveStep::drop_entry},
        // A status that cannot be read decides nothing.
        {Presence::absent, Presence::unreadable, MoveStep::stop},
        {Presence::unreadable, Presence::file, MoveStep::stop},
        {Presence::file, Presence::unreadable, MoveStep::stop},
    };
    for (const auto& c : cases) {
        // Puts both values into one number, target in the tens and source in the units, so that a
        // failure names its row: 1 and 2 give 12.
        SCOPED_TRACE(static_cast<int>(c.target) * 10 + static_cast<int>(c.source));
        EXPECT_EQ(next_move_step(c.target, c.source), c.step);
    }
    // A planned entry is derived from the plain file name alone: "system.wav" gives the name
    // "system" and the file "system.wav.age". The way back takes off ".age", and leaves a name
    // without that ending as it is.
    EXPECT_EQ(planned_track("system.wav"), (TrackEntry{"system", "system.wav.age", false, true}));
    EXPECT_EQ(plain_file_of({"mic", "mic.wav.age"}), "mic.wav");
    EXPECT_EQ(plain_file_of({"mic", "mic.wav"}), "mic.wav");
}

class Move : public VaultFolders {
protected:
    // The two recordings differ in length and in fill letter, so a track encrypted under the
    // other's name would be noticed when it is read back.
    const std::string mic = wav_bytes(3000, 16000, 1, 16, 'm');
    const std::string sys = wav_bytes(2000, 16000, 1, 16, 's');

    Manifest manifest_with(std::vector<TrackEntry> tracks) {
        Manifest m;
        m.local_id = id;
        m.duration_sec = 1.5;
        m.started_at = id;
        m.tracks = std::move(tracks);
        // Marks the move as unfinished. It may only become false once no planned track is left, so
        // the cases below that fail expect it to be still true.
        m.bezig = true;
        return m;
    }
    static std::vector<TrackEntry> both_planned() {
        return {{"mic", "mic.wav.age", false, true}, {"system", "system.wav.age", false, true}};
    }
};

// Each row sets up both folders and a manifest, runs the move once and compares what is left: the
// answer, the manifest on disk, the plain folder and the log. A row that fails halfway must leave
// a manifest that agrees with the files, since a later run continues from it.
TEST_F(Move, EachStateOfTheMoveEndsAsItShould) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> plain_files;
        std::map<std::string, std::string> encrypted;  // already in the vault, from these contents
        std::vector<TrackEntry> tracks;
        // Called with a step and a path; it returns the errno with which that step should fail, or
        // 0 to let it go ahead.
        std::function<int(Step, const fs::path&)> fault;
        // "{plain}" stands for the path of the plain folder, which is filled in just before the
        // comparison.
        std::string error;  // empty: success
        std::vector<TrackEntry> tracks_after;
        bool bezig_after;
        // meta.json goes along only when the folder can be cleared: next to an unlisted WAV, or
        // when no track is left at all, it stays.
        std::vector<std::string> plain_after;  // empty: the folder is gone
        std::vector<std::string> warnings;     // "{}" stands for the plain folder's removal error
    };
    const std::string meta = "{\"meta\":{},\"started_at\":\"1\"}";
    const std::string not_empty = "Directory not empty (os error 39)";
    const std::vector<Case> cases = {
        {"both planned, both there",
         {{"mic.wav", mic}, {"system.wav", sys}, {"meta.json", meta}},
         {},
         both_planned(),
         nullptr,
         "",
         {{"mic", "mic.wav.age", false, false}, {"system", "system.wav.age", false, false}},
         false,
         {},
         {}},
        {"first target already present, its plain file too",
         {{"mic.wav", mic}, {"system.wav", sys}, {"meta.json", meta}, {"meta.json.tmp", meta}},
         {{"mic.wav.age", mic}},
         both_planned(),
         nullptr,
         "",
         {{"mic", "mic.wav.age", false, false}, {"system", "system.wav.age", false, false}},
         false,
         {},
         {}},
        {"system vanished",
         {{"mic.wav", mic}, {"meta.json", meta}},
         {},
         both_planned(),
         nullptr,
         "",
         {{"mic", "mic.wav.age", false, false}},
         false,
         {},
         {"gepland spoor system is nergens meer te vinden; het gaat uit het manifest"}},
        {"every track gone",
         {{"meta.json", meta}},
         {},
         both_planned(),
         nullptr,
         no_track_left,
         {},
         true,
         {"meta.json"},
         {"gepland spoor mic is nergens meer te vinden; het gaat uit het manifest",
          "gepland spoor system is nergens meer te vinden; het gaat uit het manifest"}},
        {"an unlisted WAV stays behind",
         {{"mic.wav", mic}, {"extra.wav", sys}, {"meta.json", meta}},
         {},
         {{"mic", "mic.wav.age", false, true}},
         nullptr,
         "",
         {{"mic", "mic.wav.age", false, false}},
         false,
         {"extra.wav", "meta.json"},
         {"opnamemap niet opgeruimd — er staan nog niet-versleutelde sporen in (" + not_empty +
          "); ze blijven bewaard voor crash-herstel"}},
        {"finished tracks are passed over",
         {{"system.wav", sys}},
         {{"mic.wav.age", mic}},
         {{"mic", "mic.wav.age", true, false}, {"system", "system.wav.age", false, true}},
         nullptr,
         "",
         {{"mic", "mic.wav.age", true, false}, {"system", "system.wav.age", false, false}},
         false,
         {},
         {}},
        {"a plain track whose status cannot be read is no vanished track",
         {{"mic.wav", mic}, {"system.wav", sys}},
         {},
         both_planned(),
         [](Step step, const fs::path& p) { return step == Step::stat && p.filename() == "system.wav" ? EACCES : 0; },
         "bestandsstatus lezen: {plain}/system.wav: Permission denied (os error 13)",
         {{"mic", "mic.wav.age", false, false}, {"system", "system.wav.age", false, true}},
         true,
         {"system.wav"},
         {}},
        {"a plain track that cannot be read",
         {{"mic.wav", mic}, {"system.wav", sys}},
         {},
         both_planned(),
         [](Step step, const fs::path& p) { return step == Step::open && p.filename() == "system.wav" ? EIO : 0; },
         "spoor versleutelen: system.wav: bron lezen: {plain}/system.wav: Input/output error (os error 5)",
         {{"mic", "mic.wav.age", false, false}, {"system", "system.wav.age", false, true}},
         true,
         {"system.wav"},
         {}},
        {"neither plain track can be read: the first in the list is answered",
         {{"mic.wav", mic}, {"system.wav", sys}},
         {},
         both_planned(),
         [](Step step, const fs::path& p) { return step == Step::open && p.extension() == ".wav" ? EIO : 0; },
         "spoor versleutelen: mic.wav: bron lezen: {plain}/mic.wav: Input/output error (os error 5)",
         both_planned(),
         true,
         {"mic.wav", "system.wav"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one fixture and one recording id, so files left by the previous row would
        // otherwise count as present in this one.
        fs::remove_all(data / "recordings");
        fs::remove_all(data / "vault");
        fs::create_directories(plain(id));
        fs::create_directories(vault(id));
        for (const auto& [name, content] : c.plain_files) write_file(plain(id) / name, content);
        // Made with the real encryption, because these tracks are decrypted again at the end of
        // the row, even where the move only had to clear their plan.
        for (const auto& [name, content] : c.encrypted)
            ASSERT_TRUE(encrypt_to_vault_file(std::span(reinterpret_cast<const std::uint8_t*>(content.data()),
                                                        content.size()),
                                              vault(id) / name)
                            .ok());
        const Manifest before = manifest_with(c.tracks);
        // The move receives the manifest as an argument, but it must be on disk too: when no step
        // gets as far as a write, the check below reads this one back.
        ASSERT_TRUE(write_manifest(before, vault(id)).ok());
        // Created anew for each row and after its setup, so the warnings compared are those of
        // this move alone.
        test::LogCapture log(sync_log);

        const auto moved = encrypt_tracks_into_vault(vault(id), plain(id), before, test::quiet_hooks(c.fault));

        // Read from disk because a failed move returns no manifest, while the tracks finished
        // before the failure must still be recorded. With an unreadable system.wav, mic is no
        // longer planned and system still is.
        const auto on_disk = read_manifest(vault(id));
        ASSERT_TRUE(on_disk.ok()) << on_disk.error().full();
        if (c.error.empty()) {
            ASSERT_TRUE(moved.ok()) << moved.error().full();
            // On success the caller can go on with the returned manifest without reading the file
            // again.
            EXPECT_EQ(moved.value(), on_disk.value());
        } else {
            ASSERT_FALSE(moved.ok());
            std::string expected = c.error;
            // The mark is 7 characters long. Texts without it are compared as they are.
            if (const auto at = expected.find("{plain}"); at != std::string::npos)
                expected.replace(at, 7, plain(id).string());
            // The wording also fixes which failure is answered: if both tracks fail, it is that of
            // the first in the list, mic.wav.
            EXPECT_EQ(moved.error().full(), expected);
        }
        EXPECT_EQ(on_disk->tracks, c.tracks_after);
        EXPECT_EQ(on_disk->bezig, c.bezig_after);
        // An empty list means that the folder itself must be gone; a folder that merely has
        // nothing in it fails here.
        if (c.plain_after.empty())
            EXPECT_FALSE(fs::exists(plain(id)));
        else
            EXPECT_EQ(names_in(plain(id)), c.plain_after);
        EXPECT_EQ(log.warnings(), c.warnings);
        // Every track the manifest calls moved reads back whole in the age tool; its plain file is gone.
        for (const auto& t : on_disk->tracks) {
            // A track that is still planned has not been recorded as moved, so there need not be
            // an encrypted file to read.
            if (t.gepland) continue;
            SCOPED_TRACE(t.file);
            EXPECT_EQ(age_decrypt(vault(id) / t.file), t.name == "mic" ? mic : sys);
            EXPECT_FALSE(fs::exists(plain(id) / plain_file_of(t)));
        }
    }
}

// Covers an interruption between the two halves of the work: the files have been moved, but the
// manifest does not say so yet. The next run has to find this out from the disk.
TEST_F(Move, AManifestWriteThatFailsAfterTheTracksIsFinishedByTheNextRun) {
    fs::create_directories(plain(id));
    fs::create_directories(vault(id));
    write_file(plain(id) / "mic.wav", mic);
    write_file(plain(id) / "system.wav", sys);
    const Manifest before = manifest_with(both_planned());
    ASSERT_TRUE(write_manifest(before, vault(id)).ok());
    int writes = 0;
    const auto first_write_fails = test::quiet_hooks([&](Step step, const fs::path& p) {
        // The conditions are evaluated from left to right, so the counter rises only when the
        // temporary manifest is opened. The first time it is 0 and the disk appears full; the
        // second time it is 1 and the write goes ahead.
        return step == Step::open && p.filename() == "manifest.json.tmp" && writes++ == 0 ? ENOSPC : 0;
    });

    const auto cut_off = encrypt_tracks_into_vault(vault(id), plain(id), before, first_write_fails);

    ASSERT_FALSE(cut_off.ok());
    // The message names manifest.json, although it was opening the temporary file beside it that
    // failed.
    EXPECT_EQ(cut_off.error().full(), "manifest schrijven: " + (vault(id) / "manifest.json").string() +
                                          ": No space left on device (os error 28)");
    // Both tracks are encrypted and their plain files gone, while the manifest still plans them.
    EXPECT_EQ(read_manifest(vault(id)).value(), before);
    // The failed write leaves no manifest.json.tmp behind, which a later read could otherwise take
    // for a complete copy.
    EXPECT_EQ(names_in(vault(id)), (std::vector<std::string>{"manifest.json", "mic.wav.age", "system.wav.age"}));
    // The plain folder is empty but still there; it is removed only after the manifest has been
    // written.
    EXPECT_TRUE(names_in(plain(id)).empty());

    // Starts from the manifest on disk, as after a restart, and without faults. For both tracks
    // the encrypted file is present and the plain one absent, so the plan is cleared and nothing
    // is encrypted again.
    const auto again = encrypt_tracks_into_vault(vault(id), plain(id), read_manifest(vault(id)).value());

    ASSERT_TRUE(again.ok()) << again.error().full();
    EXPECT_EQ(again->tracks, (std::vector<TrackEntry>{{"mic", "mic.wav.age", false, false},
                                                       {"system", "system.wav.age", false, false}}));
    EXPECT_FALSE(again->bezig);
    EXPECT_FALSE(fs::exists(plain(id)));
    // Shows that the second run kept the encrypted files of the first, since there was no plain
    // file left to make them from.
    EXPECT_EQ(age_decrypt(vault(id) / "mic.wav.age"), mic);
    EXPECT_EQ(age_decrypt(vault(id) / "system.wav.age"), sys);
}

TEST_F(Move, AManifestWithoutTracksIsRefusedWithoutAWrite) {
    fs::create_directories(vault(id));
    const auto moved = encrypt_tracks_into_vault(vault(id), plain(id), manifest_with({}));
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().full(), no_track_left);
    // Not even a manifest.json may appear: writing one without tracks would record a recording
    // that holds nothing.
    EXPECT_TRUE(names_in(vault(id)).empty());
}

TEST_F(Move, FinishingAPendingMoveLeavesAFinishedOneAlone) {
    fs::create_directories(plain(id));
    fs::create_directories(vault(id));
    write_file(plain(id) / "mic.wav", mic);
    // Nothing is planned and bezig is false, yet mic.wav is still in the plain folder and the
    // vault has no encrypted file for it. Such a manifest must be left alone, whatever the folders
    // hold.
    Manifest finished = manifest_with({{"mic", "mic.wav.age", false, false}});
    finished.bezig = false;
    ASSERT_TRUE(write_manifest(finished, vault(id)).ok());
    const std::string text = read_file(vault(id) / "manifest.json");

    ASSERT_TRUE(finish_pending_encryption(vault(id), plain(id)).ok());
    // Compared as text, so a rewrite that merely changed the layout would be noticed as well.
    EXPECT_EQ(read_file(vault(id) / "manifest.json"), text);
    // Clearing the plain file here would destroy the only copy of the sound.
    EXPECT_EQ(names_in(plain(id)), std::vector<std::string>{"mic.wav"});

    // The same folders with the track planned and bezig true: now the call does carry out the
    // move.
    ASSERT_TRUE(write_manifest(manifest_with({{"mic", "mic.wav.age", false, true}}), vault(id)).ok());
    ASSERT_TRUE(finish_pending_encryption(vault(id), plain(id)).ok());
    EXPECT_FALSE(read_manifest(vault(id))->bezig);
    EXPECT_FALSE(fs::exists(plain(id)));
    EXPECT_EQ(age_decrypt(vault(id) / "mic.wav.age"), mic);

    fs::remove_all(vault(id));
    // Without a manifest it cannot be known whether a move is pending, so this is an error and not
    // a finished move.
    const auto missing = finish_pending_encryption(vault(id), plain(id));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().full().starts_with("manifest lezen: ")) << missing.error().full();
}

}  // namespace
}  // namespace tolmare::vault
