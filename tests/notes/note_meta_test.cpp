/*
 * Checks the small record kept for each note and the rules that move it forward, on plain values
 * without files or a keyring. The first tests take a record to JSON text and back: fixed key
 * order, null for an absent binding, and refusals that name line and column. The others follow the
 * counters: a save raises `revisie`, a confirmation raises `bevestigd`, and a link to another
 * conversation puts the confirmed count back to zero. The two counters and the conflict mark
 * together decide whether a note is pending.
 */
#include "notes/note_meta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace tolmare::notes {
namespace {

// Filled by position, so the values follow the member order of the struct: id, own revision,
// confirmed revision, server revision, conversation, fingerprint, time, conflict. Swapping two
// members of the same type there would silently shift these numbers.
NotitieMeta linked_meta() {
    return {"1712345678901", 5, 3, 7, -42, std::string(64, 'f'), "1712345679000", true};
}

TEST(NotitieMetaFile, WritesEveryKeyInOrderIndentedWithNulls) {
    EXPECT_EQ(note_meta_text({.local_id = "17"}),
              "{\n"
              "  \"local_id\": \"17\",\n"
              "  \"revisie\": 0,\n"
              "  \"bevestigd\": 0,\n"
              "  \"server_revisie\": 0,\n"
              "  \"conversation_id\": null,\n"
              "  \"zolk_fingerprint\": null,\n"
              "  \"updated_at\": \"\",\n"
              "  \"conflict\": false\n"
              "}");
    const std::string full = note_meta_text(linked_meta());
    EXPECT_NE(full.find("  \"revisie\": 5,\n  \"bevestigd\": 3,\n  \"server_revisie\": 7,\n  \"conversation_id\": -42,\n"),
              std::string::npos)
        << full;
    EXPECT_TRUE(full.ends_with("  \"updated_at\": \"1712345679000\",\n  \"conflict\": true\n}")) << full;

    // The largest 64-bit value has to come back unchanged; a reader that went through a double or
    // a signed integer would lose it.
    NotitieMeta largest{.local_id = "17", .revisie = std::numeric_limits<std::uint64_t>::max()};
    EXPECT_EQ(parse_note_meta(note_meta_text(largest)).value(), largest);
    EXPECT_EQ(parse_note_meta(full).value(), linked_meta());
}

TEST(NotitieMetaFile, AnswerKeepsTheFileKeyOrder) {
    EXPECT_EQ(note_meta_json({.local_id = "17", .revisie = 1, .updated_at = "5"}).dump(),
              R"({"local_id":"17","revisie":1,"bevestigd":0,"server_revisie":0,"conversation_id":null,)"
              R"("zolk_fingerprint":null,"updated_at":"5","conflict":false})");
}

TEST(NotitieMetaFile, ReadsStrictly) {
    struct Case {
        std::string text;
        std::optional<NotitieMeta> meta;  // none: refused with `message`
        std::string message;
    };
    // Columns count from 1 and depend on the fault. A wrong type points at the first character of
    // the value (31 for the null of `revisie`), a repeated key at the character just after its
    // closing quote (43), and a missing key at the position after the closing brace, 15 for a text
    // of 14 characters.
    const std::vector<Case> cases = {
        {R"({"local_id": "17"})", NotitieMeta{.local_id = "17"}, ""},
        {R"({"local_id": "17", "later": [1, {"x": null}], "revisie": 2})", NotitieMeta{.local_id = "17", .revisie = 2}, ""},
        {R"({"revisie": 1})", std::nullopt, "ontbrekend veld `local_id` op regel 1 kolom 15"},
        {R"({"local_id": "17", "revisie": null})", std::nullopt,
         "ongeldig type: null, verwacht een geheel getal (u64) op regel 1 kolom 31"},
        {R"({"local_id": "17", "conflict": null})", std::nullopt,
         "ongeldig type: null, verwacht true of false op regel 1 kolom 32"},
        {R"({"local_id": "17", "updated_at": null})", std::nullopt,
         "ongeldig type: null, verwacht een tekst op regel 1 kolom 34"},
        {R"({"local_id": "17", "bevestigd": -1})", std::nullopt,
         "ongeldig type: een getal, verwacht een geheel getal (u64) op regel 1 kolom 33"},
        {R"({"local_id": "17", "revisie": 1, "revisie": 2})", std::nullopt, "dubbel veld `revisie` op regel 1 kolom 43"},
        {R"({"local_id": "17"} x)", std::nullopt, "tekens na het einde van de waarde op regel 1 kolom 20"},
        {R"(["17"])", std::nullopt, "ongeldig type: een lijst, verwacht struct NotitieMeta op regel 1 kolom 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_note_meta(c.text);
        if (c.meta) {
            ASSERT_TRUE(got.ok()) << got.error().full();
            EXPECT_EQ(got.value(), *c.meta);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().full(), c.message);
        }
    }
}

TEST(NotitieMetaRules, PendingOrderIsShorterIdFirstThenBytes) {
    std::vector<std::string> ids = {"10000", "1001", "999", "1000", "b", "a"};
    // Length goes first, so `999` comes before `1000`, which plain byte order would turn round;
    // for ids of equal length the bytes decide.
    std::stable_sort(ids.begin(), ids.end(), sent_before);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "999", "1000", "1001", "10000"}));
}

TEST(NotitieMetaRules, PendingWhileANewerSaveIsUnconfirmedAndNoConflict) {
    EXPECT_FALSE(is_pending({.local_id = "1"}));
    EXPECT_TRUE(is_pending({.local_id = "1", .revisie = 2, .bevestigd = 1}));
    EXPECT_FALSE(is_pending({.local_id = "1", .revisie = 2, .bevestigd = 2}));
    EXPECT_FALSE(is_pending({.local_id = "1", .revisie = 2, .bevestigd = 1, .conflict = true}));
}

TEST(NotitieMetaRules, SaveRaisesTheRevisionAndClearsTheConflict) {
    NotitieMeta m{.local_id = "1", .revisie = 4, .bevestigd = 4, .conflict = true};
    record_save(m, 1712345679123);
    EXPECT_EQ(m, (NotitieMeta{.local_id = "1", .revisie = 5, .bevestigd = 4, .updated_at = "1712345679123"}));
    record_save(m, 0);
    EXPECT_EQ(m.updated_at, "0");
    // A negative time leaves the text empty, yet the save still counts: `revisie` goes from 4 to
    // 5, 6 and 7 over the three calls.
    record_save(m, -1);
    EXPECT_EQ(m.updated_at, "") << "a clock before 1970";
    EXPECT_EQ(m.revisie, 7u);
}

TEST(NotitieMetaRules, ConfirmationNeverLowersWhatWasConfirmed) {
    struct Case {
        std::uint64_t revisie, bevestigd, sent;
        std::uint64_t want_bevestigd;
        bool done;
    };
    // The confirmed count becomes the larger of the old value and the one sent, and the answer is
    // true once that reaches `revisie`: with 5, 4, 2 it stays 4, and 4 is below 5. A number above
    // `revisie` is stored as it comes, 9 over 5, and counts as done.
    const std::vector<Case> cases = {
        {5, 0, 3, 3, false},  // a save came in while revision 3 was on its way
        {5, 0, 5, 5, true},
        {5, 4, 2, 4, false},  // an older answer arrives late
        {5, 0, 9, 9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.revisie << " " << c.bevestigd << " " << c.sent);
        NotitieMeta m{.local_id = "1", .revisie = c.revisie, .bevestigd = c.bevestigd, .server_revisie = 1,
                      .conflict = true};
        EXPECT_EQ(record_confirmation(m, c.sent, 12), c.done);
        EXPECT_EQ(m.bevestigd, c.want_bevestigd);
        // The server's revision is taken over and the conflict cleared even by the late answer
        // that leaves `bevestigd` alone.
        EXPECT_EQ(m.server_revisie, 12u);
        EXPECT_FALSE(m.conflict);
        EXPECT_EQ(m.revisie, c.revisie);
    }
}

TEST(NotitieMetaRules, LinkChangesOnlyAnotherBindingAndThenStartsAfresh) {
    const NotitieMeta bound = linked_meta();
    struct Case {
        std::int64_t conversation;
        std::string fingerprint;
        bool changes;
    };
    const std::vector<Case> cases = {
        {-42, std::string(64, 'f'), false},
        {-42, std::string(64, 'e'), true},
        {43, std::string(64, 'f'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conversation);
        NotitieMeta m = bound;
        EXPECT_EQ(record_link(m, c.conversation, c.fingerprint), c.changes);
        if (!c.changes) {
            EXPECT_EQ(m, bound);
            continue;
        }
        // `revisie` and `updated_at` stay as they were; only the progress towards the old binding
        // is dropped. That leaves 5 against 0, so the note is pending again.
        NotitieMeta want = bound;
        want.conversation_id = c.conversation;
        want.zolk_fingerprint = c.fingerprint;
        want.bevestigd = 0;
        want.server_revisie = 0;
        want.conflict = false;
        EXPECT_EQ(m, want);
        EXPECT_TRUE(is_pending(m));
    }
    NotitieMeta unbound{.local_id = "1", .revisie = 1};
    // A conversation number of 0 is still a binding, distinct from having none, so this counts as
    // a change.
    EXPECT_TRUE(record_link(unbound, 0, ""));
    EXPECT_EQ(unbound.conversation_id, 0);
}

}  // namespace
}  // namespace tolmare::notes
