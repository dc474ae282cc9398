// The outcome kinds of a sync pass: exact texts, the kind test through context phrases, and the
// short and full forms of a chain that holds one.

#include "upload/outcome.h"

#include <gtest/gtest.h>

#include "platform/http_client.h"

namespace tolmare::upload {
namespace {

// Fixes the contract between an error's kind and its words. A kind is found by type through the
// phrases put around it, while the wording is for people: full() joins the phrases from the
// outermost inwards and short_text() gives the outermost alone. Both texts are the same as long as
// no phrase has been added.
TEST(Outcome, KindsCarryTheirExactTexts) {
    const std::string dash = "\xE2\x80\x94";  // U+2014, written out so the check does not trust the editor
    struct Case {
        Error error;
        std::string text;
    };
    const std::vector<Case> cases = {
        {outcome<AndereZolk>(), "opname hoort bij een andere Zolk " + dash + " wacht op bevestiging"},
        {outcome<GeenChunkPad>(), "deze Zolk kent nog geen chunk-upload (404)"},
        {outcome<GesprekOnbekend>(), "de Zolk kent dit gesprek niet (meer)"},
        {outcome<NotitieConflict>(), "de notities op de Zolk zijn intussen gewijzigd (409)"},
        {outcome<OpnieuwBeginnen>(), "spoor is omlaag geresampled; de upload begint opnieuw onder een nieuw gesprek"},
        {outcome<Revoked>(), "koppeling verbroken (401) " + dash + " apparaat opnieuw koppelen"},
        {outcome<TeGroot>(), "de opname is te lang voor deze Zolk (413) " + dash +
                                 " hij blijft lokaal bewaard, maar wordt niet automatisch verstuurd"},
        {geweigerd("geen reden opgegeven"), "de Zolk weigert deze opname: geen reden opgegeven"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.full(), c.text);
        // No context was added, so the kind's own text is also the outermost one.
        EXPECT_EQ(c.error.short_text(), c.text);
    }
}

TEST(Outcome, KindTestLooksThroughPhrasesAndNeverAtText) {
    Error revoked = outcome<Revoked>();
    // The phrase added last stands outermost: "spoor mic" therefore opens the full text and is the
    // whole short text.
    revoked.context("chunk 0 van spoor mic versturen").context("spoor mic");
    EXPECT_TRUE(revoked.is<Revoked>());
    EXPECT_FALSE(revoked.is<TeGroot>());
    EXPECT_EQ(revoked.short_text(), "spoor mic");
    EXPECT_EQ(revoked.full(),
              "spoor mic: chunk 0 van spoor mic versturen: koppeling verbroken (401) — apparaat opnieuw koppelen");

    // Has the very words of Revoked but was not made as that kind, so a match on text would be
    // caught here.
    const Error same_text("koppeling verbroken (401) — apparaat opnieuw koppelen");
    EXPECT_FALSE(same_text.is<Revoked>());
    EXPECT_TRUE(geweigerd("x").is<Geweigerd>());

    const Error plain("Zolk gaf status 404 Not Found");
    Error transport_error("Couldn't connect to server");
    // Marked with a kind from the HTTP layer and wrapped in a phrase: carrying some kind must not
    // make it pass for an upload outcome.
    transport_error.mark<platform::http::ConnectFailed>().context("gesprek aanmaken");
    const Error& transport = transport_error;
    for (const Error* e : {&plain, &transport}) {
        EXPECT_FALSE(e->is<AndereZolk>() || e->is<GeenChunkPad>() || e->is<GesprekOnbekend>() ||
                     e->is<NotitieConflict>() || e->is<OpnieuwBeginnen>() || e->is<Revoked>() || e->is<TeGroot>() ||
                     e->is<Geweigerd>());
    }
}

}  // namespace
}  // namespace tolmare::upload
