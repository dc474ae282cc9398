// The device copy of a review: its record read strictly and written exactly, the store on real
// files encrypted to a vault identity in a real gnome-keyring, and the page's commands through
// tolmare-invoke as a real process, the copy checked with the age tool.

#include "notes/review_copy.h"

#include <gtest/gtest.h>

#include <string>

#include "config/client_config.h"
#include "lib/app/app_state.h"
#include "support/fake_secret_store.h"
#include "support/keyring_session.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "vault/vault_file.h"
#include "vault/vault_identity.h"

namespace tolmare::notes {
namespace {

using json = nlohmann::json;
using test::read_file;
using test::write_file;

// The first 16 characters differ and the rest fills up to 64; those 16 are the part that the file
// name of a copy uses.
const std::string fingerprint_a = "0123456789abcdef" + std::string(48, 'a');
const std::string fingerprint_b = "fedcba9876543210" + std::string(48, 'b');

// Holds the values that are easy to get wrong: quotes and a line break to escape, a section
// without text, and sections in an order that is not alphabetical (`zorgen` before
// `samenvatting`), so a container that sorts its keys would show up in the written text.
ReviewKopie sample() {
    return ReviewKopie{
        .conversation_id = 20,
        .zolk_fingerprint = fingerprint_a,
        .base_report_version = 2,
        .revision = 3,
        .title = "Evaluatie \"maart\"",
        .title_changed = true,
        .sections = {{"zorgen", {.checked = false, .text = "Ze eet weinig.\nSoms niets."}},
                     {"samenvatting", {.checked = true, .text = std::nullopt}}},
        .changed = {"zorgen"},
        .editor_section = "afspraken",
        .editor_text = "- Huisarts bel",
        .updated_at = "1760000000000",
    };
}

TEST(ReviewCopyRecord, WritesItsKeysInOrderAndReadsThemBack) {
    const ReviewKopie copy = sample();
    const std::string text = review_copy_text(copy);
    // The exact text matters: two spaces per level, keys in a fixed order, sections in the order
    // they were added, and `null` for a section whose text is absent.
    EXPECT_EQ(text, R"({
  "conversation_id": 20,
  "zolk_fingerprint": ")" + fingerprint_a + R"(",
  "base_report_version": 2,
  "revision": 3,
  "title": "Evaluatie \"maart\"",
  "title_changed": true,
  "sections": {
    "zorgen": {
      "checked": false,
      "text": "Ze eet weinig.\nSoms niets."
    },
    "samenvatting": {
      "checked": true,
      "text": null
    }
  },
  "changed": [
    "zorgen"
  ],
  "editor_section": "afspraken",
  "editor_text": "- Huisarts bel",
  "updated_at": "1760000000000"
})");
    auto back = parse_review_copy(text);
    ASSERT_TRUE(back.ok()) << back.error().full();
    EXPECT_EQ(back.value(), copy);
    // The page gets the same keys in the same order.
    EXPECT_EQ(review_copy_json(copy).dump(), nlohmann::ordered_json::parse(text).dump());
}

TEST(ReviewCopyRecord, RefusesWhatDoesNotReadAsARecord) {
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    // The JSON library's own parser keeps one of two equal keys without a word; here a repeat is
    // refused, both at the top level and among the section ids.
    const std::vector<Case> cases = {
        {"a section id twice", R"({"sections": {"a": {"checked": true}, "a": {"checked": false}}})", "dubbel"},
        {"a key twice", R"({"revision": 1, "revision": 2})", "dubbel"},
        {"a section that is no record", R"({"sections": {"a": true}})", "struct ReviewSectie"},
        {"sections as a list", R"({"sections": []})", "een kaart van onderdelen"},
        {"a mark as text", R"({"sections": {"a": {"checked": "ja"}}})", "regel 1"},
        {"a negative revision", R"({"revision": -1})", "regel 1"},
        {"changed ids that are no texts", R"({"changed": [1]})", "regel 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = parse_review_copy(c.text);
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error().full().find(c.error), std::string::npos) << read.error().full();
    }
    // Absent keys keep their defaults; unknown keys are passed over.
    auto bare = parse_review_copy(R"({"iets": 1})");
    ASSERT_TRUE(bare.ok()) << bare.error().full();
    // Not even a conversation is demanded at this level, unlike the note's record, which does not
    // read without `local_id`. The store functions check the conversation number instead.
    EXPECT_EQ(bare.value(), ReviewKopie{});
}

class ReviewCopyStore : public ::testing::Test {
protected:
    test::TempHome home;
    test::KeyringSession keyring{home};
    test::FreshVaultScope fresh_vault{test::FreshVaultScope::keyring_store};
    fs::path data = home.data_dir();

    void SetUp() override { ASSERT_TRUE(keyring.ready()); }
};

TEST_F(ReviewCopyStore, KeepsOneEncryptedCopyPerConversationAndServerUntilItIsDeleted) {
    const ReviewKopie copy = sample();
    // Two layers: the outer result tells whether reading worked, the optional inside whether a
    // copy exists. A missing file is an empty optional, not an error.
    EXPECT_FALSE(read_review_copy(data, 20, fingerprint_a).value().has_value()) << "nothing kept yet";
    ASSERT_TRUE(save_review_copy(data, copy).ok());
    // The name is the conversation number, a dash and the first 16 characters of the fingerprint.
    const fs::path file = data / "reviews" / "20-0123456789abcdef.age";
    EXPECT_EQ(review_copy_path(data, 20, fingerprint_a), file);
    // Encrypted: none of the typed text stands in the file.
    const std::string stored = read_file(file);
    // `rfind` with position 0 looks only at the start of the text, so a result of 0 means that it
    // begins with the age header.
    EXPECT_EQ(stored.rfind("age-encryption.org/v1\n", 0), 0u);
    EXPECT_EQ(stored.find("Huisarts"), std::string::npos);
    auto plain = vault::decrypt_vault_file(file);
    ASSERT_TRUE(plain.ok()) << plain.error().full();
    EXPECT_EQ(std::string(plain.value().begin(), plain.value().end()), review_copy_text(copy));

    // The same number on another server is another copy; replacing one leaves the other.
    ReviewKopie other = copy;
    other.zolk_fingerprint = fingerprint_b;
    other.editor_text = "anders";
    ASSERT_TRUE(save_review_copy(data, other).ok());
    ReviewKopie newer = copy;
    newer.revision = 4;
    ASSERT_TRUE(save_review_copy(data, newer).ok());
    EXPECT_EQ(read_review_copy(data, 20, fingerprint_a).value(), newer);
    EXPECT_EQ(read_review_copy(data, 20, fingerprint_b).value(), other);
    // Three saves left two files: the newer revision replaced its own file, and no temporary file
    // stays behind.
    EXPECT_EQ(test::names_in(data / "reviews"),
              (std::vector<std::string>{"20-0123456789abcdef.age", "20-fedcba9876543210.age"}));

    ASSERT_TRUE(delete_review_copy(data, 20, fingerprint_a).ok());
    EXPECT_FALSE(read_review_copy(data, 20, fingerprint_a).value().has_value());
    EXPECT_TRUE(delete_review_copy(data, 20, fingerprint_a).ok()) << "no file is no work";
    EXPECT_EQ(read_review_copy(data, 20, fingerprint_b).value(), other);
}

TEST_F(ReviewCopyStore, ACopyThatDoesNotReadIsAnErrorAndNeverAnotherConversationsWork) {
    // Saving, reading and deleting each refuse zero and a negative number with the same message.
    for (const std::int64_t bad : {0, -3}) {
        ReviewKopie c = sample();
        c.conversation_id = bad;
        EXPECT_EQ(save_review_copy(data, c).error().full(), "ongeldig gesprek");
        EXPECT_EQ(read_review_copy(data, bad, fingerprint_a).error().full(), "ongeldig gesprek");
        EXPECT_EQ(delete_review_copy(data, bad, fingerprint_a).error().full(), "ongeldig gesprek");
    }
    // Conversation 21's record put in 20's place.
    ReviewKopie moved = sample();
    moved.conversation_id = 21;
    ASSERT_TRUE(save_review_copy(data, moved).ok());
    // The fingerprint stays the same and the content is intact, so the file decrypts and parses
    // without trouble; only the number inside, 21, tells that it does not belong under the name of
    // 20.
    fs::rename(review_copy_path(data, 21, fingerprint_a), review_copy_path(data, 20, fingerprint_a));
    auto read = read_review_copy(data, 20, fingerprint_a);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().full(), "review lezen: " + review_copy_path(data, 20, fingerprint_a).string() +
                                       ": het bestand hoort bij een ander gesprek");
    // Damaged bytes do not decrypt.
    write_file(review_copy_path(data, 22, fingerprint_a), "age-encryption.org/v1\nstuk");
    // The content starts with the proper age header but nothing valid follows, so it fails in
    // decrypting and is not taken for a missing copy. Only the start of the message is compared
    // below, as the rest depends on the cause.
    auto damaged = read_review_copy(data, 22, fingerprint_a);
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().full().rfind("review ontsleutelen: ", 0), 0u) << damaged.error().full();
}

// The commands as the page calls them.
class ReviewCopyThroughInvoke : public ::testing::Test {
protected:
    test::TempHome home;
    test::KeyringSession keyring{home};
    fs::path data = home.data_dir();
    const std::string pem = "-----BEGIN CERTIFICATE-----\nTUlJQg==\n-----END CERTIFICATE-----\n";

    void SetUp() override {
        ASSERT_TRUE(keyring.ready());
        // Paired: a certificate without config.json is a leftover that a start removes.
        write_file(data / "config.json", R"({"base_url": "https://127.0.0.1:9"})");
        write_file(data / "ca-cert.pem", pem);
    }
    // The fingerprint is computed from the same `pem` that `SetUp` stores as the certificate, so
    // the test and the program arrive at the same file name.
    fs::path file(std::int64_t cid) const { return review_copy_path(data, cid, config::ca_fingerprint(pem)); }

    // The copy as the age tool reads it with the identity from the keyring.
    std::string decrypted_by_age(const fs::path& path) {
        const auto identity = keyring.tool_lookup({{"service", "nl.dravoli.tolmare"}, {"username", "vault-identity"}});
        // The bracketed texts cannot equal a real copy, so a missing identity or a failed age run
        // shows up at the caller; where the caller parses the result as JSON, the parser throws.
        if (!identity) return "(geen identiteit)";
        write_file(home.home() / "key.txt", *identity + "\n");
        const fs::path out = home.home() / "review.txt";
        fs::remove(out);
        test::Process age("/usr/bin/age", {"-d", "-i", (home.home() / "key.txt").string(), "-o", out.string(), path.string()});
        age.close_stdin();
        return age.wait() == 0 ? read_file(out) : "(age faalde)";
    }
};

TEST_F(ReviewCopyThroughInvoke, KeepsReadsAndRemovesTheCopyOfTheCurrentServer) {
    test::InvokeSession invoke;
    EXPECT_EQ(invoke.call("review_lezen", {{"conversationId", 20}}), (json{{"ok", nullptr}}));

    // The page's record; what it says of the conversation, the server and the time is the core's.
    const json review = {{"conversation_id", 99},
                         {"zolk_fingerprint", "vervalst"},
                         {"base_report_version", 1},
                         {"revision", 0},
                         {"title", nullptr},
                         {"title_changed", false},
                         {"sections", {{"samenvatting", {{"checked", false}, {"text", "Mevrouw slaapt slecht."}}}}},
                         {"changed", {"samenvatting"}},
                         {"editor_section", "zorgen"},
                         {"editor_text", "Ze eet"}};
    EXPECT_EQ(invoke.call("review_bewaren", {{"conversationId", 20}, {"review", review}}), (json{{"ok", nullptr}}));
    const json read = invoke.call("review_lezen", {{"conversationId", 20}});
    ASSERT_TRUE(read.contains("ok") && read["ok"].is_object()) << read.dump();
    const std::string updated = read["ok"].value("updated_at", "");
    EXPECT_FALSE(updated.empty());
    // Three fields differ from what the page sent: conversation 99 becomes 20 from the call's own
    // argument, `vervalst` becomes the fingerprint of the stored certificate, and the time is
    // added. Everything else must come back untouched.
    json want = review;
    want["conversation_id"] = 20;
    want["zolk_fingerprint"] = config::ca_fingerprint(pem);
    want["updated_at"] = updated;
    EXPECT_EQ(read["ok"], want);
    EXPECT_EQ(json::parse(decrypted_by_age(file(20))), want);

    // Null: nothing left to keep.
    EXPECT_EQ(invoke.call("review_bewaren", {{"conversationId", 20}, {"review", nullptr}}), (json{{"ok", nullptr}}));
    // Saving null deletes the file rather than storing an empty record, so the read after it
    // answers as if nothing had been kept.
    EXPECT_FALSE(fs::exists(file(20)));
    EXPECT_EQ(invoke.call("review_lezen", {{"conversationId", 20}}), (json{{"ok", nullptr}}));

    struct Case {
        std::string name;
        json args;
        std::string error;
    };
    // The first three fail while the arguments are checked, and their messages name the command
    // and the argument. The last is well formed, with an integer and an object, and meets the
    // store's own rule on conversation numbers.
    const std::vector<Case> refused = {
        {"no conversation", {{"review", review}}, "opdracht review_bewaren: argument `conversationId` ontbreekt"},
        {"a conversation as text", {{"conversationId", "20"}, {"review", review}},
         "opdracht review_bewaren: argument `conversationId` moet een geheel getal zijn"},
        {"a record as a list", {{"conversationId", 20}, {"review", json::array()}},
         "opdracht review_bewaren: argument `review` moet een object of leeg zijn"},
        {"a conversation of zero", {{"conversationId", 0}, {"review", review}}, "ongeldig gesprek"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invoke.call("review_bewaren", c.args), (json{{"err", c.error}}));
    }
    // An object, so it passes the argument check; reading it as a record then fails, because a
    // section has to be an object itself and 1 is not.
    const json bad = invoke.call("review_bewaren", {{"conversationId", 20}, {"review", {{"sections", {{"a", 1}}}}}});
    ASSERT_TRUE(bad.contains("err")) << bad.dump();
    EXPECT_EQ(bad["err"].get<std::string>().rfind("review lezen: ", 0), 0u) << bad.dump();
    EXPECT_FALSE(fs::exists(file(20)));

    // Unpaired, nothing is kept and nothing is offered.
    fs::remove(data / "ca-cert.pem");
    // The certificate disappears while the program runs and the next call already notices, so the
    // program does not rely on what it found at its start. Without a server saving is an error,
    // while reading just answers null.
    EXPECT_EQ(invoke.call("review_bewaren", {{"conversationId", 20}, {"review", review}}),
              (json{{"err", "geen gekoppelde Zolk"}}));
    EXPECT_EQ(invoke.call("review_lezen", {{"conversationId", 20}}), (json{{"ok", nullptr}}));
    EXPECT_EQ(invoke.finish(), 0);
}

TEST_F(ReviewCopyThroughInvoke, SecondaryInstanceReadsButDoesNotKeep) {
    test::Process first(TOLMARE_INVOKE_PATH, {});
    const json review = {{"sections", json::object()}, {"changed", json::array()}, {"title", "Eerste"}, {"title_changed", true}};
    first.write(json{{"id", 1}, {"cmd", "review_bewaren"}, {"args", {{"conversationId", 20}, {"review", review}}}}.dump() + "\n");
    // The second process may only start once this answer is in: by then the first instance is
    // running and its copy is written.
    ASSERT_TRUE(first.read_line().has_value());
    const std::string before = read_file(file(20));

    // A null review would delete the copy in the first instance; the second one is refused that as
    // well, so the file keeps its exact bytes.
    const auto run = test::run_invoke({
        {{"id", 1}, {"cmd", "review_bewaren"}, {"args", {{"conversationId", 20}, {"review", nullptr}}}},
        {{"id", 2}, {"cmd", "review_lezen"}, {"args", {{"conversationId", 20}}}},
    });
    EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"err", lib::secondary_instance_text}}));
    EXPECT_EQ(run.answer(2)["ok"]["title"], "Eerste");
    EXPECT_EQ(read_file(file(20)), before);
    first.close_stdin();
    EXPECT_EQ(first.wait(), 0);
}

}  // namespace
}  // namespace tolmare::notes
