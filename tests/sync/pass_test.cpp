// The sync pass against zolk-dev over TLS with a real keyring: the order of its work, what it
// reports and logs for every kind of answer, what stays on the device, and that passes and
// the lifting of a block never overlap.

#include "sync/pass.h"

#include <gtest/gtest.h>

#include <future>

#include "support/digest.h"
#include "sync/loop.h"
#include "sync/resend.h"
#include "sync/sync_fixture.h"
#include "upload/outcome.h"
#include "upload/sync_context.h"
#include "upload/upload_notes.h"
#include "vault/vault_list.h"

namespace tolmare::sync {
namespace {

using json = nlohmann::json;
using strings = std::vector<std::string>;

// Runs whole sync passes against a live server and compares three views of each: the SyncReport,
// the requests and stored data on the server, and what is left on disk. A test fills the vault and
// the notes folder, may plant a fault that changes the server's answers, and then calls run() or
// report(). SyncReport literals give blocked, uploaded, remaining, errors and the revoked flag, in
// that order. pair() has to come before a pass that should connect. Both pair() and conversation()
// empty the request list, so request checks cover what happened after the last of those calls.
class Pass : public test::PairedDevice {
protected:
    // Retries without waiting.
    static PassSettings quick() {
        PassSettings settings;
        settings.sleep = [](std::chrono::milliseconds) {};
        return settings;
    }
    // Hands back the Result itself, for tests in which the pass cannot start and the error text is
    // what counts.
    Result<SyncReport> run() { return sync_pass(data(), quick()); }
    // A pass that fails to start is recorded here as a test failure, and the caller goes on with
    // an empty report. EXPECT is used because ASSERT cannot leave a function that returns a value.
    SyncReport report() {
        auto r = run();
        EXPECT_TRUE(r.ok()) << r.error().full();
        return r.ok() ? r.value() : SyncReport{};
    }
    // Report lines about a recording begin with its vault folder, so expected errors are built
    // from this path.
    std::string path(const std::string& id) const { return folder(id).string(); }
};

TEST_F(Pass, WithoutVaultAndNotesAnswersZerosWithoutAnyConnection) {
    // Not even paired: no context is built.
    EXPECT_EQ(report(), SyncReport{});
    pair();
    EXPECT_EQ(report(), SyncReport{});
    EXPECT_TRUE(zolk.requests().empty());
}

TEST_F(Pass, CannotStartWithoutAUsablePairing) {
    // A recording has to be waiting: with an empty vault the pass answers zeros without looking at
    // the pairing, and none of the errors below would appear.
    recording("1712345678901");
    EXPECT_EQ(run().error().full(), "nog niet gekoppeld aan een Zolk");

    // Host and port are those of the running server and just the scheme differs, so the refusal
    // comes from http and not from a failed connection.
    pair("http://127.0.0.1:" + std::to_string(zolk.port()));
    EXPECT_EQ(run().error().full(), "de Zolk-URL is niet beveiligd (https vereist) — opnieuw koppelen");

    pair();
    auto entry = config::credential_entry("device-token");
    ASSERT_TRUE(entry.ok());
    ASSERT_TRUE(config::delete_credential(entry.value()));
    // The token can also be held in memory. Emptying that as well sends the pass to the keyring,
    // where the entry is now gone.
    config::set_cached_device_token(std::nullopt);
    const std::string text = run().error().full();
    // The text after this prefix comes from the keyring, so it is left unchecked.
    EXPECT_TRUE(text.starts_with("device-token ontbreekt (opnieuw koppelen?): device-token uit sleutelbos lezen: "))
        << text;
    EXPECT_TRUE(zolk.requests().empty());
    EXPECT_TRUE(fs::exists(folder("1712345678901")));
}

TEST_F(Pass, UploadsEveryRecordingAndItsNotesInFolderOrder) {
    pair();
    // Made in the order 903, 901, 902. Handled in that order 902 would become conversation 3;
    // sorted by folder name it becomes conversation 2, which the note check below relies on.
    for (const char* id : {"1712345678903", "1712345678901", "1712345678902"}) recording(id);
    // Quotes, backslashes, a line break and non-ASCII characters all need care in JSON, so the
    // comparison with the server's text shows that escaping loses nothing.
    const std::string text = "\"citaat\" C:\\pad\nregel twee — één";
    // The note has no link yet. The pass has to bind it to the conversation that it creates for
    // the recording with the same id.
    note("1712345678902", text, std::nullopt);

    const SyncReport r = report();
    EXPECT_EQ(r, (SyncReport{0, 3, 0, {}, false}));
    const json kept = zolk.recordings();
    ASSERT_EQ(kept.size(), 3u);
    // Oldest folder first: conversation 2 is the second recording's, which the note went to.
    EXPECT_EQ(server_notes(), (json::array({{{"conversation_id", 2}, {"revision", 1}, {"text", text}}})));
    EXPECT_FALSE(fs::exists(data() / "notities" / "1712345678902"));
    EXPECT_EQ(log.infos().back(), "notities van opname 1712345678902 bevestigd door de Zolk");
    const strings lines = request_lines();
    // The note belongs to the second of three recordings, yet its PUT is the last request: notes
    // follow after all recordings, when the new conversation ids are known.
    EXPECT_EQ(lines.back(), "PUT /api/v1/conversations/2/notes");
    // A never-confirmed note goes out as based on revision 0.
    EXPECT_EQ(zolk.requests().back()["body_length"], upload::notes_body(text, 0).size());
}

TEST_F(Pass, RevokedOnTheFirstCreateStopsEverything) {
    pair();
    for (const char* id : {"1712345678901", "1712345678902", "1712345678903"}) recording(id);
    // This note already has a conversation and needs no recording, so it could be sent right away.
    // That it is still there at the end shows that a 401 skips the notes too.
    note("1712345678905", "tekst", conversation());
    // Added after the call to conversation(), which posts to this same route and would otherwise
    // get the 401 itself.
    zolk.add_fault({{"route", "/api/v1/recordings"}, {"status", 401}});

    const SyncReport r = report();
    EXPECT_TRUE(r.reauth_required);
    EXPECT_EQ(r.errors, strings{path("1712345678901") + ": " + std::string(upload::Revoked::text)});
    // The recording that met the 401 counts as remaining, together with the two that were not
    // tried.
    EXPECT_EQ(r.remaining, 3u);
    EXPECT_EQ(r.uploaded, 0u);
    EXPECT_EQ(request_lines(), strings{"POST /api/v1/recordings"});
    EXPECT_EQ(log.warnings(), strings{"sync gestopt: koppeling ingetrokken (401)"});
    EXPECT_TRUE(note_meta("1712345678905").has_value());
}

TEST_F(Pass, ABlockedRecordingIsReportedOncePerPassAndNeverSent) {
    pair();
    recording("1712345678901", std::nullopt, "de Zolk weigert deze opname: te kort");
    for (int pass = 0; pass < 2; ++pass) {
        // A blocked recording counts both as blocked and as remaining. Its line is the stored
        // reason behind the folder path, the same in both passes.
        EXPECT_EQ(report(), (SyncReport{1, 0, 1, {path("1712345678901") + ": de Zolk weigert deze opname: te kort"},
                                        false}));
    }
    EXPECT_TRUE(zolk.requests().empty());
    // A block that was already in the manifest is reported but not logged as a warning.
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(Pass, ReleasesARecordingThatWaitedForThisVeryServer) {
    pair();
    vault::Manifest m = vault::read_manifest(recording("1712345678901")).value();
    m.wacht_op_bevestiging = true;
    // The stored fingerprint equals that of the paired server, so the reason for waiting has gone.
    // The pass lifts the block by itself and sends the recording, which is why the report shows no
    // blocked one.
    m.zolk_fingerprint = fingerprint;
    m.geblokkeerd = std::string(upload::AndereZolk::text);
    ASSERT_TRUE(vault::write_manifest(m, folder(m.local_id)));
    EXPECT_EQ(report(), (SyncReport{0, 1, 0, {}, false}));
}

TEST_F(Pass, StartsOverOnceAsANewConversation) {
    pair();
    recording("1712345678901", 999);  // the server does not know it
    EXPECT_EQ(report(), (SyncReport{0, 1, 0, {}, false}));
    EXPECT_EQ(log.warnings(), strings{"opname gaat opnieuw als nieuw gesprek: de Zolk kent dit gesprek niet (meer)"});

    // Lost again on the second try: an ordinary failure, one restart per pass.
    recording("1712345678902", 998);
    zolk.clear_requests();
    // The log still holds the warning of the first half, so the later check looks only at what
    // comes after this position.
    const std::size_t before = log.warnings().size();
    // No "times" limit is set and {id} matches any conversation, so the new conversation of the
    // restart gets the same answer as 998 did.
    zolk.add_fault({{"route", "/api/v1/recordings/{id}/tracks/{track}/chunks"},
                    {"status", 404},
                    {"json", {{"code", "gesprek_onbekend"}}}});
    const SyncReport r = report();
    const std::string lost(upload::GesprekOnbekend::text);
    EXPECT_EQ(r.errors, strings{path("1712345678902") + ": " + lost});
    const strings warnings = log.warnings();
    EXPECT_EQ(strings(warnings.begin() + static_cast<std::ptrdiff_t>(before), warnings.end()),
              (strings{"opname gaat opnieuw als nieuw gesprek: " + lost,
                       "sync van \"" + path("1712345678902") + "\" niet voltooid: " + lost}));
    // With a conversation id in the manifest the pass begins by asking which chunks the server
    // has, and makes no create first.
    EXPECT_EQ(request_lines().front(), "GET /api/v1/recordings/998/tracks/mic/chunks");
    const vault::Manifest after = manifest("1712345678902");
    // The restart has replaced the lost id in the manifest, and the track is still marked as not
    // uploaded, so the recording is left ready for another attempt.
    EXPECT_NE(after.conversation_id, std::optional<std::int64_t>(998));
    EXPECT_FALSE(after.tracks[0].uploaded);
}

// Folder B holds its own audio under a copy of A's manifest. Sent by what the copy says, B
// would go under A's Idempotency-Key and both folders would go with only A's audio on the
// server. Only A is sent; B stays as it is, blocked, pass after pass.
TEST_F(Pass, AFolderWithACopiedManifestStaysAndOnlyTheOriginalIsSent) {
    pair();
    const std::string a = "1712345678901", b = "1712345678902";
    recording(a);
    fs::create_directories(folder(b));
    fs::copy_file(folder(a) / "manifest.json", folder(b) / "manifest.json");
    // Another fill byte than in the fixture's track gives B a different digest, so the check on
    // the server's copy can tell the two recordings apart.
    const std::string own = vault::test_vault::repaired(vault::test_vault::wav_bytes(3200, 16000, 1, 16, 'q'));
    ASSERT_TRUE(vault::encrypt_to_vault_file({reinterpret_cast<const std::uint8_t*>(own.data()), own.size()},
                                            folder(b) / "mic.wav.age"));
    const std::string copied = test::read_file(folder(b) / "manifest.json");
    const std::string track = test::read_file(folder(b) / "mic.wav.age");
    const std::string reason = "het manifest in deze map hoort bij opname " + a + "; deze opname wordt niet verstuurd";

    // A is the one uploaded; B counts as blocked and as remaining. In the second pass A is gone
    // from the vault and B gives the same line again.
    EXPECT_EQ(report(), (SyncReport{1, 1, 1, {path(b) + ": " + reason}, false}));
    EXPECT_EQ(report(), (SyncReport{1, 0, 1, {path(b) + ": " + reason}, false}));

    const json kept = zolk.recordings();
    ASSERT_EQ(kept.size(), 1u);
    // Rebuilds the plain WAV that the fixture encrypted for A. The server's digest is over the
    // plain bytes, and a track this short fits in chunk 0.
    const std::string sent = vault::test_vault::repaired(vault::test_vault::wav_bytes(3200));
    EXPECT_EQ(kept[0]["tracks"]["mic"]["chunks"]["0"]["sha256"],
              test::sha256_hex({reinterpret_cast<const std::uint8_t*>(sent.data()), sent.size()}));
    std::vector<std::string> keys;
    for (const auto& request : zolk.requests())
        if (request["method"] == "POST" && request["path"] == "/api/v1/recordings")
            for (const auto& h : request["headers"])
                if (h[0] == "Idempotency-Key") keys.push_back(h[1]);
    EXPECT_EQ(keys, strings{a});
    EXPECT_FALSE(fs::exists(folder(a)));
    EXPECT_EQ(test::names_in(folder(b)), (strings{"manifest.json", "mic.wav.age"}));
    // The block is not written to disk: the copied manifest stays the same byte for byte. The
    // reason follows each time from the folder name and the manifest's id not matching.
    EXPECT_EQ(test::read_file(folder(b) / "manifest.json"), copied);
    EXPECT_EQ(test::read_file(folder(b) / "mic.wav.age"), track);
    EXPECT_TRUE(log.warnings().empty()) << testing::PrintToString(log.warnings());

    const auto listed = vault::list_vault(data());
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    // The listing goes by the folder name here, since the id inside the manifest is A's.
    EXPECT_EQ(listed->front().local_id, b);
    EXPECT_EQ(listed->front().geblokkeerd, reason);
    EXPECT_EQ(listed->front().conversation_id, std::nullopt);
}

// A create whose answer is lost on the way leaves the conversation on the server without the
// device knowing its id: the next pass asks again with the same key and gets that one back,
// also for a fresh start in place of a conversation the server lost.
TEST_F(Pass, ACreateWhoseAnswerIsLostMakesNoSecondConversation) {
    pair();
    struct Case {
        std::string id;
        std::optional<std::int64_t> known;  // the conversation the manifest holds
        // The local id for a first create. A fresh start adds the lost conversation, as in
        // 1712345678902/999, which keeps it apart from the key of the first create and equal from
        // one pass to the next.
        std::string key;
    };
    const std::vector<Case> cases = {
        {"1712345678901", std::nullopt, "1712345678901"},
        {"1712345678902", 999, "1712345678902/999"},  // the server does not know 999
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        recording(c.id, c.known);
        // Conversations of the earlier case stay on the server, so the checks compare with this
        // count and not with a fixed number.
        const std::size_t before = zolk.recordings().size();
        zolk.clear_requests();
        // The server carries out the create but closes the connection before the first byte of its
        // answer. With "times" at 1 the next pass gets a normal reply.
        zolk.add_fault({{"route", "/api/v1/recordings"}, {"method", "POST"}, {"close_after_bytes", 0}, {"times", 1}});
        SyncReport r = report();
        EXPECT_EQ(r.uploaded, 0u);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_TRUE(r.errors[0].starts_with(path(c.id) + ": recordings-respons lezen: ")) << r.errors[0];
        // The manifest keeps what it held, also the 999 that the server has lost. The next pass
        // needs that value to arrive at the same key again.
        EXPECT_EQ(manifest(c.id).conversation_id, c.known);
        ASSERT_EQ(zolk.recordings().size(), before + 1) << "the server made it";

        r = report();
        EXPECT_EQ(r, (SyncReport{0, 1, 0, {}, false}));
        const json kept = zolk.recordings();
        ASSERT_EQ(kept.size(), before + 1) << "and no second one";
        EXPECT_EQ(kept.back()["tracks"]["mic"]["chunks"].size(), 1u);
        // The duration is the 1.5 seconds that the fixture puts in the manifest.
        EXPECT_EQ(kept.back()["complete_query"], "duration_sec=1.5");
        // Both creates carried the key; the body is as it always was.
        std::vector<std::string> keys;
        for (const auto& request : zolk.requests())
            if (request["method"] == "POST" && request["path"] == "/api/v1/recordings")
                for (const auto& h : request["headers"])
                    if (h[0] == "Idempotency-Key") keys.push_back(h[1]);
        EXPECT_EQ(keys, (strings{c.key, c.key}));
        // Fields that the manifest leaves unset go out as null and are not left out.
        EXPECT_EQ(kept.back()["body"], R"({"ctype":"intake","title":null,"goal":null,"participants":null,"consent":true})");
        EXPECT_FALSE(fs::exists(folder(c.id)));
    }
}

// A track whose vault file cannot be read blocks its recording before anything is created for
// it; the files stay. Every chunk is read before the create, so damage in the middle of a long
// track (a flipped byte in the second of three 8 MiB chunks) leaves no conversation either.
TEST_F(Pass, AnUnreadableTrackBlocksItsRecordingAndMakesNoConversation) {
    pair();
    const std::string id = "1712345678901";
    const std::string at = path(id) + ": " + std::string(upload::Onleesbaar::prefix);
    const std::string cause = "spoor ontsleutelen: mic.wav.age: ";
    struct Case {
        std::string name;
        std::function<void(const fs::path& file)> damage;
        std::string error;  // after the block's text
        std::size_t audio_bytes = 0;  // the track's length when not the fixture's short one
    };
    // Makes a damage function that flips one bit and keeps the length. The position is worked out
    // from the size of the encrypted file, so the cases can count back from its end without
    // knowing how long the age header is.
    auto flip_at = [](std::function<std::size_t(std::size_t size)> where) {
        return [where](const fs::path& file) {
            std::string b = test::read_file(file);
            const std::size_t pos = where(b.size());
            b[pos] = static_cast<char>(b[pos] ^ 1);
            test::write_file(file, b);
        };
    };
    // An age chunk is 64 KiB of data plus a 16-byte tag, so each MiB takes 256 bytes more in the
    // file. Counting back 10 * (mib + 256) bytes from the end of a 20 MiB track passes 160 of its
    // 320 chunks and lands on the first byte of chunk 160, inside the second 8 MiB upload chunk.
    constexpr std::size_t mib = 1024 * 1024;
    // The 44-byte WAV header counts too: 100,000 bytes of audio make 100,044, of which 34,508 fall
    // in the second age chunk, or 34,524 with its tag. Going back 70,000 bytes therefore ends in
    // the first. For the same reason 20 * mib - 44 gives a track of exactly 20 MiB.
    const std::vector<Case> cases = {
        {"a damaged last chunk", flip_at([](std::size_t n) { return n - 5; }),
         cause + "ontsleutelde data lezen: blok 0 is beschadigd of afgekapt"},
        {"cut short", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 20); },
         cause + "ontsleutelde data lezen: blok 0 is beschadigd of afgekapt"},
        {"no age file", [](const fs::path& file) { test::write_file(file, "kapot"); }, cause + "age-decryptor openen: "},
        {"empty", [](const fs::path& file) { test::write_file(file, ""); }, "spoor mic.wav.age is leeg"},
        {"gone", [](const fs::path& file) { fs::remove(file); }, "spoor ontbreekt in de vault: mic.wav.age: "},
        {"damaged in the first of two age chunks", flip_at([](std::size_t n) { return n - 70'000; }),
         cause + "ontsleutelde data lezen: blok 0 is beschadigd", 100'000},
        // Byte 10 MiB of the plain track lies in age chunk 160.
        {"damaged in the second of three upload chunks", flip_at([](std::size_t n) { return n - 10 * (mib + 256); }),
         cause + "ontsleutelde data lezen: blok 160 is beschadigd", 20 * mib - 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with a new folder, because the block stored by the case before would
        // keep the recording from being tried.
        fs::remove_all(folder(id));
        recording(id);
        if (c.audio_bytes) {
            const std::string wav = vault::test_vault::repaired(vault::test_vault::wav_bytes(c.audio_bytes));
            ASSERT_TRUE(vault::encrypt_to_vault_file({reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size()},
                                                    folder(id) / "mic.wav.age"));
        }
        c.damage(folder(id) / "mic.wav.age");
        const std::size_t before = zolk.recordings().size();
        zolk.clear_requests();

        SyncReport r = report();
        EXPECT_EQ(r.geblokkeerd, 1u);
        EXPECT_EQ(r.uploaded, 0u);
        EXPECT_EQ(r.remaining, 1u);
        ASSERT_EQ(r.errors.size(), 1u);
        // Some cases end in text from the age library or the file system, so only the beginning is
        // compared.
        EXPECT_TRUE(r.errors[0].starts_with(at + c.error)) << r.errors[0];
        EXPECT_EQ(zolk.recordings().size(), before);
        // Not a single request was made: the tracks are read in full before the pass contacts the
        // server about this recording.
        EXPECT_EQ(request_lines(), strings{});
        const auto blocked = manifest(id);
        ASSERT_TRUE(blocked.geblokkeerd.has_value());
        // The report line is exactly the folder path and the reason stored in the manifest, so
        // page, manifest and pending list agree.
        EXPECT_EQ(r.errors[0], path(id) + ": " + *blocked.geblokkeerd);
        EXPECT_FALSE(blocked.conversation_id.has_value());
        // The pending list shows the reason.
        const auto listed = vault::list_vault(data());
        ASSERT_TRUE(listed.ok());
        ASSERT_EQ(listed.value().size(), 1u);
        EXPECT_EQ(listed.value()[0].geblokkeerd, blocked.geblokkeerd);
        // The file is absent only in the case where the test removed it itself.
        EXPECT_EQ(fs::exists(folder(id) / "mic.wav.age"), c.name != "gone");

        // Blocked, it is not tried again.
        zolk.clear_requests();
        r = report();
        EXPECT_EQ(r.geblokkeerd, 1u);
        EXPECT_EQ(zolk.recordings().size(), before);
        EXPECT_EQ(request_lines(), strings{});
    }

    // Without the vault identity nothing can be read, and no recording is to blame for it.
    fs::remove_all(folder(id));
    recording(id);
    // The identity is cached in memory as well as kept in the keyring; both must go before
    // decryption fails for want of a key.
    vault::forget_cached_vault_identity();
    auto entry = config::credential_entry(config::vault_identity_name);
    ASSERT_TRUE(entry.ok());
    ASSERT_TRUE(config::delete_credential(entry.value()));
    zolk.clear_requests();
    const SyncReport r = report();
    EXPECT_EQ(r.geblokkeerd, 0u);
    ASSERT_EQ(r.errors.size(), 1u);
    // The line has the cause straight after the path, without the prefix that marks an unreadable
    // recording, and the manifest gets no block. The recording stays open for a later pass.
    EXPECT_TRUE(r.errors[0].starts_with(path(id) + ": " + cause)) << r.errors[0];
    EXPECT_FALSE(manifest(id).geblokkeerd.has_value());
    EXPECT_EQ(request_lines(), strings{});
}

TEST_F(Pass, TooLargeOnTheThirdFolderBlocksItWithTheShortForm) {
    pair();
    for (const char* id : {"1712345678901", "1712345678902", "1712345678903"}) recording(id);
    // Each recording makes one create here, so the third call belongs to the third folder; the
    // first two go through.
    zolk.add_fault({{"route", "/api/v1/recordings"}, {"method", "POST"}, {"status", 413}, {"calls", {3}}});
    const SyncReport r = report();
    const std::string big(upload::TeGroot::text);
    EXPECT_EQ(r, (SyncReport{1, 2, 1, {path("1712345678903") + ": " + big}, false}));
    EXPECT_EQ(log.warnings(), (strings{"opname 2 definitief geweigerd door de Zolk: " + big,
                                       "sync van \"" + path("1712345678903") + "\" niet voltooid: " + big}));
    // The manifest gets the bare text, without path or status, and that text is what later passes
    // report.
    EXPECT_EQ(manifest("1712345678903").geblokkeerd, big);
}

TEST_F(Pass, AnUnfinishedMoveIsFinishedAndUploaded) {
    pair();
    vault::Manifest m = vault::read_manifest(recording("1712345678901")).value();
    // Together with the flags below this is the state of a move that stopped before the track was
    // encrypted: the manifest names mic.wav.age, but the file is not there.
    fs::remove(folder(m.local_id) / "mic.wav.age");
    m.bezig = true;
    m.tracks[0].gepland = true;
    ASSERT_TRUE(vault::write_manifest(m, folder(m.local_id)));
    // Its plain track still waits in the recording folder.
    fs::create_directories(data() / "recordings" / m.local_id);
    test::write_file(data() / "recordings" / m.local_id / "mic.wav", vault::test_vault::repaired(vault::test_vault::wav_bytes(3200)));
    EXPECT_EQ(report(), (SyncReport{0, 1, 0, {}, false}));

    // Without any track left the move cannot finish; nothing is sent.
    m.local_id = "1712345678902";
    m.started_at = m.local_id;
    fs::create_directories(folder(m.local_id));
    ASSERT_TRUE(vault::write_manifest(m, folder(m.local_id)));
    zolk.clear_requests();
    const SyncReport r = report();
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].starts_with(path("1712345678902") + ": opslaan nog niet afgerond: ")) << r.errors[0];
    EXPECT_TRUE(zolk.requests().empty());
}

TEST_F(Pass, NoteRepliesAndFailures) {
    pair();
    const std::int64_t cid = conversation();
    const std::string id = "1712345678901";
    const std::string at = "notities van opname " + id + ": ";
    struct Case {
        json fault;
        strings errors;
        bool kept;  // the note is still on the device
    };
    // A reply without a revision still confirms the note, and extra keys are ignored. A revision
    // that is present must be a non-negative whole number, given once, with nothing after the
    // JSON. The 404 carries no gesprek_onbekend code, so it is an ordinary failure and does not
    // remove the note.
    const std::vector<Case> cases = {
        {{{"json", json::object()}}, {}, false},
        {{{"json", {{"revision", 7}, {"extra", true}}}}, {}, false},
        {{{"json", {{"revision", "5"}}}}, {at + "notitie-antwoord lezen: "}, true},
        {{{"text", R"({"revision":1,"revision":2})"}}, {at + "notitie-antwoord lezen: "}, true},
        {{{"json", {{"revision", -1}}}}, {at + "notitie-antwoord lezen: "}, true},
        {{{"json", {{"revision", 1.5}}}}, {at + "notitie-antwoord lezen: "}, true},
        {{{"text", R"({"revision":1} x)"}}, {at + "notitie-antwoord lezen: "}, true},
        {{{"status", 404}, {"json", {{"detail", "Not Found"}}}}, {at + "Zolk gaf status 404 Not Found"}, true},
        {{{"status", 413}}, {at + std::string(upload::TeGroot::text)}, true},
        {{{"status", 500}}, {at + "Zolk gaf status 500 Internal Server Error"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        // A note kept by the case before would otherwise be sent again in this one.
        fs::remove_all(data() / "notities");
        note(id, "tekst", cid);
        json fault = c.fault;
        fault["route"] = "/api/v1/conversations/{id}/notes";
        zolk.add_fault(fault);
        const SyncReport r = report();
        // These faults have no limit and would go on answering the next case.
        zolk.clear_faults();
        ASSERT_EQ(r.errors.size(), c.errors.size());
        for (std::size_t i = 0; i < c.errors.size(); ++i)
            EXPECT_TRUE(r.errors[i].starts_with(c.errors[i])) << r.errors[i];
        EXPECT_EQ(note_meta(id).has_value(), c.kept);
    }
}

TEST_F(Pass, ConflictsAreSettledByTheServersText) {
    pair();
    const std::string id = "1712345678901";
    struct Case {
        std::string server_text;
        strings errors;
        std::string stored;  // the server's text afterwards
        int revision;        // the server's revision afterwards
        std::size_t puts;
    };
    // The same text settles the conflict without a second PUT, so revision 3 stays. A text of just
    // a space, a line break and a no-break space counts as empty: the note is sent again and makes
    // revision 4. Any real difference keeps both texts, each on its own side.
    const std::vector<Case> cases = {
        {"mijn tekst", {}, "mijn tekst", 3, 1},
        {" \n\u00a0", {}, "mijn tekst", 4, 2},
        {"andere tekst",
         {"notities van opname " + id + ": de Zolk heeft een andere versie; de tekst blijft op dit apparaat"},
         "andere tekst",
         3,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server_text);
        fs::remove_all(data() / "notities");
        const std::int64_t cid = conversation();
        note(id, "mijn tekst", cid);
        // The note was never confirmed and goes out as based on revision 0, while the server is
        // now at 3. That makes the first PUT a conflict in all three cases.
        set_server_notes(cid, 3, c.server_text);
        const SyncReport r = report();
        EXPECT_EQ(r.errors, c.errors);
        json stored;
        for (const auto& n : server_notes())
            if (n["conversation_id"] == cid) stored = n;
        EXPECT_EQ(stored["text"], c.stored);
        EXPECT_EQ(stored["revision"], c.revision);
        std::size_t puts = 0;
        // Adds one for each line that starts with PUT. The create made by conversation() is not in
        // the list, since that call empties it.
        for (const auto& line : request_lines()) puts += line.starts_with("PUT ");
        EXPECT_EQ(puts, c.puts);
        const auto meta = note_meta(id);
        if (c.errors.empty()) {
            EXPECT_FALSE(meta.has_value());
        } else {
            ASSERT_TRUE(meta.has_value());
            // The unsettled note is marked on disk together with the server's revision, 3, that it
            // clashed with.
            EXPECT_TRUE(meta->conflict);
            EXPECT_EQ(meta->server_revisie, 3u);
        }
    }
}

TEST_F(Pass, RevokedOnTheThirdNoteDropsTheEarlierNoteTexts) {
    pair();
    const std::int64_t cid = conversation();
    for (const char* id : {"11", "12", "13"}) note(id, "tekst", cid);
    // Both faults cover the same route: the first is used up after two answers of 500, and then
    // the 401 takes over.
    zolk.add_fault({{"route", "/api/v1/conversations/{id}/notes"}, {"status", 500}, {"times", 2}});
    zolk.add_fault({{"route", "/api/v1/conversations/{id}/notes"}, {"status", 401}});
    const SyncReport r = report();
    EXPECT_TRUE(r.reauth_required);
    // One line for the notes as a whole takes the place of the failures gathered before it, so the
    // page shows just that pairing again is needed.
    EXPECT_EQ(r.errors, strings{"notities: " + std::string(upload::Revoked::text)});
}

TEST_F(Pass, NotesOfNoConversationOrAnotherServerStay) {
    pair();
    // One note has no link and no recording to get one from; the other is linked to a conversation
    // under a fingerprint that is not the paired server's. Neither counts as an error or as
    // remaining.
    note("11", "los", std::nullopt);
    note("12", "elders", 5, std::string(64, 'a'));
    EXPECT_EQ(report(), SyncReport{});
    EXPECT_TRUE(zolk.requests().empty());
    EXPECT_TRUE(note_meta("11") && note_meta("12"));
}

TEST_F(Pass, ANoteRelinkedAfterTheListingGoesWhereItsNewLinkSays) {
    pair();
    const std::string id = "1712345678901";
    struct Case {
        std::string server;  // the fingerprint of the new link
        bool sent;           // to the new conversation; never to the old one
    };
    const std::vector<Case> cases = {{fingerprint, true}, {std::string(64, 'c'), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server.substr(0, 4));
        fs::remove_all(data() / "notities");
        const std::int64_t listed = conversation();
        const std::int64_t relinked = conversation();
        note(id, "tekst", listed);
        std::vector<std::string> seen;
        PassSettings settings = quick();
        // Runs after the pass has listed the notes and before it reads this one, which is the
        // moment at which another thread could change the link. A pass that trusted its listing
        // would send the text to the old conversation.
        settings.before_note_read = [&](const std::string& local_id) {
            seen.push_back(local_id);
            ASSERT_TRUE(notes::link_note_to_conversation(data(), local_id, relinked, c.server));
        };
        auto r = sync_pass(data(), settings);
        ASSERT_TRUE(r.ok()) << r.error().full();
        EXPECT_EQ(r.value(), SyncReport{});
        // The hook ran once for the note, also in the case where nothing is sent.
        EXPECT_EQ(seen, strings{id});
        EXPECT_EQ(request_lines(), c.sent ? strings{"PUT /api/v1/conversations/" + std::to_string(relinked) + "/notes"}
                                          : strings{});
        json stored = json::array();
        // Looks at both the old and the new conversation, so a text that went to the wrong one
        // would show up, while those of the earlier case are left out.
        for (const auto& n : server_notes())
            if (n["conversation_id"] == listed || n["conversation_id"] == relinked) stored.push_back(n);
        EXPECT_EQ(stored, c.sent ? json::array({{{"conversation_id", relinked}, {"revision", 1}, {"text", "tekst"}}})
                                 : json::array());
        EXPECT_EQ(note_meta(id).has_value(), !c.sent);
    }
}

TEST_F(Pass, ANoteOfALostConversationGoesOnlyWhenItsRecordingIsGone) {
    pair();
    // Its recording left the vault long ago: the notes go with the conversation.
    note("1712345678900", "oud", 997);
    // Its recording waits for a new conversation, whose creation fails in this pass.
    recording("1712345678901", 998);
    note("1712345678901", "nieuw", 998);
    zolk.add_fault({{"route", "/api/v1/recordings"}, {"method", "POST"}, {"status", 500}});

    SyncReport r = report();
    // Clearing away the note of a lost conversation is logged as a warning and adds no line to the
    // report.
    EXPECT_EQ(r.errors, strings{path("1712345678901") + ": Zolk gaf status 500 Internal Server Error"});
    EXPECT_FALSE(note_meta("1712345678900").has_value());
    const strings warnings = log.warnings();
    ASSERT_GE(warnings.size(), 2u);
    // Counted from the end, because the restart of the recording logs a warning of its own
    // earlier. The recording's failure stands before the note's line, as recordings are handled
    // first.
    EXPECT_EQ(warnings[warnings.size() - 2],
              "sync van \"" + path("1712345678901") + "\" niet voltooid: Zolk gaf status 500 Internal Server Error");
    // Only the note whose recording is gone; the waiting one is neither removed nor reported.
    EXPECT_EQ(warnings.back(),
              "notities van opname 1712345678900: gesprek 997 bestaat niet meer op de Zolk — lokale notities opgeruimd");
    ASSERT_TRUE(note_meta("1712345678901").has_value());

    // The next pass creates the conversation, links the note to it and sends it there.
    zolk.clear_faults();
    r = report();
    EXPECT_EQ(r, (SyncReport{0, 1, 0, {}, false}));
    EXPECT_FALSE(note_meta("1712345678901").has_value());
    const json notes = server_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["text"], "nieuw");
    // The newest conversation on the server is the one that this pass created, so the note has
    // followed its recording away from 998.
    EXPECT_EQ(notes[0]["conversation_id"], zolk.recordings().back()["id"]);
}

TEST_F(Pass, ASecondPassAndALiftedBlockWaitForTheRunningOne) {
    pair();
    recording("1712345678901");
    recording("1712345678902", std::nullopt, std::string(upload::TeGroot::text));
    // The running pass is held at its create request until the faults are cleared.
    zolk.add_fault({{"route", "/api/v1/recordings"}, {"method", "POST"}, {"delay_ms", 60000}});
    // Runs on its own thread. The loop below waits until the server has seen a request, so this
    // pass is surely under way when the other two calls start.
    auto first = std::async(std::launch::async, [this] { return report(); });
    while (zolk.requests().empty()) std::this_thread::yield();

    auto second = std::async(std::launch::async, [this] { return report(); });
    auto lifted = std::async(std::launch::async, [this] { return resend_recording(data(), "1712345678902"); });
    zolk.clear_faults();

    // The first pass still reports the block, although resend_recording was called while it ran:
    // the lifting had to wait for its end.
    EXPECT_EQ(first.get(), (SyncReport{1, 1, 1, {path("1712345678902") + ": " + std::string(upload::TeGroot::text)},
                                       false}));
    EXPECT_TRUE(lifted.get().ok());
    const SyncReport later = second.get();
    // One create for each recording: the second pass never overlapped the first.
    std::size_t creates = 0;
    for (const auto& line : request_lines()) creates += line == "POST /api/v1/recordings";
    // Which of the two waiting calls goes first is not fixed. If the block is lifted first, the
    // second pass uploads 902 and there are two creates. If the pass goes first, it finds 902
    // still blocked, uploads nothing, and one create remains.
    EXPECT_EQ(creates, later.uploaded == 1 ? 2u : 1u);
    // The lifted block stays lifted: no pass wrote over it.
    if (later.uploaded == 0) {
        EXPECT_EQ(manifest("1712345678902").geblokkeerd, std::nullopt);
    }
}

TEST_F(Pass, TheLoopPassesOnlyWhenPairedAndTellsOfARevokedPairing) {
    recording("1712345678901");
    zolk.clear_requests();
    int waits = 0;
    int revoked = 0;
    LoopHooks hooks;
    hooks.on_revoked = [&] { ++revoked; };
    hooks.pass.sleep = [](std::chrono::milliseconds) {};
    // True twice and then false: the loop gets two rounds and stops at the third call, without any
    // real waiting.
    hooks.wait = [&] { return ++waits <= 2; };

    // Not paired: it waits and asks again, no pass, no request.
    sync_loop(data(), hooks);
    EXPECT_EQ(waits, 3);
    EXPECT_EQ(revoked, 0);
    EXPECT_TRUE(zolk.requests().empty());

    pair();
    // The pairing is withdrawn on the server alone. The device still has its files and token, so
    // the loop regards itself as paired and learns of it from the 401.
    zolk.control("POST", "/__zolk/devices/revoke", {{"device_name", "proefapparaat"}});
    waits = 0;
    sync_loop(data(), hooks);
    // One call for each of the two passes: a revoked pairing does not end the loop, which tries
    // again in the next round.
    EXPECT_EQ(revoked, 2);
    EXPECT_EQ(request_lines(), (strings{"POST /api/v1/recordings", "POST /api/v1/recordings"}));
}

}  // namespace
}  // namespace tolmare::sync
