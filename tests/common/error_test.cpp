/*
 * Checks three small building blocks on values in memory: errors that collect context phrases and
 * type markers, together with the Result and Status wrappers that carry them; trimming and UTF-8
 * conversion; and a lock that remembers a holder left by an exception. The tests share no state.
 */
#include <cerrno>
#include <gtest/gtest.h>

#include "common/error.h"
#include "common/poisonable.h"
#include "common/text.h"

namespace tolmare {
namespace {

// Empty types used as markers: mark and is tell them apart by type alone.
struct Onbereikbaar {};
struct Revoked {};

TEST(Error, RendersChainOutermostFirstAndShortFormIsOutermostPhrase) {
    // Each context goes in front of what is there, so the last one added is printed first.
    Error e = Error::from_errno(ENOENT).context("/data/vault/1/manifest.json").context("manifest schrijven");
    EXPECT_EQ(e.full(), "manifest schrijven: /data/vault/1/manifest.json: No such file or directory (os error 2)");
    EXPECT_EQ(e.short_text(), "manifest schrijven");
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);

    Error bare("ongeldige opname-id");
    EXPECT_EQ(bare.full(), "ongeldige opname-id");
    EXPECT_EQ(bare.short_text(), "ongeldige opname-id");
    // Without an errno the code is zero, which tests as false.
    EXPECT_FALSE(bare.code());
}

TEST(Error, MarkersSurviveContextAndAreTestedByKind) {
    Result<int> r = Error("geen Zolk op dit adres").mark<Onbereikbaar>();
    r = std::move(r).context("kandidaat proberen");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is<Onbereikbaar>());
    EXPECT_FALSE(r.error().is<Revoked>());
    EXPECT_EQ(r.error().full(), "kandidaat proberen: geen Zolk op dit adres");
}

TEST(Error, ContextLeavesValuesAlone) {
    Result<std::string> r = std::string("waarde");
    r = std::move(r).context("niet gebruikt");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "waarde");
    Status s;
    s = std::move(s).context("niet gebruikt");
    EXPECT_TRUE(s.ok());
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  1712345678901\n", "1712345678901"},
        {"\u3000x\u00a0", "x"},
        {"\u200bx\ufeff", "\u200bx\ufeff"},  // zero-width space and BOM are not white space
        {" \t\r\n", ""},
        {"a b", "a b"},
        {"\xff ", "\xff"},  // invalid bytes are kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text::trim(c.in), c.out);
    }
}

TEST(Text, Utf8RoundTripAndReplacement) {
    // Characters of 2, 3, 4 and 1 bytes, so 10 bytes decode to 4 code points.
    const std::string s = "é€𝄞a";
    EXPECT_EQ(text::decode_utf8(s).size(), 4u);
    EXPECT_EQ(text::encode_utf8(text::decode_utf8(s)), s);
    EXPECT_EQ(text::decode_utf8("\xc3"), std::u32string(1, U'\uFFFD'));
    // These bytes would encode U+D800; the number of replacements is left open.
    EXPECT_EQ(text::decode_utf8("\xed\xa0\x80").front(), U'\uFFFD');  // surrogate
}

TEST(Poisonable, HolderLeftByExceptionPoisonsLaterHolders) {
    Poisonable<int> value;
    {
        // The block releases the lock before it is taken again.
        auto g = value.lock();
        EXPECT_FALSE(g.poisoned());
        *g = 1;
    }
    EXPECT_FALSE(value.lock().poisoned());
    try {
        auto g = value.lock();
        *g = 2;
        throw 42;
    } catch (int) {
    }
    auto g = value.lock();
    EXPECT_TRUE(g.poisoned());
    // Poisoning is a warning: the value written before the throw stays readable.
    EXPECT_EQ(*g, 2);
}

}  // namespace
}  // namespace tolmare
