// The recording upload against the development Zolk over TLS, with a real keyring and real
// vault files: what goes over the wire, in which order, and what stays on the device after
// every kind of answer.

#include "upload/upload_recording.h"

#include <gtest/gtest.h>

#include <cstring>

#include "audio/downsample.h"
#include "common/log.h"
#include "config/client_config.h"
#include "config/https_clients.h"
#include "platform/secret_store.h"
#include "support/digest.h"
#include "support/fake_secret_store.h"
#include "support/keyring_session.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/zolk_dev.h"
#include "upload/outcome.h"
#include "vault/manifest.h"
#include "vault/vault_file.h"
#include "vault/vault_identity.h"

namespace tolmare::upload {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::sha256_hex;
using vault::encrypt_to_vault_file;
using vault::Manifest;
using vault::read_manifest;
using vault::TrackEntry;
using vault::write_manifest;
using json = nlohmann::json;
using strings = std::vector<std::string>;
namespace http = platform::http;
// Chunk size that the expected request sequences assume. A track of mib8 + 1 bytes, 8388609 in
// all, must go out as one PUT of 8388608 bytes and one of 1.
constexpr std::size_t mib8 = 8 * 1024 * 1024;
constexpr const char* local_id = "1712345678901";

// A mono 16-bit PCM file of `total` bytes in all.
Bytes wav(std::uint32_t rate, std::size_t total) {
    // The total must be at least 44, because the header fields are written up to offset 43 without
    // a check. At exactly 44 the data size becomes 0 and the fill loop does not run.
    Bytes out(total);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        // WAV fields are little-endian, so the lowest byte goes first: 16000 is 0x3E80 and becomes
        // 80 3E 00 00.
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::memcpy(out.data(), "RIFF", 4);
    // The RIFF size does not count the 8 bytes of the tag and the size field itself.
    put32(4, static_cast<std::uint32_t>(total - 8));
    std::memcpy(out.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    // Two 16-bit fields are written as one 32-bit value. The low half is the format and the high
    // half the channel count, which little-endian order places in the right sequence.
    put32(20, 1 | (1u << 16));  // PCM, one channel
    put32(24, rate);
    // Bytes per second: one channel of 2-byte samples, so 16000 Hz gives 32000.
    put32(28, rate * 2);
    put32(32, 2 | (16u << 16));  // block align 2, 16 bits
    std::memcpy(out.data() + 36, "data", 4);
    put32(40, static_cast<std::uint32_t>(total - 44));
    // The term i * 7 alone repeats every 256 bytes. Adding i / 4096 shifts the values by one in
    // the next 4 KiB block, so data moved by one block does not compare equal. The whole pattern
    // recurs after 1 MiB.
    for (std::size_t i = 44; i < total; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    return out;
}

// Looks a header up without regard to case and returns the first match. A header that was not sent
// gives nullopt, which tests can tell apart from one sent with an empty value.
std::optional<std::string> header(const json& request, std::string name) {
    auto lower = [](std::string s) {
        // The cast to unsigned char comes first because std::tolower is undefined for negative
        // values, which a plain char can hold.
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const auto& h : request["headers"])
        if (lower(h[0]) == lower(name)) return h[1].get<std::string>();
    return std::nullopt;
}

// "METHOD path[?query] body_length" per request.
std::vector<std::string> lines(const json& requests) {
    // One string per request lets a test compare order, count, paths and body sizes in a single
    // assertion, for example "PUT /api/v1/recordings/1/tracks/mic/chunks/2 10".
    std::vector<std::string> out;
    for (const auto& r : requests) {
        std::string line = r["method"].get<std::string>() + " " + r["path"].get<std::string>();
        if (!r["query"].get<std::string>().empty()) line += "?" + r["query"].get<std::string>();
        // A null body_length is shown as "-", which keeps it apart from a body of 0 bytes.
        out.push_back(line + " " + (r["body_length"].is_null() ? "-" : std::to_string(r["body_length"].get<int>())));
    }
    return out;
}

// Runs real uploads from a temporary home to a local server and lets tests compare three records:
// the requests the server saw, the manifest on disk and the captured log. A test writes a
// recording folder, makes a context, calls upload_recording and then reads those records back.
// Member order matters: the keyring is built from home, so home must be declared before it and is
// destroyed after it.
class Upload : public ::testing::Test {
protected:
    test::TempHome home;
    test::KeyringSession keyring{home};
    test::FreshVaultScope fresh_vault{test::FreshVaultScope::keyring_store};
    test::ZolkDev zolk;
    test::LogCapture log{"tolmare_client_lib::sync"};
    std::string token;
    std::string fingerprint;
    // Delays the upload asked for, in order. The contexts store them here instead of sleeping, so
    // retry tests run without the pauses and can check the exact values.
    std::vector<std::chrono::milliseconds> waits;

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no upload runs without
        // a usable keyring.
        ASSERT_TRUE(keyring.ready());
        token = zolk.pair_device();
        // The fingerprint comes from the same CA that the clients pin. The upload stores it in the
        // manifest to tie a recording to its server.
        fingerprint = config::ca_fingerprint(zolk.ca_pem());
        // The log is emptied after pairing, so request index 0 in a test is the first request of
        // the upload itself.
        zolk.clear_requests();
    }

    // The routes are tried in the order given. The returned context holds a callback that captures
    // this fixture, so it must not outlive the test.
    SyncContext context(std::vector<std::string> routes,
                        std::chrono::milliseconds limit = config::pinned_limit) {
        auto client = config::build_pinned_client(zolk.ca_pem(), limit);
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(client.ok());
        return SyncContext(std::move(routes), token, fingerprint, std::move(client).value(),
                           [this](std::chrono::milliseconds w) { waits.push_back(w); });
    }
    SyncContext context() { return context({zolk.base_url()}); }
    // A context whose client has exactly these limits.
    SyncContext context(std::vector<std::string> routes, const http::Limits& limits) {
        // Built by hand because the overload above passes one limit, while the route test needs
        // the connect limit and the total limit set separately. Trust and CA are set to match, so
        // the server is still checked against its own CA.
        http::ClientSettings settings = config::set_client_user_agent({});
        settings.trust = http::Trust::pinned;
        settings.ca_pem = zolk.ca_pem();
        settings.limits = limits;
        auto client = http::Client::build(std::move(settings));
        EXPECT_TRUE(client.ok());
        return SyncContext(std::move(routes), token, fingerprint, std::move(client).value(),
                           [this](std::chrono::milliseconds w) { waits.push_back(w); });
    }

    fs::path folder(const std::string& id = local_id) { return home.data_dir() / "vault" / id; }

    // The fixed metadata matters to other assertions: ctype, goal and consent make up the JSON
    // body of the first request, and the 60 seconds come back as duration_sec=60.0 in the
    // completion request.
    static Manifest manifest(std::vector<TrackEntry> tracks, const std::string& id = local_id) {
        Manifest m;
        m.local_id = id;
        m.meta.ctype = "intake";
        m.meta.goal = "Kennismaking";
        m.meta.consent = true;
        m.duration_sec = 60;
        m.started_at = id;
        m.tracks = std::move(tracks);
        return m;
    }
    // The file name is the track name plus ".wav.age". The keys of the file map given to
    // recording() must follow the same form, or the upload will find no file for the track.
    static TrackEntry track(const std::string& name) { return TrackEntry{name, name + ".wav.age", false, false}; }

    // Writes the manifest and encrypts every given track into the recording's folder.
    fs::path recording(const Manifest& m, const std::map<std::string, Bytes>& files) {
        const fs::path dir = folder(m.local_id);
        fs::create_directories(dir);
        // The file map and the manifest's track list are not checked against each other. Tests use
        // this to list a track that has no file, or to leave a file on disk that no track names.
        for (const auto& [file, bytes] : files) EXPECT_TRUE(encrypt_to_vault_file(bytes, dir / file));
        EXPECT_TRUE(write_manifest(m, dir));
        return dir;
    }
    // Reads the manifest from disk again, so assertions see what the upload saved and not the
    // object the test built.
    Manifest stored(const fs::path& dir) { return read_manifest(dir).value(); }

    // Turns both outcomes into one string, so a single comparison checks success or the exact
    // error, and a failed assertion prints the message that came instead.
    static std::string text(const Status& st) { return st ? std::string("gelukt") : st.error().full(); }
};

TEST_F(Upload, SendsARecordingAsItsExactRequestSequenceAndRemovesIt) {
    struct Case {
        std::string id;
        std::size_t size;  // of the one track; 0: no track at all
        std::vector<std::size_t> chunks;
    };
    // The sizes sit on the chunk boundary: exactly 8 MiB must not produce an empty second chunk,
    // and one byte more must produce a chunk of 1 byte. Without a track there is neither a chunk
    // query nor a PUT. The ids differ because the server answers a known recording with the
    // conversation it already has.
    const std::vector<Case> cases = {
        {"1712345678901", mib8, {mib8}},
        {"1712345678902", mib8 + 1, {mib8, 1}},
        {"1712345678903", 0, {}},
    };
    // Written out literally, since field order and the explicit nulls are part of what is checked.
    // The length goes into the expected request line and the text is compared with what the server
    // kept.
    const std::string body = R"({"ctype":"intake","title":null,"goal":"Kennismaking","participants":null,"consent":true})";
    int cid = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        zolk.clear_requests();
        // Without a track the data is not stored or sent; 44 merely meets the minimum that wav()
        // needs.
        const Bytes data = wav(16000, c.size == 0 ? 44 : c.size);
        const fs::path dir = c.size == 0 ? recording(manifest({}, c.id), {})
                                         : recording(manifest({track("mic")}, c.id), {{"mic.wav.age", data}});
        auto ctx = context();
        std::vector<std::string> links;
        // Replaces the note linking with a recorder that reports success. Joining the arguments
        // into one string checks their values and the number of calls together.
        ctx.link_notes = [&](const fs::path& data_dir, std::string_view id, std::int64_t conversation,
                             std::string_view server) {
            links.push_back(data_dir.string() + " " + std::string(id) + " " + std::to_string(conversation) + " " +
                            std::string(server));
            return Status();
        };
        ASSERT_EQ(text(upload_recording(ctx, dir)), "gelukt");
        ++cid;
        // The callback gets the data directory, not the recording's folder, and the conversation
        // number the server has just given out. The server numbers from 1, so cid follows the
        // cases as 1, 2, 3.
        EXPECT_EQ(links, std::vector<std::string>{home.data_dir().string() + " " + c.id + " " + std::to_string(cid) +
                                                  " " + fingerprint});

        const std::string base = "/api/v1/recordings/" + std::to_string(cid);
        std::vector<std::string> expected = {"POST /api/v1/recordings " + std::to_string(body.size())};
        // The query for chunks already received comes before the first PUT, also for a new
        // conversation.
        if (c.size) expected.push_back("GET " + base + "/tracks/mic/chunks 0");
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            expected.push_back("PUT " + base + "/tracks/mic/chunks/" + std::to_string(i) + " " +
                               std::to_string(c.chunks[i]));
        expected.push_back("POST " + base + "/complete?duration_sec=60.0 0");
        const json requests = zolk.requests();
        EXPECT_EQ(lines(requests), expected);

        for (const auto& r : requests) {
            EXPECT_EQ(header(r, "Authorization"), "Bearer " + token);
            EXPECT_EQ(header(r, "User-Agent"), "TolmareClient/1.2.4");
            // With an Expect: 100-continue header a client may hold back the body until the server
            // gives an interim answer, so its absence is checked.
            EXPECT_EQ(header(r, "Expect"), std::nullopt);
            EXPECT_EQ(header(r, "X-Tolmare-Versie"), std::nullopt);
            // The first request is the one with a JSON body. Chunks and the completion must carry
            // no content type.
            EXPECT_EQ(header(r, "Content-Type"),
                      r["path"] == "/api/v1/recordings" ? std::optional<std::string>("application/json") : std::nullopt);
            // One session for the whole upload: one connection.
            EXPECT_EQ(r["peer"], requests[0]["peer"]);
        }
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const auto slice = std::span<const std::uint8_t>(data).subspan(i * mib8, c.chunks[i]);
            // Index 0 is the POST and index 1 the chunk query, so chunk i is request 2 + i. For
            // the second case, chunk 1 starts at byte 8388608 and is 1 byte long.
            EXPECT_EQ(header(requests[2 + i], "X-Chunk-SHA256"), sha256_hex(slice));
        }
        // Conversation numbers start at 1 while the array starts at 0.
        const json kept = zolk.recordings()[cid - 1];
        EXPECT_EQ(kept["body"], body);
        if (c.size) { EXPECT_EQ(kept["tracks"]["mic"]["chunks"].size(), c.chunks.size()); }
        // Once the completion has succeeded, the whole folder goes, manifest included.
        EXPECT_FALSE(fs::exists(dir));
    }
    EXPECT_EQ(log.infos().back(), "opname 1712345678903 volledig gesynct en lokaal gewist");
}

TEST_F(Upload, BindsToTheServerBeforeSendingAndResumesWithTheMissingChunks) {
    // Two full chunks and a last one of 10 bytes, so the resumed PUT is recognisable by its
    // length.
    const Bytes data = wav(16000, 2 * mib8 + 10);
    const fs::path dir = recording(manifest({track("mic")}), {{"mic.wav.age", data}});
    // Chunks 0 and 1 arrive before the 401 on chunk 2, which leaves the server with a partly
    // received track.
    zolk.add_fault({{"route", "/api/v1/recordings/1/tracks/mic/chunks/2"}, {"status", 401}});
    auto first = context();
    const Status revoked = upload_recording(first, dir);
    ASSERT_FALSE(revoked);
    EXPECT_TRUE(revoked.error().is<Revoked>());
    EXPECT_EQ(revoked.error().full(), Revoked::text);
    Manifest m = stored(dir);
    // The fingerprint and conversation number must survive the failure, because the second run
    // depends on them. The track stays unsent in the manifest although two of its chunks arrived;
    // the server's list decides which chunks are skipped.
    EXPECT_EQ(m.zolk_fingerprint, fingerprint);
    EXPECT_EQ(m.conversation_id, 1);
    EXPECT_FALSE(m.tracks[0].uploaded);

    zolk.clear_faults();
    zolk.clear_requests();
    auto second = context();
    // The notes are linked on every call; a link that fails is only a warning.
    int links = 0;
    second.link_notes = [&](const fs::path&, std::string_view, std::int64_t, std::string_view) {
        ++links;
        return Status(Error("notitiemanifest lezen: kapot"));
    };
    ASSERT_EQ(text(upload_recording(second, dir)), "gelukt");
    EXPECT_EQ(links, 1);
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"notities niet aan gesprek 1 gekoppeld: notitiemanifest lezen: kapot"});
    // No POST to /api/v1/recordings: the stored conversation number is reused, and chunks 0 and 1
    // are left out because the server reports them.
    EXPECT_EQ(lines(zolk.requests()), (std::vector<std::string>{"GET /api/v1/recordings/1/tracks/mic/chunks 0",
                                                                "PUT /api/v1/recordings/1/tracks/mic/chunks/2 10",
                                                                "POST /api/v1/recordings/1/complete?duration_sec=60.0 0"}));
    const auto infos = log.infos();
    EXPECT_NE(std::find(infos.begin(), infos.end(), "spoor mic: hervat — 2 van 3 chunks staan al op de Zolk"),
              infos.end());
    // Neither the 401 in the first run nor the failed link in the second leads to a delayed retry.
    EXPECT_TRUE(waits.empty());
}

// A list of received chunks that names a chunk the track does not have is no answer about this
// track: nothing is sent on the strength of it, nothing completed, nothing removed.
TEST_F(Upload, AChunkListBeyondTheTrackIsAnErrorAndNothingIsCompleted) {
    const Bytes data = wav(16000, 2 * mib8 + 10);  // three chunks
    struct Case {
        std::string name;
        json received;
        std::string error;
    };
    // A list of 200000 indexes contains the valid ones, 0 to 2, and a great many beyond them. The
    // error names 3, the first that does not fit.
    json every = json::array();
    for (int i = 0; i < 200000; ++i) every.push_back(i);
    const std::vector<Case> cases = {
        {"0 to 199999", every, "de Zolk meldt chunk 3 van spoor mic als ontvangen, maar het spoor heeft 3 chunk(s)"},
        {"one beyond among the missing", json::array({0, 7}),
         "de Zolk meldt chunk 7 van spoor mic als ontvangen, maar het spoor heeft 3 chunk(s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zolk.clear_faults();
        // Both cases use the same recording id. Removing the folder and writing a new manifest
        // without a conversation number makes the second case start with the POST again.
        fs::remove_all(folder());
        const fs::path dir = recording(manifest({track("mic")}), {{"mic.wav.age", data}});
        zolk.add_fault({{"route", "/api/v1/recordings/{id}/tracks/{track}/chunks"},
                        {"method", "GET"},
                        {"json", {{"received", c.received}}}});
        zolk.clear_requests();
        auto ctx = context();
        EXPECT_EQ(text(upload_recording(ctx, dir)), c.error);
        const strings sent = lines(zolk.requests());
        // Exactly two requests, the POST and the chunk query. In the second case chunks 1 and 2
        // are missing, yet they are not sent either, because index 7 makes the whole list
        // unusable.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_TRUE(sent[0].starts_with("POST /api/v1/recordings "));
        EXPECT_TRUE(sent[1].starts_with("GET /api/v1/recordings/") && sent[1].ends_with("/tracks/mic/chunks 0"));
        const Manifest after = stored(dir);
        EXPECT_FALSE(after.tracks[0].uploaded);
        EXPECT_FALSE(after.afgerond);
        // The conversation number was saved before the chunk query, so a later attempt can
        // continue with it.
        EXPECT_TRUE(after.conversation_id.has_value());
        EXPECT_TRUE(fs::exists(dir / "mic.wav.age"));
        EXPECT_EQ(zolk.recordings().back()["tracks"], json::object());
        EXPECT_TRUE(zolk.recordings().back()["complete_query"].is_null());
    }
}

TEST_F(Upload, ServerWithoutChunkRouteGetsTheWholeTrackOnce) {
    const Bytes data = wav(16000, mib8 + 5);
    const fs::path dir = recording(manifest({track("mic")}), {{"mic.wav.age", data}});
    // This 404 has no code, which the upload takes as a server without the chunk route. The same
    // status with the code gesprek_onbekend is an error, as the next test shows.
    zolk.add_fault({{"route", "/api/v1/recordings/{id}/tracks/{track}/chunks"},
                    {"status", 404},
                    {"json", {{"detail", "Not Found"}}}});
    auto ctx = context();
    ASSERT_EQ(text(upload_recording(ctx, dir)), "gelukt");
    EXPECT_EQ(lines(zolk.requests()),
              (std::vector<std::string>{"POST /api/v1/recordings " + std::to_string(recording_start_body(manifest({}).meta).size()), "GET /api/v1/recordings/1/tracks/mic/chunks 0",
                                        "PUT /api/v1/recordings/1/tracks/mic " + std::to_string(data.size()),
                                        "POST /api/v1/recordings/1/complete?duration_sec=60.0 0"}));
    // The server received all 8388613 bytes in one body, and their digest must match that of the
    // unencrypted track.
    EXPECT_EQ(zolk.recordings()[0]["tracks"]["mic"]["whole"]["sha256"], sha256_hex(data));
    EXPECT_EQ(log.infos().front(), "spoor mic: Zolk kent geen chunk-upload — terugval naar single-body");
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(Upload, CompletionAndChunkStatusAnswersKeepTheManifestAsLastWritten) {
    struct Case {
        std::string name;
        json fault;
        std::string error;
        bool gesprek_onbekend;
    };
    const json unknown = {{"code", "gesprek_onbekend"}};
    // A 404 says different things depending on its code. Without one, on the completion, it stays
    // a plain status error; with gesprek_onbekend it becomes GesprekOnbekend on either route.
    const std::vector<Case> cases = {
        {"complete 404 without code",
         {{"route", "/api/v1/recordings/{id}/complete"}, {"status", 404}, {"json", {{"detail", "Not Found"}}}},
         "Zolk gaf status 404 Not Found", false},
        {"complete 404 gesprek_onbekend",
         {{"route", "/api/v1/recordings/{id}/complete"}, {"status", 404}, {"json", unknown}},
         std::string(GesprekOnbekend::text), true},
        {"chunk status 404 gesprek_onbekend",
         {{"route", "/api/v1/recordings/{id}/tracks/{track}/chunks"}, {"status", 404}, {"json", unknown}},
         std::string(GesprekOnbekend::text), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zolk.clear_faults();
        // A conversation the server knows, and a track already sent.
        Manifest m = manifest({track("mic"), track("system")});
        m.zolk_fingerprint = fingerprint;
        m.conversation_id = 1;
        // With mic already marked as sent, the upload must go straight to system, which the
        // request list further down confirms.
        m.tracks[0].uploaded = true;
        fs::remove_all(folder());
        const fs::path dir = recording(m, {{"mic.wav.age", wav(16000, 100)}, {"system.wav.age", wav(16000, 100)}});
        // The manifest names conversation 1, so it has to exist on the server. The first case
        // creates it with a direct request outside upload_recording; later cases find it there.
        if (zolk.recordings().empty()) {
            auto ctx = context();
            ASSERT_TRUE(read_recording_start_resp(send_via_routes(ctx, {Method::post, "/api/v1/recordings",
                                                                        JsonBody{recording_start_body(m.meta)}, {},
                                                                        "gesprek aanmaken"})
                                                      .value()));
        }
        const Manifest before = stored(dir);
        zolk.add_fault(c.fault);
        // Cleared after the setup, so that the POST that created the conversation does not count
        // as part of the upload.
        zolk.clear_requests();
        auto ctx = context();
        const Status st = upload_recording(ctx, dir);
        EXPECT_EQ(text(st), c.error);
        // An error can be read only when the status failed, so !st must stand in front of the type
        // check.
        EXPECT_EQ(!st && st.error().is<GesprekOnbekend>(), c.gesprek_onbekend);
        Manifest after = stored(dir);
        // What the upload wrote before the failure: the track it sent.
        if (c.name.starts_with("complete")) {
            EXPECT_TRUE(after.tracks[1].uploaded);
            // The success of system is checked first and then set back, so the comparison below
            // can cover the whole manifest and catch a change in another field.
            after.tracks[1].uploaded = false;
        } else {
            EXPECT_EQ(lines(zolk.requests()), std::vector<std::string>{"GET /api/v1/recordings/1/tracks/system/chunks 0"});
        }
        EXPECT_EQ(after, before);
        EXPECT_TRUE(fs::exists(dir / "mic.wav.age"));
    }
    EXPECT_TRUE(waits.empty());
}

TEST_F(Upload, TrackAboveSixteenKilohertzGoesOnlyToAConversationMadeForIt) {
    // Three seconds of mono 16-bit sound at 48000 Hz: 288000 bytes of samples plus the header,
    // 288044 in all.
    const Bytes original = wav(48000, 3 * 48000 * 2 + 44);
    // The expected bytes come from the project's own downsampler. The test therefore shows that
    // its output is what gets sent, not that the conversion sounds right.
    const Bytes rewritten = audio::downsample_wav_to_16k(original).value().value();

    // The conversation already existed: the rewrite may not join it.
    Manifest m = manifest({track("mic")});
    m.zolk_fingerprint = fingerprint;
    m.conversation_id = 77;
    const fs::path dir = recording(m, {{"mic.wav.age", original}});
    auto ctx = context();
    const Status again = upload_recording(ctx, dir);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is<OpnieuwBeginnen>());
    EXPECT_EQ(again.error().full(), OpnieuwBeginnen::text);
    // The refusal comes before a connection is used and, as the next line checks, leaves the
    // manifest as it was.
    EXPECT_TRUE(zolk.requests().empty());
    EXPECT_EQ(stored(dir), m);

    // In the call that creates the conversation it is sent, with resample_cid written first.
    m.conversation_id.reset();
    // Both fields are cleared, so the next call binds the recording again and creates a new
    // conversation.
    m.zolk_fingerprint.reset();
    ASSERT_TRUE(write_manifest(m, dir));
    // A failing completion keeps the folder on disk. After a success the manifest would be gone
    // and resample_cid could not be checked.
    zolk.add_fault({{"route", "/api/v1/recordings/{id}/complete"}, {"status", 500}});
    EXPECT_EQ(text(upload_recording(ctx, dir)), "Zolk gaf status 500 Internal Server Error");
    const Manifest after = stored(dir);
    EXPECT_EQ(after.resample_cid, 1);
    EXPECT_EQ(after.conversation_id, 1);
    EXPECT_TRUE(after.tracks[0].uploaded);
    // The chunks are a JSON object keyed by index as text, hence "0" and not 0.
    const json chunk = zolk.recordings()[0]["tracks"]["mic"]["chunks"]["0"];
    EXPECT_EQ(chunk["size"], rewritten.size());
    EXPECT_EQ(chunk["sha256"], sha256_hex(rewritten));
}

TEST_F(Upload, TooLargeSystemTrackIsLeftOutAndTheRecordingCompletedWithoutIt) {
    const fs::path dir = recording(manifest({track("mic"), track("system")}),
                                   {{"mic.wav.age", wav(16000, 1000)}, {"system.wav.age", wav(16000, 1000)}});
    zolk.add_fault({{"route", "/api/v1/recordings/1/tracks/system/chunks/0"}, {"status", 413}});
    // The completion fails on its first call alone. That leaves a point where mic is sent and
    // system skipped while the recording is not yet finished, and lets the later calls get
    // through.
    zolk.add_fault({{"route", "/api/v1/recordings/{id}/complete"}, {"status", 503}, {"calls", {1}}});
    auto ctx = context();
    EXPECT_EQ(text(upload_recording(ctx, dir)), "Zolk gaf status 503 Service Unavailable");
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"spoor system geweigerd als te groot; afronden zonder"});
    Manifest m = stored(dir);
    // The skipped track is recorded before the completion succeeds, so the decision is not lost
    // when the run fails after it.
    EXPECT_EQ(m.overgeslagen_sporen, std::vector<std::string>{"system"});
    EXPECT_TRUE(m.tracks[0].uploaded);
    EXPECT_FALSE(m.afgerond);

    // The manifest goes first: while it cannot be written, the sent track's file stays.
    fs::create_directories(dir / "manifest.json.tmp");
    const Status unwritten = upload_recording(ctx, dir);
    ASSERT_FALSE(unwritten);
    EXPECT_TRUE(unwritten.error().full().starts_with("manifest schrijven: ")) << unwritten.error().full();
    EXPECT_TRUE(fs::exists(dir / "mic.wav.age"));
    fs::remove(dir / "manifest.json.tmp");

    EXPECT_EQ(text(upload_recording(ctx, dir)), "gelukt");
    m = stored(dir);
    EXPECT_TRUE(m.afgerond);
    // The upload reports success, yet the manifest carries a message that explains why a file is
    // still on the device.
    EXPECT_EQ(m.geblokkeerd, "het verslag is gemaakt zonder het spoor 'system': dat is te groot voor deze Zolk en "
                             "blijft lokaal bewaard");
    EXPECT_FALSE(fs::exists(dir / "mic.wav.age"));
    // The audio the server refused exists here alone, so neither this file nor the folder may be
    // removed.
    EXPECT_TRUE(fs::exists(dir / "system.wav.age"));
}

// A system track that is too large may be dropped when mic remains. Here nothing useful would
// remain, so the upload ends with TeGroot.
TEST_F(Upload, TooLargeMicOrOnlyTrackEndsTheUpload) {
    int cid = 0;
    for (const std::string name : {"mic", "system"}) {
        SCOPED_TRACE(name);
        // The fault route contains the conversation number, so cid must keep step with the numbers
        // the server gives out.
        ++cid;
        zolk.clear_faults();
        // A recording of its own: the server answers a known one's conversation.
        const std::string id = "171234567890" + std::to_string(cid);
        // In the second case the manifest lists system alone. The mic file is still on disk, but a
        // file that no track names does not count as a remaining track.
        const std::vector<TrackEntry> tracks =
            name == "mic" ? std::vector<TrackEntry>{track("mic"), track("system")} : std::vector<TrackEntry>{track("system")};
        const fs::path dir =
            recording(manifest(tracks, id), {{"mic.wav.age", wav(16000, 100)}, {"system.wav.age", wav(16000, 100)}});
        zolk.add_fault(
            {{"route", "/api/v1/recordings/" + std::to_string(cid) + "/tracks/" + name + "/chunks/0"}, {"status", 413}});
        auto ctx = context();
        const Status st = upload_recording(ctx, dir);
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().is<TeGroot>());
        EXPECT_EQ(st.error().full(), TeGroot::text);
        // The refused track is not recorded as skipped, as that would let a later run complete the
        // recording without it.
        EXPECT_TRUE(stored(dir).overgeslagen_sporen.empty());
    }
}

TEST_F(Upload, RecordingOfAnotherServerIsBlockedWithoutAnyConnection) {
    Manifest m = manifest({track("mic")});
    // A fingerprint that does not match the server this fixture is paired with.
    m.zolk_fingerprint = std::string(64, 'a');
    const fs::path dir = recording(m, {{"mic.wav.age", wav(16000, 100)}});
    auto ctx = context();
    const Status st = upload_recording(ctx, dir);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is<AndereZolk>());
    EXPECT_EQ(st.error().full(), AndereZolk::text);
    const Manifest after = stored(dir);
    EXPECT_TRUE(after.wacht_op_bevestiging);
    EXPECT_EQ(after.geblokkeerd, "deze opname is gemaakt voor een andere Zolk dan waar dit apparaat nu aan gekoppeld is");
    // The old binding stays in place. Overwriting it with the current fingerprint would make the
    // next run treat the recording as belonging to this server.
    EXPECT_EQ(after.zolk_fingerprint, m.zolk_fingerprint);
    EXPECT_TRUE(zolk.requests().empty());
}

TEST_F(Upload, MissingOrEmptyTrackFileStopsBeforeAnyRequest) {
    const fs::path dir = recording(manifest({track("mic"), track("system")}), {});
    // A plain file of 0 bytes, not the encrypted form of an empty track. The system file is
    // missing as well, but mic comes first in the manifest and so decides the error.
    test::write_file(dir / "mic.wav.age", "");
    auto ctx = context();
    const std::string blocked(Onleesbaar::prefix);
    EXPECT_EQ(text(upload_recording(ctx, dir)), blocked + "spoor mic.wav.age is leeg — niet te versturen");
    // The binding to the server is already saved, although the check on the files stops the upload
    // before a request.
    EXPECT_EQ(stored(dir).zolk_fingerprint, fingerprint);

    // With mic repaired, the same call gets as far as system and reports the missing file there.
    ASSERT_TRUE(encrypt_to_vault_file(wav(16000, 100), dir / "mic.wav.age"));
    EXPECT_EQ(text(upload_recording(ctx, dir)),
              blocked + "spoor ontbreekt in de vault: system.wav.age: No such file or directory (os error 2)");
    EXPECT_TRUE(zolk.requests().empty());
    EXPECT_FALSE(stored(dir).conversation_id);
}

TEST_F(Upload, ConversationAnswersAndTheirReplies) {
    struct Case {
        json fault;
        std::string error;  // a prefix when `prefix`
        bool prefix = false;
    };
    // The 400 shows the server's reason, or a fixed text when there is none. In the
    // duplicate-field reply, column 41 is the colon after the second key, counted from 1. Cases
    // marked as prefix end in parser or transport detail that the test leaves open.
    const std::vector<Case> cases = {
        {{{"status", 400}, {"json", {{"detail", "gesprek is te kort"}}}}, "de Zolk weigert deze opname: gesprek is te kort"},
        {{{"status", 400}, {"text", ""}}, "de Zolk weigert deze opname: geen reden opgegeven"},
        {{{"status", 401}}, std::string(Revoked::text)},
        {{{"status", 413}}, std::string(TeGroot::text)},
        {{{"status", 500}}, "Zolk gaf status 500 Internal Server Error"},
        {{{"status", 201}, {"text", R"({"conversation_id": 1, "conversation_id": 2})"}},
         "recordings-respons lezen: dubbel veld `conversation_id` op regel 1 kolom 41"},
        {{{"status", 201}, {"json", {{"conversation_id", "1"}}}},
         "recordings-respons lezen: ongeldig type: een tekst", true},
        {{{"status", 201}, {"json", {{"conversation_id", 1}}}, {"close_after_bytes", 5}}, "recordings-respons lezen: ",
         true},
    };
    // Without tracks, the POST is the first request and a failing answer ends the run. The folder
    // is reused because no failed case stores a conversation number, so the next one sends the
    // POST again.
    const fs::path dir = recording(manifest({}), {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        zolk.clear_faults();
        json fault = c.fault;
        fault["route"] = "/api/v1/recordings";
        zolk.add_fault(fault);
        auto ctx = context();
        const Status st = upload_recording(ctx, dir);
        if (c.prefix)
            EXPECT_TRUE(text(st).starts_with(c.error)) << text(st);
        else
            EXPECT_EQ(text(st), c.error);
        // A 400 is the one status in this table that becomes Geweigerd.
        EXPECT_EQ(!st && st.error().is<Geweigerd>(), c.fault["status"] == 400);
        EXPECT_FALSE(stored(dir).conversation_id);
    }

    // The array form is a reply too.
    zolk.clear_faults();
    zolk.add_fault({{"route", "/api/v1/recordings"}, {"status", 201}, {"json", {9}}});
    auto ctx = context();
    EXPECT_EQ(text(upload_recording(ctx, dir)), std::string(GesprekOnbekend::text));
    // Number 9 is saved before the completion is sent. The server does not know that conversation,
    // which is why the call itself ends in GesprekOnbekend.
    EXPECT_EQ(stored(dir).conversation_id, 9);
}

TEST_F(Upload, RouteWalkMovesOnOnlyWhenNoConnectionCameAbout) {
    // The relay shares the state directory of the first server, so the token and CA obtained there
    // are valid on both.
    test::ZolkDev relay(test::ZolkDev::Options{.shared_state = zolk.state_dir()});
    test::SilentPort silent;
    const test::ClosedPort nothing;
    const std::string closed = "https://127.0.0.1:" + std::to_string(nothing.port());
    const std::string quiet = "https://127.0.0.1:" + std::to_string(silent.port());
    // The silent port's handshake ends at the connect limit; only the held answer needs a limit on
    // the whole request. The relay's answers have no limit of their own, as a loaded zolk-dev may
    // take a while: what is judged is which route answered, not how fast.
    const http::Limits quick_connect{.connect = std::chrono::milliseconds(500)};
    const http::Limits quick_answer{.total = std::chrono::milliseconds(500), .connect = std::chrono::milliseconds(500)};
    const json held = {{"route", "/api/v1/recordings"}, {"delay_ms", 5000}};
    const json failing = {{"route", "/api/v1/recordings"}, {"status", 500}};
    struct Case {
        std::string name;
        std::vector<std::string> routes;
        std::optional<json> lan_fault;
        std::string error;  // "gelukt", or a prefix of the error
        std::size_t warnings;
        std::size_t relay_requests;
    };
    // Moving on is allowed when the connection fails. After a 500 or a held answer the request may
    // already have been handled, and sending it through the next route could do the work twice.
    // Two relay requests are the POST and the completion of a recording without tracks. A lone
    // closed route gives no warning, as there is no next route to announce.
    const std::vector<Case> cases = {
        {"closed LAN port", {closed, relay.base_url()}, {}, "gelukt", 1, 2},
        {"silent LAN port", {quiet, relay.base_url()}, {}, "gelukt", 1, 2},
        {"LAN answers 500", {zolk.base_url(), relay.base_url()}, failing, "Zolk gaf status 500 Internal Server Error", 0, 0},
        {"LAN holds the answer", {zolk.base_url(), relay.base_url()}, held, "gesprek aanmaken: ", 0, 0},
        {"one closed route", {closed}, {}, "gesprek aanmaken: ", 0, 0},
        {"no route", {}, {}, "gesprek aanmaken: geen route naar de Zolk bekend — opnieuw koppelen", 0, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zolk.clear_faults();
        relay.clear_requests();
        if (c.lan_fault) zolk.add_fault(*c.lan_fault);
        // Counting from 10 keeps the ids equally long and different, so each case is a new
        // recording to the server.
        const std::string id = "17123456789" + std::to_string(10 + n++);
        const fs::path dir = recording(manifest({}, id), {});
        const std::size_t warnings_before = log.warnings().size();
        auto ctx = context(c.routes, c.name == "LAN holds the answer" ? quick_answer : quick_connect);
        const Status st = upload_recording(ctx, dir);
        EXPECT_TRUE(text(st).starts_with(c.error)) << text(st);
        const auto warnings = log.warnings();
        // The log collects across the cases, so the difference is compared. ASSERT stops here on a
        // mismatch, before back() is used on a list that might be empty.
        ASSERT_EQ(warnings.size() - warnings_before, c.warnings);
        if (c.warnings) { EXPECT_TRUE(warnings.back().starts_with("route 1 niet bereikbaar, volgende route: ")) << warnings.back(); }
        EXPECT_EQ(relay.requests().size(), c.relay_requests);
        // last_route counts from 0 while the warning text counts from 1: after "route 1" failed,
        // index 1 is the relay.
        if (c.error == "gelukt") { EXPECT_EQ(ctx.last_route, 1u); }
        // The server waits 5000 ms against a total limit of 500 ms, so the error must be a timeout
        // and not a failed connection.
        if (c.name == "LAN holds the answer") { EXPECT_TRUE(st.error().is<http::TimedOut>()); }
    }
}

TEST_F(Upload, RetriedRequestsWaitWarnAndGiveUp) {
    const Bytes data = wav(16000, 100);
    struct Case {
        std::string name;
        json fault;
        std::string error;  // a prefix
        std::vector<std::string> warnings;
        std::vector<std::chrono::milliseconds> waits;
    };
    using ms = std::chrono::milliseconds;
    const std::string chunk_route = "/api/v1/recordings/{id}/tracks/{track}/chunks/{index}";
    const std::string give_up = "chunk 0 van spoor mic na 3 pogingen opgegeven: ";
    // Three attempts give three warnings but two waits, 400 and then 800 ms, since nothing follows
    // the last attempt. Two failures followed by a success have the same waits and end in
    // "gelukt". A 401 is final at once, with no warning and no wait. The cut-off texts stop at the
    // colon because the transport supplies the rest.
    const std::vector<Case> cases = {
        {"chunk 500 three times",
         {{"route", chunk_route}, {"status", 500}},
         give_up + "Zolk gaf status 500 Internal Server Error",
         {"chunk 0 van spoor mic mislukte (poging 1/3): Zolk gaf status 500 Internal Server Error",
          "chunk 0 van spoor mic mislukte (poging 2/3): Zolk gaf status 500 Internal Server Error",
          "chunk 0 van spoor mic mislukte (poging 3/3): Zolk gaf status 500 Internal Server Error"},
         {ms(400), ms(800)}},
        {"chunk 401 once", {{"route", chunk_route}, {"status", 401}}, std::string(Revoked::text), {}, {}},
        {"chunk status 500 twice",
         {{"route", "/api/v1/recordings/{id}/tracks/{track}/chunks"}, {"status", 500}, {"calls", {1, 2}}},
         "gelukt",
         {"chunks-status van spoor mic opvragen mislukte (poging 1/3): Zolk gaf status 500 Internal Server Error",
          "chunks-status van spoor mic opvragen mislukte (poging 2/3): Zolk gaf status 500 Internal Server Error"},
         {ms(400), ms(800)}},
        {"chunk cut off three times",
         {{"route", chunk_route}, {"close_after_request_bytes", 10}},
         give_up + "chunk 0 van spoor mic versturen: ",
         {"chunk 0 van spoor mic mislukte (poging 1/3): chunk 0 van spoor mic versturen: ",
          "chunk 0 van spoor mic mislukte (poging 2/3): chunk 0 van spoor mic versturen: ",
          "chunk 0 van spoor mic mislukte (poging 3/3): chunk 0 van spoor mic versturen: "},
         {ms(400), ms(800)}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zolk.clear_faults();
        zolk.add_fault(c.fault);
        // The fixture's list would otherwise still hold the delays of the previous case.
        waits.clear();
        const std::string id = "17123456789" + std::to_string(10 + n++);
        const fs::path dir = recording(manifest({track("mic")}, id), {{"mic.wav.age", data}});
        const std::size_t warnings_before = log.warnings().size();
        auto ctx = context();
        const Status st = upload_recording(ctx, dir);
        EXPECT_TRUE(text(st).starts_with(c.error)) << text(st);
        const auto all = log.warnings();
        // Takes the warnings this case added, leaving out those of earlier cases.
        const std::vector<std::string> warnings(all.begin() + static_cast<long>(warnings_before), all.end());
        ASSERT_EQ(warnings.size(), c.warnings.size());
        for (std::size_t i = 0; i < warnings.size(); ++i) EXPECT_TRUE(warnings[i].starts_with(c.warnings[i])) << warnings[i];
        EXPECT_EQ(waits, c.waits);
        // After a success the folder has been removed and there is no manifest to read, so the
        // check is limited to failures.
        if (!st) { EXPECT_FALSE(stored(dir).tracks[0].uploaded); }
    }
}

TEST_F(Upload, BadNamesAndBadFilesStayHarmless) {
    // A track name that would change the URL goes as one encoded segment.
    Manifest m = manifest({TrackEntry{"a?b#c d", "a.wav.age", false, false}});
    const fs::path dir = recording(m, {{"a.wav.age", wav(16000, 100)}});
    auto ctx = context();
    ASSERT_EQ(text(upload_recording(ctx, dir)), "gelukt");
    // The characters ?, # and space become %3F, %23 and %20. Left as they are, ? would start the
    // query and # would cut off the rest of the path. Request 0 is the POST, so the chunk query is
    // at index 1.
    EXPECT_EQ(zolk.requests()[1]["path"], "/api/v1/recordings/1/tracks/a%3Fb%23c%20d/chunks");
    // The server decodes the segment and keeps the track under its original name.
    EXPECT_TRUE(zolk.recordings()[0]["tracks"].contains("a?b#c d"));

    // A track that does not decrypt ends the upload with its chain before a conversation is
    // made for it; nothing is deleted.
    const fs::path bad = recording(manifest({track("mic")}, "1712345678999"), {});
    // Plain text without an age header, so opening the decryptor already fails and no audio is
    // reached.
    test::write_file(bad / "mic.wav.age", "dit is geen age-bestand\n");
    const Status st = upload_recording(ctx, bad);
    EXPECT_TRUE(text(st).starts_with(std::string(Onleesbaar::prefix) +
                                     "spoor ontsleutelen: mic.wav.age: age-decryptor openen: "))
        << text(st);
    EXPECT_TRUE(!st && st.error().is<Onleesbaar>());
    EXPECT_TRUE(fs::exists(bad / "mic.wav.age"));
    EXPECT_EQ(stored(bad).conversation_id, std::nullopt);
    // The one conversation on the server belongs to the first recording in this test.
    EXPECT_EQ(zolk.recordings().size(), 1u);
}

TEST_F(Upload, AnyStatusComesBackAsTheServerSentIt) {
    // The sending layer passes a status on without judging it; turning one into an error is left
    // to its callers. That holds for 300 too, which comes back unchanged.
    for (const int status : {299, 300, 413, 500, 599}) {
        SCOPED_TRACE(status);
        zolk.clear_faults();
        zolk.add_fault({{"route", "/health"}, {"status", status}});
        auto ctx = context();
        const auto reply = send_via_routes(ctx, {Method::get, "/health", {}, {}, "gezondheid vragen"});
        ASSERT_TRUE(reply) << reply.error().full();
        EXPECT_EQ(reply.value().status, status);
        EXPECT_TRUE(reply.value().body.ok());
    }
    // A body that breaks off after the head: the status still counts.
    zolk.clear_faults();
    // The connection closes after 3 bytes of the body. The reply as a whole is still a success
    // with status 200, and the failure shows only in its body, so a caller must check the two
    // separately.
    zolk.add_fault({{"route", "/health"}, {"close_after_bytes", 3}});
    auto ctx = context();
    const auto cut = send_via_routes(ctx, {Method::get, "/health", {}, {}, "gezondheid vragen"});
    ASSERT_TRUE(cut) << cut.error().full();
    EXPECT_EQ(cut.value().status, 200);
    EXPECT_FALSE(cut.value().body.ok());
}

}  // namespace
}  // namespace tolmare::upload
