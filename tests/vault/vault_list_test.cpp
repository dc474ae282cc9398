// The vault listing over real folders: what is listed and what is left out, the order, and the
// JSON form the interface receives.

#include "vault/vault_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_home.h"

namespace tolmare::vault {
namespace {

using test::write_file;

// The two tracks differ in their third field, true for mic and false for system, and that is what
// makes tracks_uploaded come out as 1 of 2 further down. Fields not set here keep their defaults,
// so a test that needs a conversation or a fingerprint sets it itself.
Manifest manifest_of(const std::string& local_id, const std::string& started_at) {
    Manifest m;
    m.local_id = local_id;
    m.meta.ctype = "intake";
    m.duration_sec = 12.5;
    m.started_at = started_at;
    m.tracks = {{"mic", "mic.wav.age", true, false}, {"system", "system.wav.age", false, false}};
    return m;
}

class VaultList : public ::testing::Test {
protected:
    test::TempHome home;
    // Initialised from home, so it must stay declared after it: members are built in order of
    // declaration.
    fs::path data = home.data_dir();

    // The folder name and the manifest's own local_id are given separately, so a test can store a
    // manifest in a folder it does not belong to. A failing ASSERT here ends only this helper; the
    // test itself runs on with the failure recorded.
    void put(const std::string& folder, const Manifest& m) {
        fs::create_directories(data / "vault" / folder);
        ASSERT_TRUE(write_manifest(m, data / "vault" / folder).ok());
    }
    // Keeps the order of the items, so comparing the result with a list checks the sorting as well
    // as the selection.
    std::vector<std::string> ids(const std::vector<PendingItem>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.local_id);
        return out;
    }
};

TEST_F(VaultList, NoVaultFolderIsAnEmptyListWithoutWarning) {
    test::LogCapture log("tolmare_client_lib::sync");
    const auto items = list_vault(data);
    ASSERT_TRUE(items.ok()) << items.error().full();
    EXPECT_TRUE(items->empty());
    EXPECT_TRUE(log.warnings().empty());
}

// The first folder has no manifest at all, the loose file is no folder, and only the third entry
// is complete. One bad folder must not make the whole listing fail.
TEST_F(VaultList, StrayFilesAreIgnoredAndUnreadableFoldersLeftOutWithAWarning) {
    fs::create_directories(data / "vault" / "1712345600000");
    write_file(data / "vault" / "los-bestand", "x");
    put("1712345600001", manifest_of("1712345600001", "1712345600001"));
    test::LogCapture log("tolmare_client_lib::sync");

    const auto items = list_vault(data);

    ASSERT_TRUE(items.ok()) << items.error().full();
    EXPECT_EQ(ids(items.value()), std::vector<std::string>{"1712345600001"});
    const fs::path empty = data / "vault" / "1712345600000";
    // The whole list of warnings is compared, so this also proves that the loose file is passed
    // over silently. The path in the message is that of the folder, not of a manifest file inside
    // it.
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"vault: manifest onleesbaar in " + empty.string() +
                                                       " — overgeslagen: manifest lezen: " + empty.string() +
                                                       ": No such file or directory (os error 2)"});
}

TEST_F(VaultList, AManifestReadFromItsCompleteTemporaryCopyIsListed) {
    put("1712345600001", manifest_of("1712345600001", "1712345600001"));
    const fs::path folder = data / "vault" / "1712345600001";
    fs::rename(folder / "manifest.json", folder / "manifest.json.tmp");
    // The text breaks off inside a string, as after an interrupted write, so parsing must fail and
    // the reader has to turn to the .tmp file, which holds the full manifest.
    write_file(folder / "manifest.json", "{\"local_id\": \"17123");
    test::LogCapture log("tolmare_client_lib::sync");

    const auto items = list_vault(data);

    ASSERT_TRUE(items.ok()) << items.error().full();
    EXPECT_EQ(ids(items.value()), std::vector<std::string>{"1712345600001"});
    ASSERT_EQ(log.warnings().size(), 1u);
    // Only the start is compared, because the rest is the parser's own wording. This warning
    // reports the fallback; the recording itself is still listed.
    EXPECT_TRUE(log.warnings()[0].starts_with("manifest onleesbaar (manifest parsen: ")) << log.warnings()[0];
}

TEST_F(VaultList, OldestComesFirstAndEqualStartsKeepTheFolderOrder) {
    // Folder names sort the other way round from the start times.
    for (const auto& [id, start] : std::vector<std::pair<std::string, std::string>>{{"a1", "1712345699999"},
                                                                                    {"b1", "1712345612345"},
                                                                                    {"b2", "1712345612345"},
                                                                                    {"c1", "1712345600000"},
                                                                                    {"a0", "171234561234"}})
        put(id, manifest_of(id, start));

    const auto items = list_vault(data);

    ASSERT_TRUE(items.ok()) << items.error().full();
    // Start times are compared as text, not as numbers. "171234561234" has one digit fewer and
    // would come first as a number; as text it follows "1712345600000", where the ninth character
    // is 0 against 1, and precedes "1712345612345", of which it is a prefix. b1 and b2 start
    // equally, so their folder names decide; the order in which a directory is read is unspecified
    // and cannot be relied on.
    EXPECT_EQ(ids(items.value()), (std::vector<std::string>{"c1", "a0", "b1", "b2", "a1"}));
}

// A folder copied with its manifest: both recordings are listed once, the copy under its own
// folder's name as blocked and never sent; a copy whose folder name is no recording id is left
// out, as its folder can be named by no command.
TEST_F(VaultList, ACopiedManifestIsListedOnceUnderItsOwnFolderAsBlocked) {
    // The same manifest goes into three folders, and only the first folder's name matches its
    // local_id. The conversation number is set so that the test can show the copy losing it.
    Manifest a = manifest_of("1712345600001", "1712345600001");
    a.conversation_id = 7;
    a.zolk_fingerprint = std::string(64, 'a');
    put("1712345600001", a);
    put("1712345600002", a);
    put("kopie van 1712345600001", a);
    test::LogCapture log("tolmare_client_lib::sync");

    const auto items = list_vault(data);

    ASSERT_TRUE(items.ok()) << items.error().full();
    ASSERT_EQ(ids(items.value()), (std::vector<std::string>{"1712345600001", "1712345600002"}));
    EXPECT_EQ(items.value()[0], pending_item_of(a));
    // The copy differs from the original in three fields only; everything else, the start time
    // included, is taken over from the manifest. The two therefore tie on start time, and the
    // folder name puts the original first.
    PendingItem copy = pending_item_of(a);
    copy.local_id = "1712345600002";
    copy.conversation_id.reset();
    copy.geblokkeerd = "het manifest in deze map hoort bij opname 1712345600001; deze opname wordt niet verstuurd";
    EXPECT_EQ(items.value()[1], copy);
    const fs::path odd = data / "vault" / "kopie van 1712345600001";
    // Just one warning: the blocked copy is reported through its geblokkeerd text and not in the
    // log, while the folder with spaces in its name is refused for that name although its manifest
    // is readable.
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"vault: manifest onleesbaar in " + odd.string() +
                                                       " — overgeslagen: manifest lezen: " + odd.string() +
                                                       ": de mapnaam is geen geldige opname-id"});
}

TEST_F(VaultList, AnUnlistableVaultFails) {
    // A plain file where the folder should be is an error, unlike a missing folder, which counts
    // as an empty vault.
    write_file(data / "vault", "geen map");
    const auto items = list_vault(data);
    ASSERT_FALSE(items.ok());
    EXPECT_EQ(items.error().full(), "vault-map lezen: Not a directory (os error 20)");
}

TEST(PendingItem, CountsTracksAndCarriesTheElevenKeysInOrder) {
    // The id and the start time differ in their last digits, so mixing up the two would show in
    // the JSON.
    Manifest m = manifest_of("1712345678901", "1712345678950");
    // bezig, the fingerprint and resample_cid are filled in to show that they do not reach the
    // JSON.
    m.bezig = true;
    m.zolk_fingerprint = std::string(64, 'a');
    m.resample_cid = 3;
    m.overgeslagen_sporen = {"system"};
    const PendingItem item = pending_item_of(m);
    // A skipped track still counts towards the total: system is in overgeslagen_sporen, yet the
    // total stays 2.
    EXPECT_EQ(item.tracks_total, 2u);
    EXPECT_EQ(item.tracks_uploaded, 1u);
    EXPECT_EQ(pending_item_json(item).dump(),
              "{\"local_id\":\"1712345678901\",\"ctype\":\"intake\",\"duration_sec\":12.5,"
              "\"started_at\":\"1712345678950\",\"tracks_total\":2,\"tracks_uploaded\":1,\"conversation_id\":null,"
              "\"geblokkeerd\":null,\"afgerond\":false,\"overgeslagen_sporen\":[\"system\"],"
              "\"wacht_op_bevestiging\":false}");

    m.conversation_id = 42;
    m.geblokkeerd = "Te groot";
    m.afgerond = true;
    m.wacht_op_bevestiging = true;
    m.overgeslagen_sporen.clear();
    // A whole number of seconds must still be written with a decimal, 5.0 and not 5.
    m.duration_sec = 5;
    EXPECT_EQ(pending_list_json({pending_item_of(m)}).dump(),
              "[{\"local_id\":\"1712345678901\",\"ctype\":\"intake\",\"duration_sec\":5.0,"
              "\"started_at\":\"1712345678950\",\"tracks_total\":2,\"tracks_uploaded\":1,\"conversation_id\":42,"
              "\"geblokkeerd\":\"Te groot\",\"afgerond\":true,\"overgeslagen_sporen\":[],"
              "\"wacht_op_bevestiging\":true}]");
}

TEST(PendingItem, FindByIdTakesTheFirstExactMatch) {
    std::vector<PendingItem> items(3);
    items[0].local_id = "17";
    items[1].local_id = "18";
    items[1].ctype = "eerste";
    items[2].local_id = "18";
    // The result points into the caller's vector, so it holds only as long as that vector is not
    // changed. The id must match in full: "1" is merely a prefix of all three ids, and " 18" is
    // not trimmed.
    EXPECT_EQ(find_pending_by_id(items, "18"), &items[1]);
    EXPECT_EQ(find_pending_by_id(items, "1"), nullptr);
    EXPECT_EQ(find_pending_by_id(items, " 18"), nullptr);
}

}  // namespace
}  // namespace tolmare::vault
