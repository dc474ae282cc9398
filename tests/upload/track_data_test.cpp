// Cutting a track into chunk ranges, and reading a vault file chunk by chunk as the upload
// sends it, over the in-process secret store.

#include "upload/track_data.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "support/digest.h"
#include "support/fake_secret_store.h"
#include "support/temp_home.h"
#include "vault/vault_identity.h"

namespace tolmare::upload {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::sha256_hex;
using vault::encrypt_to_vault_file;
// Follows a track from its length to the bytes that go out: the length is cut into ranges, the
// chunks the server already holds are struck off, and the rest is decrypted from the vault and
// handed to a sender one by one with a digest. The later cases damage the encrypted file in chosen
// places and check how far reading gets and whom the error blames. Upload chunks of 8 MiB and the
// age format's own 64 KiB blocks are two different units, and the error texts count in the latter.
constexpr std::uint64_t mib8 = 8 * 1024 * 1024;

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

TEST(ChunkRanges, OnlyTheLastRangeIsShorter) {
    struct Case {
        std::uint64_t length;
        std::vector<ByteRange> ranges;
    };
    // Ranges are half open. An empty track still has one range, {0, 0}, and a length that is an
    // exact multiple gets no empty range at its end.
    const std::vector<Case> cases = {
        {0, {{0, 0}}},
        {1, {{0, 1}}},
        {mib8, {{0, mib8}}},
        {mib8 + 1, {{0, mib8}, {mib8, mib8 + 1}}},
        {3 * mib8, {{0, mib8}, {mib8, 2 * mib8}, {2 * mib8, 3 * mib8}}},
    };
    for (const auto& c : cases) EXPECT_EQ(chunk_ranges(c.length, chunk_size), c.ranges) << c.length;
    EXPECT_EQ(chunk_ranges(10, 4), (std::vector<ByteRange>{{0, 4}, {4, 8}, {8, 10}}));
}

TEST(MissingChunks, IgnoresRepeatsAndIndicesBeyondTheTrack) {
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(missing_chunks(3, V{}), (V{0, 1, 2}));
    EXPECT_EQ(missing_chunks(3, V{0, 1}), (V{2}));
    EXPECT_EQ(missing_chunks(3, V{2, 0, 1}), V{});
    // Of three chunks just 1 is held: its repeat changes nothing, and 7 and 3 lie beyond the last
    // index 2, so 0 and 2 are left.
    EXPECT_EQ(missing_chunks(3, V{1, 1, 7, 3}), (V{0, 2}));
    EXPECT_EQ(missing_chunks(1, V{}), (V{0}));
}

class TrackDataTest : public ::testing::Test {
protected:
    test::TempHome home;
    test::FakeSecretStoreScope store;
    test::MachineIdScope machine{std::string("0123456789abcdef0123456789abcdef")};
    test::FreshVaultScope fresh_vault;
    // Built from home, which must therefore stay declared above it, as members are initialised in
    // that order.
    fs::path folder = home.data_dir() / "vault" / "1712345678901";

    void SetUp() override { fs::create_directories(folder); }

    struct Sent {
        std::uint64_t index;
        Bytes bytes;
        std::string digest;
    };
    // Returns what was sent even when the walk fails; the outcome goes to result, which must not
    // be null.
    static std::vector<Sent> send_all(TrackData& data, const std::vector<std::uint64_t>& wanted, Status* result) {
        std::vector<Sent> sent;
        *result = data.send_chunks(wanted, [&](std::uint64_t i, std::span<const std::uint8_t> b, const std::string& d) {
            // The bytes are copied because the span is a view lent for the call, while the test
            // compares them afterwards.
            sent.push_back({i, Bytes(b.begin(), b.end()), d});
            return Status();
        });
        return sent;
    }
};

TEST_F(TrackDataTest, StreamsTheWantedChunksWithTheirDigests) {
    // Three chunks, the last of 12,345 bytes.
    const Bytes plain = random_bytes(2 * mib8 + 12345, 1);
    ASSERT_TRUE(encrypt_to_vault_file(plain, folder / "mic.wav.age"));

    // Covers the full walk, a start at the last chunk, the middle one alone and nothing at all.
    // Each list gets its own open, so none depends on where an earlier walk stopped.
    for (const std::vector<std::uint64_t>& wanted : {std::vector<std::uint64_t>{0, 1, 2}, {2}, {1}, {}}) {
        auto data = TrackData::open(folder, "mic.wav.age");
        ASSERT_TRUE(data) << data.error().full();
        EXPECT_EQ(data.value().size(), plain.size());
        // Compares the head as a prefix of the track, whatever its length.
        EXPECT_TRUE(std::equal(data.value().head().begin(), data.value().head().end(), plain.begin()));
        Status result;
        const auto sent = send_all(data.value(), wanted, &result);
        ASSERT_TRUE(result) << result.error().full();
        ASSERT_EQ(sent.size(), wanted.size());
        for (std::size_t j = 0; j < sent.size(); ++j) {
            const std::uint64_t start = wanted[j] * mib8;
            // For chunk 2 the range starts at 16,777,216 and would end at 25,165,824; the minimum
            // brings that back to the track's end at 16,789,561.
            const Bytes expected(plain.begin() + static_cast<long>(start),
                                 plain.begin() + static_cast<long>(std::min<std::uint64_t>(start + mib8, plain.size())));
            EXPECT_EQ(sent[j].index, wanted[j]);
            EXPECT_EQ(sent[j].bytes, expected);
            EXPECT_EQ(sent[j].digest, sha256_hex(expected));
        }
    }

    auto data = TrackData::open(folder, "mic.wav.age");
    ASSERT_TRUE(data);
    auto whole = data.value().whole();
    ASSERT_TRUE(whole) << whole.error().full();
    // Given both ends, std::equal compares the lengths too, so a cut-off result fails.
    EXPECT_TRUE(std::equal(whole.value().begin(), whole.value().end(), plain.begin(), plain.end()));
}

TEST_F(TrackDataTest, AnEmptyTrackIsOneEmptyChunk) {
    ASSERT_TRUE(encrypt_to_vault_file({}, folder / "mic.wav.age"));
    auto data = TrackData::open(folder, "mic.wav.age");
    ASSERT_TRUE(data) << data.error().full();
    Status result;
    // Chunk 0 has to be sent although it has no bytes, otherwise the server would never get this
    // track.
    const auto sent = send_all(data.value(), {0}, &result);
    ASSERT_TRUE(result);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].bytes.empty());
    EXPECT_EQ(sent[0].digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");  // SHA-256 of ""
}

TEST_F(TrackDataTest, DamageStopsTheTrackAtTheChunkThatHoldsIt) {
    const Bytes plain = random_bytes(2 * mib8 + 100, 2);
    const fs::path file = folder / "mic.wav.age";
    ASSERT_TRUE(encrypt_to_vault_file(plain, file));
    {
        // One byte in the third chunk's region flipped.
        std::string bytes = test::read_file(file);
        // The last block holds 100 bytes of data and a 16-byte tag, so the 50th byte from the end
        // lies inside it.
        bytes[bytes.size() - 50] = static_cast<char>(bytes[bytes.size() - 50] ^ 1);
        test::write_file(file, bytes);
    }
    auto data = TrackData::open(folder, "mic.wav.age");
    ASSERT_TRUE(data) << data.error().full();
    Status result;
    const auto sent = send_all(data.value(), {0, 1, 2}, &result);
    ASSERT_FALSE(result);
    // Blocks are counted from 0 over the whole track: 16 MiB divided by 64 KiB is 256, which makes
    // 256 the block after the first two chunks.
    EXPECT_EQ(result.error().full(), "spoor ontsleutelen: mic.wav.age: ontsleutelde data lezen: blok 256 is "
                                     "beschadigd of afgekapt");
    // The two chunks before the damage had been handed over already; the third never reaches the
    // sender.
    EXPECT_EQ(sent.size(), 2u);

    // A sender's failure ends the walk with its own error.
    auto again = TrackData::open(folder, "mic.wav.age");
    ASSERT_TRUE(again);
    int calls = 0;
    const Status refused = again.value().send_chunks(std::vector<std::uint64_t>{0, 1, 2},
                                                     [&](std::uint64_t, std::span<const std::uint8_t>,
                                                         const std::string&) {
                                                         ++calls;
                                                         return Status(Error("geweigerd"));
                                                     });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "geweigerd");
    // After the first refusal the two remaining chunks are not offered.
    EXPECT_EQ(calls, 1);

    const auto missing = TrackData::open(folder, "system.wav.age");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().full().starts_with("spoor ontsleutelen: system.wav.age: vault-bestand openen: "))
        << missing.error().full();
}

// Before a conversation is made for it, a track must be there and decrypt from its header to its
// last chunk; what fails is the file's own fault (and blocks its recording) unless the identity
// is missing.
TEST_F(TrackDataTest, ATrackIsCheckedInEveryChunk) {
    const Bytes plain = random_bytes(200 * 1024, 3);  // four chunks of the age format
    const fs::path file = folder / "mic.wav.age";
    ASSERT_TRUE(encrypt_to_vault_file(plain, file));
    const std::string good = test::read_file(file);
    // Starts from the good bytes each time, so the damage of one case does not carry over to the
    // next.
    auto flipped = [&](std::size_t at) {
        std::string b = good;
        b[at] = static_cast<char>(b[at] ^ 1);
        return b;
    };
    struct Case {
        std::string name;
        std::optional<std::string> content;  // none: no file
        std::string error;                   // empty: readable
    };
    const std::string at = "spoor ontsleutelen: mic.wav.age: ";
    // On disk a full block takes 65,552 bytes with its tag and the last one 8,208. Counted from
    // the end, 70,000 therefore falls in block 2 and 200,000 in block 0, and cutting off 8,208
    // removes exactly the last block, leaving a file whose remaining blocks are intact.
    const std::vector<Case> cases = {
        {"whole", good, ""},
        {"damaged in a chunk before the last", flipped(good.size() - 70'000),
         at + "ontsleutelde data lezen: blok 2 is beschadigd"},
        {"damaged in the first chunk", flipped(good.size() - 200'000), at + "ontsleutelde data lezen: blok 0 is beschadigd"},
        {"gone", std::nullopt, "spoor ontbreekt in de vault: mic.wav.age: No such file or directory (os error 2)"},
        {"empty", "", "spoor mic.wav.age is leeg — niet te versturen"},
        {"no age file", "geen age-bestand" + good, at + "age-decryptor openen: geen age-bestand van versie 1"},
        {"damaged header", [&] {
             std::string b = good;
             // Five characters past the line break lies the first character of the MAC. Swapping
             // it for another Base64 letter keeps the header readable, so the check fails on the
             // MAC and not on the form.
             const std::size_t mac = b.find("\n--- ") + 5;
             b[mac] = b[mac] == 'A' ? 'B' : 'A';
             return b;
         }(),
         at + "ontsleutelen (verkeerde sleutel?): de MAC van de kop klopt niet"},
        {"damaged last chunk", flipped(good.size() - 5), at + "ontsleutelde data lezen: blok 3 is beschadigd of afgekapt"},
        {"cut short", good.substr(0, good.size() - 100), at + "ontsleutelde data lezen: blok 3 is beschadigd of afgekapt"},
        {"cut at a chunk boundary", good.substr(0, good.size() - 8208),
         at + "ontsleutelde data lezen: bestand is afgekapt: het laatste blok ontbreekt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file; without this the case named "gone" would still find
        // one.
        fs::remove(file);
        if (c.content) test::write_file(file, *c.content);
        const Status st = check_track_file(folder, "mic.wav.age");
        if (c.error.empty()) {
            EXPECT_TRUE(st) << st.error().full();
            continue;
        }
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().full().starts_with(c.error)) << st.error().full();
        // The kind, not the wording, marks the file itself as the cause.
        EXPECT_TRUE(st.error().is<UnreadableTrack>());
    }

    // Without the vault identity no file can be read, and none is to blame.
    test::write_file(file, good);
    // The identity was loaded for the cases above and would be served from the cache, so the
    // refusal of the store would go unnoticed.
    vault::forget_cached_vault_identity();
    store.store().refuse_reads(Error("sleutelbos op slot"));
    const Status checked = check_track_file(folder, "mic.wav.age");
    auto opened = TrackData::open(folder, "mic.wav.age");
    ASSERT_FALSE(checked);
    ASSERT_FALSE(opened);
    // The text begins just like that of a damaged file, so the absent kind is what tells a locked
    // keyring from a bad track.
    for (const Error& e : {checked.error(), opened.error()}) {
        EXPECT_FALSE(e.is<UnreadableTrack>()) << e.full();
        EXPECT_TRUE(e.full().starts_with(at)) << e.full();
    }
}

}  // namespace
}  // namespace tolmare::upload
