// Crash recovery over real files and a real keyring: the WAV header repair, the recording
// folders with and without a manifest, what is kept and what goes, and the closing sweep. The
// age tool reads every encrypted track back.

#include "vault/recovery.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/client_config.h"
#include "vault/vault_file.h"
#include "vault/vault_fixture.h"
#include "vault/vault_move.h"

namespace tolmare::vault {
namespace {

using files::Step;
using test::read_file;
using test::write_file;
using namespace test_vault;

// The same text names the recording folder and the vault folder, and the helpers below also use it
// as the manifest's local_id and started_at. A case in which those drift apart therefore shows up
// as an unequal manifest.
constexpr const char* id = "1712345600001";
// Ends the warning for a recording folder that stays because a track has bytes which recovery
// could not turn into audio. Folders that are cleared away without loss produce no such line.
constexpr const char* unrecoverable_text =
    "er staat audio in de opnamemap die niet te herstellen is; de map blijft staan";

// A view, not a copy: the string must hold at least 44 bytes and outlive the span.
std::span<const std::uint8_t, 44> header_of(const std::string& wav) {
    return std::span<const std::uint8_t, 44>(reinterpret_cast<const std::uint8_t*>(wav.data()), 44);
}

// Goes from the highest byte down, so the byte at `at` ends up lowest: E0 03 00 00 gives 0x3E0,
// which is 992. The cast to unsigned char keeps a byte such as E0 from being sign-extended and
// setting all the upper bits.
std::uint32_t le32_at(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// The header plan is pure arithmetic on a length and 44 bytes, so no file is needed here. The RIFF
// size is the length minus 8 and the data size the length minus 44: 1000 bytes give 992 and 956.
TEST(HeaderRepair, SizesComeFromTheLengthAndTheDurationFromTheHeader) {
    struct Case {
        std::string name;
        std::string wav;
        std::uint32_t riff, data;
        double duration;
        // Separates a header whose format fields rule out any duration from a file that merely has
        // too few bytes. Both have duration 0, but the folder tests below keep the first kind and
        // remove the second.
        bool declares_no_audio;
    };
    // The duration counts whole frames: 956 bytes at 2 bytes per frame and 16000 frames per second
    // is 0.029875 s, while a single byte is no frame and gives 0. With 4 bits the sample size
    // rounds down to 0 bytes, so, as with rate 0, there is nothing to divide by.
    const std::vector<Case> cases = {
        {"1000 bytes, 16 kHz mono 16 bit", wav_bytes(956), 992, 956, 0.029875, false},
        {"one second of 48 kHz stereo", wav_bytes(192000, 48000, 2, 16), 192036, 192000, 1.0, false},
        {"channel count 0 counts as 1", wav_bytes(32000, 16000, 0, 16), 32036, 32000, 1.0, false},
        {"12 bits count as one byte", wav_bytes(16000, 16000, 1, 12), 16036, 16000, 1.0, false},
        {"bare header", wav_bytes(0), 36, 0, 0.0, false},
        {"less than one frame", wav_bytes(1), 37, 1, 0.0, false},
        {"rate 0", wav_bytes(1000, 0), 1036, 1000, 0.0, true},
        {"4 bits", wav_bytes(1000, 16000, 1, 4), 1036, 1000, 0.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HeaderRepair r = plan_header_repair(c.wav.size(), header_of(c.wav));
        EXPECT_EQ(r.riff_size, c.riff);
        EXPECT_EQ(r.data_size, c.data);
        // An exact comparison of doubles, without tolerance; the expected values are the plain
        // quotients of frames and rate.
        EXPECT_EQ(r.duration_sec, c.duration);
        EXPECT_EQ(r.declares_no_audio, c.declares_no_audio);
        // holds_audio() has to agree with the duration in every row, also where declares_no_audio
        // is set and 1000 data bytes are present.
        EXPECT_EQ(r.holds_audio(), c.duration > 0.0);
    }
    // Beyond 4 GiB the fields keep the low 32 bits.
    const std::string wav = wav_bytes(0);
    // 2^32 + 100 bytes: 100 - 8 = 92 and 100 - 44 = 56 are what remains in 32 bits. The length is
    // passed on its own, so no file of that size has to exist.
    const HeaderRepair big = plan_header_repair((1ull << 32) + 100, header_of(wav));
    EXPECT_EQ(big.riff_size, 92u);
    EXPECT_EQ(big.data_size, 56u);
}

// A repair either sets both size fields or reports why not and leaves the bytes untouched; each
// case checks the file's content as well as the result.
TEST(HeaderRepair, TracksAreRepairedInPlaceOrRefusedWithTheirReason) {
    test::TempHome home;
    const fs::path dir = home.data_dir();
    fs::create_directories(dir);
    struct Case {
        std::string name;
        std::string content;
        // Called with the step about to run and its path; a nonzero errno makes that step fail, 0
        // lets it go ahead.
        std::function<int(Step, const fs::path&)> fault;
        std::string error;  // "{}" stands for the track's path; empty: repaired
    };
    // The 20-byte file is shorter than the 44-byte header and is refused by its length alone. The
    // last two cases fail at different steps, so their texts differ: a refused open names the
    // path, a failed write gives only the system's reason.
    const std::vector<Case> cases = {
        {"1000 bytes", wav_bytes(956), nullptr, ""},
        {"exactly a header", wav_bytes(0), nullptr, ""},
        {"20 bytes", std::string(20, 'x'), nullptr, "te kort voor een geldige WAV (20 bytes)"},
        {"held by another program", wav_bytes(4956),
         [](Step s, const fs::path&) { return s == Step::open ? EACCES : 0; },
         "WAV openen voor herstel: {}: Permission denied (os error 13)"},
        {"a write that fails", wav_bytes(956), [](Step s, const fs::path&) { return s == Step::write ? EIO : 0; },
         "Input/output error (os error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path track = dir / "mic.wav";
        // Written anew for every case, because a repair in the previous one has changed the file.
        write_file(track, c.content);
        const auto r = repair_track_header(track, test::quiet_hooks(c.fault));
        const std::string after = read_file(track);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error().full();
            EXPECT_EQ(after, repaired(c.content));
            // Offsets 4 and 40 are the two size fields of a 44-byte WAV header. Reading them
            // separately keeps the check from resting on repaired() alone.
            EXPECT_EQ(le32_at(after, 4), c.content.size() - 8);
            EXPECT_EQ(le32_at(after, 40), c.content.size() - 44);
        } else {
            ASSERT_FALSE(r.ok());
            std::string expected = c.error;
            if (const auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, track.string());
            EXPECT_EQ(r.error().full(), expected);
            // Holds for the failed write too: a track that could not be repaired is still byte for
            // byte what the crash left.
            EXPECT_EQ(after, c.content);
        }
    }
    // A link is not followed: the repair would write into whatever it points at.
    const std::string outside = wav_bytes(956);
    write_file(dir / "elders.wav", outside);
    // The last case left a regular mic.wav, and create_symlink fails on a name that already
    // exists.
    fs::remove(dir / "mic.wav");
    fs::create_symlink(dir / "elders.wav", dir / "mic.wav");
    EXPECT_FALSE(repair_track_header(dir / "mic.wav").ok());
    // The refusal alone is not enough: the target must also be unchanged, since a followed link
    // would have had its size fields rewritten.
    EXPECT_EQ(read_file(dir / "elders.wav"), outside);
}

TEST(RecoveryLists, VaultTracksAndTheWavsTheyLack) {
    // Only <name>.wav.age with a nonempty, valid UTF-8 name counts as a track. That excludes the
    // manifest, a temporary with a suffix after .age, a file without .wav, a name of the lone byte
    // 0xff and an empty name.
    const std::vector<fs::path> listing = {"/v/manifest.json", "/v/mic.wav.age", "/v/mic.wav.age.12-0.tmp",
                                           "/v/notes.age", "/v/system.wav.age", "/v/\xff.wav.age", "/v/.wav.age"};
    EXPECT_EQ(list_vault_track_files(listing),
              (std::vector<TrackEntry>{{"mic", "mic.wav.age"}, {"system", "system.wav.age"}}));
    const std::vector<TrackEntry> retained = {{"mic", "mic.wav.age"}};
    // The result keeps the order of the WAV names given, so tracks are appended to a manifest in
    // that same order.
    EXPECT_EQ(wavs_missing_in_vault({"mic.wav", "system.wav", "extra.wav"}, retained),
              (std::vector<std::string>{"system.wav", "extra.wav"}));
    // Stands in when a recording's own meta.json cannot be used. Consent is false and the optional
    // fields stay unset, so nothing is claimed about the conversation that was not recorded.
    const auto meta = placeholder_recording_meta();
    EXPECT_EQ(meta.ctype, "vrij");
    EXPECT_EQ(meta.title, "Herstelde opname (na crash)");
    EXPECT_FALSE(meta.consent);
    EXPECT_EQ(meta.goal, std::nullopt);
    EXPECT_EQ(meta.participants, std::nullopt);
    EXPECT_EQ(meta.capture_system, std::nullopt);
}

// Helpers that lay out a recording folder and a vault folder as a crash could leave them. The
// plain, encrypted and manifest parts are written independently, so a test can combine states that
// contradict each other.
class Recovery : public VaultFolders {
protected:
    // 12.5 s and 12.4 s at 160 Hz mono 16-bit.
    const std::string mic = wav_bytes(4000, 160, 1, 16, 'm');
    // Shorter than mic and filled with another byte. With both on disk the manifest is expected to
    // say 12.5 s, so neither 12.4 nor the sum passes, and swapped tracks would decrypt to the
    // wrong content.
    const std::string sys = wav_bytes(3968, 160, 1, 16, 's');

    void put_plain(const std::string& folder, const std::string& name, const std::string& content) {
        fs::create_directories(plain(folder));
        write_file(plain(folder) / name, content);
    }
    // A failed ASSERT_TRUE returns from this helper only; the calling test records the failure and
    // runs on.
    void put_encrypted(const std::string& folder, const std::string& file, const std::string& content) {
        ASSERT_TRUE(encrypt_to_vault_file(
                        std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
                        vault(folder) / file)
                        .ok());
    }
    void put_manifest(const std::string& folder, const Manifest& m) {
        fs::create_directories(vault(folder));
        ASSERT_TRUE(write_manifest(m, vault(folder)).ok());
    }
    // The duration is 12.5 s whatever tracks are given, which fits mic. A case that expects
    // something else has to change the field itself, as no_audio_yet does.
    static Manifest manifest_with(const std::string& local_id, std::vector<TrackEntry> tracks, bool bezig) {
        Manifest m;
        m.local_id = local_id;
        m.meta.ctype = "intake";
        m.duration_sec = 12.5;
        m.started_at = local_id;
        m.tracks = std::move(tracks);
        m.bezig = bezig;
        return m;
    }
    // Consent is true here and false in the placeholder, so a manifest shows whether its meta came
    // from this file or from the fallback.
    static std::string opname_meta(const std::string& ctype, const std::string& started_at) {
        OpnameMeta m;
        m.meta.ctype = ctype;
        m.meta.consent = true;
        m.started_at = started_at;
        return opname_meta_text(m);
    }
    // Replaces "{data}" by the data folder.
    std::string in_data(std::string s) const {
        // Searches from the start after each replacement until no mark is left, which ends only
        // because the data folder's own path does not contain "{data}". The 6 is the length of
        // that mark.
        for (std::size_t at; (at = s.find("{data}")) != std::string::npos;) s.replace(at, 6, data.string());
        return s;
    }
    std::vector<std::string> in_data(const std::vector<std::string>& lines) const {
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(in_data(l));
        return out;
    }
    // Takes the recordings, the vault and a certificate of the previous case away together, so
    // that no case depends on the one before it.
    void start_afresh() {
        fs::remove_all(data);
        fs::create_directories(data);
    }
};

// What one case of the recovery tables expects afterwards.
struct Expected {
    // The recordings that recover_recordings reports, in order. With all defaults, a plain {}
    // expects that nothing was recovered, nothing was warned about and the recording folder is
    // gone.
    std::vector<std::string> ids = {};
    std::vector<std::string> warnings = {};                  // "{data}" stands for the data folder
    // Empty means not checked, not that the manifest is absent.
    std::optional<Manifest> manifest = {};                   // of the vault folder `id`
    std::optional<std::vector<std::string>> plain_left = {};  // of the recording folder `id`; none: gone
    // Only the files listed are decrypted. A case whose encrypted track is deliberately unreadable
    // leaves this empty.
    std::map<std::string, std::string> decrypts_to = {};     // vault/<id>/<file> as the age tool reads it
};

struct Case {
    std::string name;
    // Run by run_cases after the data folder has been emptied. Writing the files while the table
    // is being built would lose them at the first start_afresh.
    std::function<void()> setup;
    std::function<int(Step, const fs::path&)> fault;
    Expected expected;
};

// Drives a table of crash states through one recovery each and compares the reported ids, the
// warnings, the manifest, the plain folder and the decrypted tracks.
class RecoveryTable : public Recovery {
protected:
    // For each case: empty the data folder, set up the state, start capturing the log, recover,
    // compare. The last case's files stay on disk afterwards, which some tests use for further
    // checks.
    void run_cases(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            start_afresh();
            c.setup();
            // Starts after the setup, so lines logged while encrypting or writing manifests for
            // the case do not count as the recovery's own.
            test::LogCapture log(sync_log);

            const auto ids = recover_recordings(data, test::quiet_hooks(c.fault));

            // Fatal, unlike the comparisons below: it returns from run_cases, so the remaining
            // cases are not run.
            ASSERT_TRUE(ids.ok()) << ids.error().full();
            const Expected& e = c.expected;
            EXPECT_EQ(ids.value(), e.ids);
            // The whole list in order, so an unexpected extra warning fails the case as surely as
            // an absent one.
            EXPECT_EQ(log.warnings(), in_data(e.warnings));
            if (e.manifest) {
                const auto m = read_manifest(vault(id));
                ASSERT_TRUE(m.ok()) << m.error().full();
                EXPECT_EQ(m.value(), *e.manifest);
            }
            // Every case says something about the plain folder: either exactly these names are
            // left, or the folder itself no longer exists. A plain track that vanishes or lingers
            // is noticed in both directions.
            if (e.plain_left)
                EXPECT_EQ(names_in(plain(id)), *e.plain_left);
            else
                EXPECT_FALSE(fs::exists(plain(id)));
            for (const auto& [file, content] : e.decrypts_to) {
                SCOPED_TRACE(file);
                EXPECT_EQ(age_decrypt(vault(id) / file), content);
            }
        }
    }
};

// Without a readable manifest the tracks come from the WAVs and the encrypted files present, the
// meta from meta.json or the placeholder, and the start time from the folder name if need be.
TEST_F(RecoveryTable, AFolderWithoutAManifestGetsOneBuiltFromWhatIsOnDisk) {
    const std::string pem = "-----BEGIN CERTIFICATE-----\nTUlJQg==\n-----END CERTIFICATE-----\n";
    // The manifest expected when meta.json could be used.
    auto built = [&](std::vector<TrackEntry> tracks, bool bezig = false) {
        Manifest m = manifest_with(id, std::move(tracks), bezig);
        m.meta.consent = true;
        return m;
    };
    // The manifest expected when meta.json is absent or unusable. started_at is still the id,
    // which can then only have come from the folder name.
    auto placeholder = [&](std::vector<TrackEntry> tracks) {
        Manifest m = manifest_with(id, std::move(tracks), false);
        m.meta = placeholder_recording_meta();
        return m;
    };
    // The short form of an entry stands for a finished track. A planned one, announced before its
    // encryption, is written with both flags and has the last one true.
    const TrackEntry mic_done{"mic", "mic.wav.age"};
    const TrackEntry sys_done{"system", "system.wav.age"};
    // The recording folder is removed only when empty. Any file left in it makes the removal fail
    // with error 39, and that failure is what keeps an unencrypted track from being deleted.
    const std::string cleanup_warning =
        "opnamemap niet opgeruimd — er staan nog niet-versleutelde sporen in (Directory not empty (os error 39)); ze "
        "blijven bewaard voor crash-herstel";

    Manifest with_server = built({mic_done, sys_done});
    // Only the first case writes ca-cert.pem, so only there does the rebuilt manifest carry the
    // server's fingerprint.
    with_server.zolk_fingerprint = config::ca_fingerprint(pem);
    // The one track is already encrypted and has no WAV, so there is no header to take a duration
    // from and it stays 0.
    Manifest no_audio_yet = placeholder({sys_done});
    no_audio_yet.duration_sec = 0.0;
    // The manifest goes to disk with its track planned and bezig set before the encryption is
    // finished. When that fails, this state is what lets a later start take up the move again.
    Manifest cut_off = placeholder({{"mic", "mic.wav.age", false, true}});
    cut_off.bezig = true;

    run_cases({
        {"two tracks, meta.json and a paired server",
         [&] {
             put_plain(id, "mic.wav", mic);
             put_plain(id, "system.wav", sys);
             put_plain(id, "meta.json", opname_meta("intake", id));
             write_file(data / "ca-cert.pem", pem);
         },
         nullptr,
         {{id}, {}, with_server, std::nullopt, {{"mic.wav.age", repaired(mic)}, {"system.wav.age", repaired(sys)}}}},
        {"a track with audio beside an empty one: the empty one goes with the folder",
         [&] {
             // The empty system.wav gets no manifest entry and no warning, and does not keep the
             // folder from being removed.
             put_plain(id, "mic.wav", mic);
             put_plain(id, "system.wav", "");
             put_plain(id, "meta.json", opname_meta("intake", id));
         },
         nullptr,
         {{id}, {}, built({mic_done}), std::nullopt, {{"mic.wav.age", repaired(mic)}}}},
        {"meta.json with an empty start time",
         [&] {
             // The empty start time is replaced by the folder name, while ctype and consent still
             // come from the file.
             put_plain(id, "mic.wav", mic);
             put_plain(id, "meta.json", opname_meta("intake", ""));
         },
         nullptr,
         {{id}, {}, built({mic_done}), std::nullopt, {{"mic.wav.age", repaired(mic)}}}},
        {"no meta.json", [&] { put_plain(id, "mic.wav", mic); }, nullptr,
         {{id}, {}, placeholder({mic_done}), std::nullopt, {}}},
        {"meta.json with text after it",
         [&] {
             // One character after the closing brace makes the whole file unusable; the fields
             // that did parse are not taken over.
             put_plain(id, "mic.wav", mic);
             put_plain(id, "meta.json", opname_meta("intake", id) + "x");
         },
         nullptr,
         {{id}, {}, placeholder({mic_done}), std::nullopt, {}}},
        {"a garbage manifest is rebuilt",
         [&] {
             // A manifest that breaks off halfway is replaced. One that reads well but belongs to
             // another recording is treated differently; see the test on copied manifests below.
             put_plain(id, "mic.wav", mic);
             fs::create_directories(vault(id));
             write_file(vault(id) / "manifest.json", "{\"local_id\": 17");
         },
         nullptr,
         {{id}, {}, placeholder({mic_done}), std::nullopt, {{"mic.wav.age", repaired(mic)}}}},
        {"an encrypted track that does not decrypt is replaced from its WAV",
         [&] {
             // Discarding the encrypted file loses nothing, because the WAV it came from is still
             // there to be encrypted again.
             put_plain(id, "mic.wav", mic);
             fs::create_directories(vault(id));
             write_file(vault(id) / "mic.wav.age", "half versleuteld");
         },
         nullptr,
         {{id},
          {"half versleuteld spoor mic weggegooid; de platte bron wordt opnieuw versleuteld"},
          placeholder({mic_done}),
          std::nullopt,
          {{"mic.wav.age", repaired(mic)}}}},
        {"an encrypted track that decrypts is kept, and so is its plain copy",
         [&] {
             // The two contents differ, so neither may be dropped: the encrypted one is not
             // overwritten and the WAV is not deleted. The leftover WAV is what causes the cleanup
             // warning.
             put_plain(id, "mic.wav", mic);
             put_encrypted(id, "mic.wav.age", "eerder versleuteld");
         },
         nullptr,
         {{id}, {cleanup_warning}, placeholder({mic_done}), std::vector<std::string>{"mic.wav"},
          {{"mic.wav.age", "eerder versleuteld"}}}},
        {"an encrypted track without a WAV is kept unchecked",
         [&] {
             // This file would not decrypt, but it may be the only copy of the track. Without a
             // WAV to make it from again it goes into the manifest as it is, and the recording
             // counts as recovered.
             put_plain(id, "meta.json", "{}");
             fs::create_directories(vault(id));
             write_file(vault(id) / "system.wav.age", "niet gecontroleerd");
         },
         nullptr,
         {{id}, {}, no_audio_yet, std::nullopt, {}}},
        {"a WAV in capitals is no track",
         [&] {
             // Track names are matched with their case, so MIC.WAV is neither encrypted nor
             // deleted, and its presence keeps the folder in place.
             put_plain(id, "mic.wav", mic);
             put_plain(id, "MIC.WAV", sys);
         },
         nullptr,
         {{id}, {cleanup_warning}, placeholder({mic_done}), std::vector<std::string>{"MIC.WAV"}, {}}},
        {"an encrypted copy that cannot be placed leaves the plain track",
         [&] { put_plain(id, "mic.wav", mic); },
         [](Step s, const fs::path& p) {
             // The trailing dot makes this match the temporary's name, mic.wav.age.<pid>-<n>.tmp,
             // and leaves the manifest's own rename alone. The fault lasts for the whole run, so
             // the folder pass fails first and the sweep, finding the move still unfinished, fails
             // on it again: two warnings.
             return s == Step::rename && p.filename().string().starts_with("mic.wav.age.") ? EIO : 0;
         },
         {{},
          {"crash-herstel van {data}/recordings/" + std::string(id) +
               " overgeslagen: spoor versleutelen: mic.wav: vault-bestand plaatsen: {data}/vault/" + id +
               "/mic.wav.age: Input/output error (os error 5)",
           "onaffe opname in {data}/vault/" + std::string(id) +
               " niet afgemaakt: spoor versleutelen: mic.wav: vault-bestand plaatsen: {data}/vault/" + id +
               "/mic.wav.age: Input/output error (os error 5)"},
          cut_off,
          std::vector<std::string>{"mic.wav"},
          {}}},
    });
}

// What decides is whether bytes that might be audio would be lost. Empty, too short or less than
// one frame means the folder goes silently; data behind an unusable header, or a file that cannot
// be opened, means it stays.
TEST_F(RecoveryTable, AFolderWithNothingToRecoverGoesUnlessItHoldsAudio) {
    const std::string here = "{data}/recordings/" + std::string(id);
    const std::string kept = "crash-herstel van " + here + " overgeslagen: " + unrecoverable_text;
    const std::string meta = opname_meta("intake", id);
    const std::string stale = mic;
    run_cases({
        {"an empty folder", [&] { fs::create_directories(plain(id)); }, nullptr, {}},
        {"only a bare header and meta.json",
         [&] {
             // wav_bytes(0) is exactly 44 bytes, a header and nothing more. meta.json alone is no
             // reason to keep a folder.
             put_plain(id, "mic.wav", wav_bytes(0));
             put_plain(id, "meta.json", meta);
         },
         nullptr,
         {}},
        {"only a 20-byte track", [&] { put_plain(id, "mic.wav", std::string(20, 'x')); }, nullptr, {}},
        // What a kill within a moment of the start leaves.
        {"an empty track and meta.json",
         [&] {
             // A file of 0 bytes is too short to be repaired, yet raises no warning.
             put_plain(id, "system.wav", "");
             put_plain(id, "meta.json", meta);
         },
         nullptr,
         {}},
        {"less than one frame in each track",
         [&] {
             // One byte of a 2-byte mono frame, and three bytes of a 4-byte stereo frame: both
             // files have data, neither has a whole frame.
             put_plain(id, "mic.wav", wav_bytes(1));
             put_plain(id, "system.wav", wav_bytes(3, 16000, 2, 16));
             put_plain(id, "meta.json", meta);
         },
         nullptr,
         {}},
        {"an empty track beside one that cannot be repaired: only the empty one goes",
         [&] {
             // The header's rate of 0 gives no duration, but 1000 bytes follow it, so this track
             // holds the folder while the empty one beside it is still removed.
             put_plain(id, "mic.wav", wav_bytes(1000, 0));
             put_plain(id, "system.wav", "");
         },
         nullptr,
         {{}, {"spoor mic.wav bevat geen audio; overgeslagen", kept}, std::nullopt, std::vector<std::string>{"mic.wav"}}},
        {"rate 0 with data behind the header", [&] { put_plain(id, "mic.wav", wav_bytes(1000, 0)); }, nullptr,
         {{}, {"spoor mic.wav bevat geen audio; overgeslagen", kept}, std::nullopt, std::vector<std::string>{"mic.wav"}}},
        {"4 bits per sample with data", [&] { put_plain(id, "mic.wav", wav_bytes(1000, 16000, 1, 4)); }, nullptr,
         {{}, {"spoor mic.wav bevat geen audio; overgeslagen", kept}, std::nullopt, std::vector<std::string>{"mic.wav"}}},
        {"a 5000-byte track that cannot be opened",
         [&] {
             // 44 + 4956 = 5000 bytes, more than a header. Since the open is refused nothing can
             // be said about the content, so the track stays, and meta.json stays with it.
             put_plain(id, "mic.wav", wav_bytes(4956));
             put_plain(id, "meta.json", meta);
         },
         [](Step s, const fs::path& p) { return s == Step::open && p.filename() == "mic.wav" ? EACCES : 0; },
         {{},
          {"spoor mic.wav niet te herstellen: WAV openen voor herstel: " + here +
               "/mic.wav: Permission denied (os error 13)",
           kept},
          std::nullopt,
          std::vector<std::string>{"meta.json", "mic.wav"}}},
    });

    // A name that is no recording id stays as it is, track and all.
    start_afresh();
    // The space makes the name no valid id. Recovery has to skip the folder before it touches
    // anything inside.
    put_plain("a b", "mic.wav", stale);
    test::LogCapture log(sync_log);
    const auto ids = recover_recordings(data);
    ASSERT_TRUE(ids.ok());
    EXPECT_TRUE(ids->empty());
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"crash-herstel van " + plain("a b").string() +
                                                       " overgeslagen: ongeldige opnamemapnaam"});
    // Compared with the bytes as written, not with repaired(): the header repair must not have
    // reached this folder either.
    EXPECT_EQ(read_file(plain("a b") / "mic.wav"), stale);
    EXPECT_FALSE(fs::exists(data / "vault"));
}

TEST_F(RecoveryTable, AManifestThatReadsIsCompletedAndTheMoveFinished) {
    // As long as mic but with other samples, so a comparison by size would take the two for equal.
    const std::string other = wav_bytes(4000, 160, 1, 16, 'x');
    const TrackEntry mic_done{"mic", "mic.wav.age"};
    const TrackEntry sys_done{"system", "system.wav.age"};
    // Lives outside the table because the fault is called for many steps and has to remember how
    // often x.wav was opened.
    int opens_of_x = 0;
    run_cases({
        {"a planned track is moved",
         [&] {
             // The planned track is found as a WAV, encrypted and marked finished; only then does
             // bezig go to false and the plain folder disappear.
             put_plain(id, "mic.wav", mic);
             put_plain(id, "meta.json", "{}");
             put_manifest(id, manifest_with(id, {{"mic", "mic.wav.age", false, true}}, true));
         },
         nullptr,
         {{id}, {}, manifest_with(id, {mic_done}, false), std::nullopt, {{"mic.wav.age", repaired(mic)}}}},
        // Nothing new enters the vault in the next two: they are not counted as recovered.
        {"a finished track's plain copy that equals it goes",
         [&] {
             // The vault holds the repaired track, so the plain copy has to be compared in its
             // repaired form. Once equal it is redundant and may go.
             put_plain(id, "mic.wav", mic);
             put_plain(id, "meta.json", "{}");
             put_manifest(id, manifest_with(id, {mic_done}, false));
             put_encrypted(id, "mic.wav.age", repaired(mic));
         },
         nullptr,
         {{}, {}, manifest_with(id, {mic_done}, false), std::nullopt, {{"mic.wav.age", repaired(mic)}}}},
        {"a finished track's plain copy that differs stays",
         [&] {
             // Which of the two is right cannot be decided here, so both stay: the vault keeps the
             // other samples and the WAV remains with a warning.
             put_plain(id, "mic.wav", mic);
             put_manifest(id, manifest_with(id, {mic_done}, false));
             put_encrypted(id, "mic.wav.age", repaired(other));
         },
         nullptr,
         {{},
          {"spoor mic staat al in de vault; platte kopie blijft staan in de opnamemap en wordt niet overschreven",
           "opnamemap niet opgeruimd — er staan nog niet-versleutelde sporen in (Directory not empty (os error "
           "39)); ze blijven bewaard voor crash-herstel"},
          manifest_with(id, {mic_done}, false),
          std::vector<std::string>{"mic.wav"},
          {{"mic.wav.age", repaired(other)}}}},
        // A kill at the start of a recording that is in the vault already left these behind.
        {"a recording in the vault with only an empty track and meta.json left",
         [&] {
             // The empty track must not be appended to the finished manifest, and the leftovers go
             // without a warning.
             put_plain(id, "system.wav", "");
             put_plain(id, "meta.json", "{}");
             put_manifest(id, manifest_with(id, {mic_done}, false));
             put_encrypted(id, "mic.wav.age", repaired(mic));
         },
         nullptr,
         {{}, {}, manifest_with(id, {mic_done}, false), std::nullopt, {{"mic.wav.age", repaired(mic)}}}},
        {"a recording in the vault beside a track that cannot be repaired",
         [&] {
             // The folder is given up before the manifest is touched: system is not added, and the
             // entry for mic stays as it was.
             put_plain(id, "system.wav", wav_bytes(1000, 0));
             put_manifest(id, manifest_with(id, {mic_done}, false));
         },
         nullptr,
         {{},
          {"spoor system.wav bevat geen audio; overgeslagen",
           "crash-herstel van {data}/recordings/" + std::string(id) + " overgeslagen: " + unrecoverable_text},
          manifest_with(id, {mic_done}, false),
          std::vector<std::string>{"system.wav"},
          {}}},
        {"a track missing from the manifest is appended",
         [&] {
             // The new track goes behind the existing entry, which keeps its place. Because
             // something entered the vault, the id is reported.
             put_plain(id, "system.wav", sys);
             put_manifest(id, manifest_with(id, {mic_done}, false));
             put_encrypted(id, "mic.wav.age", repaired(mic));
         },
         nullptr,
         {{id}, {}, manifest_with(id, {mic_done, sys_done}, false), std::nullopt,
          {{"system.wav.age", repaired(sys)}}}},
        {"an append that fails keeps the tracks appended before it",
         [&] {
             // system.wav is appended before x.wav and is already recorded when the second open of
             // x.wav fails. It therefore stays in the vault and its WAV is gone, while x.wav waits
             // for a next start. The manifest is not bezig, so the sweep does not try again and
             // there is one warning.
             opens_of_x = 0;
             put_plain(id, "system.wav", sys);
             put_plain(id, "x.wav", other);
             put_manifest(id, manifest_with(id, {mic_done}, false));
         },
         // The repair opens x.wav first; the encryption's open is the second.
         [&](Step s, const fs::path& p) { return s == Step::open && p.filename() == "x.wav" && ++opens_of_x == 2 ? EIO : 0; },
         {{},
          {"crash-herstel van {data}/recordings/" + std::string(id) +
           " overgeslagen: hersteld spoor versleutelen: x.wav: bron lezen: {data}/recordings/" + id +
           "/x.wav: Input/output error (os error 5)"},
          manifest_with(id, {mic_done, sys_done}, false),
          std::vector<std::string>{"x.wav"},
          {{"system.wav.age", repaired(sys)}}}},
    });
}

TEST_F(RecoveryTable, AFolderWithoutAudioGoesWithOneLineAndAnEmptyTrackBesideAudioWithAnother) {
    put_plain(id, "system.wav", "");
    put_plain(id, "mic.wav", wav_bytes(0));
    put_plain(id, "meta.json", opname_meta("intake", id));
    {
        // Captured in its own block, so that the capture below starts without these lines.
        test::LogCapture log(sync_log);
        ASSERT_TRUE(recover_recordings(data).ok());
        EXPECT_EQ(log.infos(), std::vector<std::string>{"opnamemap " + std::string(id) + " zonder audio verwijderd"});
        EXPECT_TRUE(log.warnings().empty());
        EXPECT_FALSE(fs::exists(plain(id)));
    }
    start_afresh();
    put_plain(id, "system.wav", "");
    put_plain(id, "mic.wav", mic);
    test::LogCapture log(sync_log);
    ASSERT_TRUE(recover_recordings(data).ok());
    // The count covers only the empty system.wav; the encrypted mic is not among the removed
    // tracks.
    EXPECT_EQ(log.infos(), std::vector<std::string>{"1 spoor/sporen zonder audio verwijderd uit opname " + std::string(id)});
    EXPECT_TRUE(log.warnings().empty());
    EXPECT_FALSE(fs::exists(plain(id)));
}

TEST_F(RecoveryTable, TheAppendedTrackIsLogged) {
    put_plain(id, "system.wav", sys);
    // The manifest lists mic although no mic.wav.age is written here; the append of system goes
    // through all the same.
    put_manifest(id, manifest_with(id, {{"mic", "mic.wav.age"}}, false));
    test::LogCapture log(sync_log);
    ASSERT_TRUE(recover_recordings(data).ok());
    EXPECT_EQ(log.infos(),
              std::vector<std::string>{"1 hersteld spoor/sporen toegevoegd aan bestaande opname"});
}

TEST_F(RecoveryTable, TheSweepFinishesTheMovesNoRecordingFolderLedTo) {
    // Lower than id, so a sorted result would put it first. The expected {id, earlier} shows that
    // the order comes from the two passes.
    const std::string earlier = "1712345500000";
    // The sweep cleans a plain folder that is gone as well, and says so.
    const std::string no_folder =
        "opnamemap niet opgeruimd — er staan nog niet-versleutelde sporen in (No such file or directory (os error "
        "2)); ze blijven bewaard voor crash-herstel";
    // An unfinished move whose track was encrypted before the crash could record it.
    auto unfinished = [&](const std::string& folder, const std::string& local_id) {
        // The manifest still calls the track planned although its encrypted file is complete. With
        // no WAV anywhere, recovery can finish the move only by accepting that file.
        put_manifest(folder, manifest_with(local_id, {{"mic", "mic.wav.age", false, true}}, true));
        put_encrypted(folder, "mic.wav.age", repaired(mic));
    };
    run_cases({
        {"no recordings folder", [&] { unfinished(earlier, earlier); }, nullptr, {{earlier}, {no_folder}}},
        {"recording folders first, then the sweep, each once",
         [&] {
             unfinished(earlier, earlier);
             put_plain(id, "mic.wav", mic);
         },
         nullptr,
         {{id, earlier}, {no_folder}}},
        {"a move that cannot be finished",
         [&] { put_manifest(earlier, manifest_with(earlier, {{"mic", "mic.wav.age", false, true}}, true)); },
         nullptr,
         {{},
          {"gepland spoor mic is nergens meer te vinden; het gaat uit het manifest",
           "onaffe opname in {data}/vault/" + earlier + " niet afgemaakt: geen enkel spoor van deze opname is nog te vinden"}}},
        {"a move in a folder whose manifest names another recording is left alone",
         [&] {
             // id is recovered from its own folder. The manifest in "elders" also names id, and
             // acting on it would report the recording twice or mix the two.
             put_plain(id, "mic.wav", mic);
             unfinished("elders", id);
         },
         nullptr,
         {{id}}},
    });
    // The folders of the last case are still on disk, because run_cases empties them only before a
    // case.
    const auto elders = read_folder_manifest(vault("elders"));
    ASSERT_TRUE(elders.ok()) << elders.error().full();
    EXPECT_TRUE(elders->manifest.bezig);
}

// A vault folder whose manifest is a copy of another recording's is neither completed nor
// rebuilt: either would mix two recordings. Both folders stay as they are.
TEST_F(RecoveryTable, AVaultFolderWithAnotherRecordingsManifestIsLeftAsItIs) {
    const std::string other = "1712345699999";
    run_cases({{"plain audio beside a copied manifest",
                [&] {
                    put_plain(id, "mic.wav", mic);
                    // bezig is set and the track is planned, which would normally invite both the
                    // completion and the sweep. The single expected warning shows that the sweep
                    // passes this folder by as well.
                    put_manifest(id, manifest_with(other, {{"mic", "mic.wav.age", false, true}}, true));
                },
                nullptr,
                {{},
                 {"crash-herstel van {data}/recordings/" + std::string(id) + " overgeslagen: manifest lezen: {data}/vault/" +
                  id + ": het manifest in deze map hoort bij opname " + other + "; deze opname wordt niet verstuurd"},
                 std::nullopt,
                 std::vector<std::string>{"mic.wav"}}}});
    // The header repair comes before the manifest is looked at, so the WAV has been repaired even
    // though it was not moved.
    EXPECT_EQ(read_file(plain(id) / "mic.wav"), repaired(mic));
    EXPECT_EQ(names_in(vault(id)), std::vector<std::string>{"manifest.json"});
    // A foreign manifest can still be read; vreemd then carries the reason, the same text that
    // ends the warning above.
    EXPECT_EQ(read_folder_manifest(vault(id))->vreemd,
              "het manifest in deze map hoort bij opname " + other + "; deze opname wordt niet verstuurd");
}

// Set for the child process of the kill test: the data folder it moves a recording in.
constexpr const char* kill_child_variable = "TOLMARE_VAULT_KILL_CHILD_DATA";

// A stop encrypting its track is killed once the temporary file is written whole, just before
// it goes to disk and takes the track's name. The temporary stays beside the manifest; the next
// start finishes the move and removes it.
TEST_F(Recovery, AKillDuringAStopsEncryptionLeavesATemporaryThatTheNextStartRemoves) {
    // The state a stop leaves before it encrypts: a repaired WAV, and a manifest that announces
    // the track and has bezig set.
    put_plain(id, "mic.wav", repaired(mic));
    put_plain(id, "meta.json", opname_meta("intake", id));
    put_manifest(id, manifest_with(id, {{"mic", "mic.wav.age", false, true}}, true));

    // Starts this same test program again, limited to the one test that performs the encryption.
    // The environment variable hands it the data folder and lets that test know it is the child.
    test::Process child("/proc/self/exe", {"--gtest_filter=VaultKillChild.EncryptsUntilKilled"},
                        {{kill_child_variable, data.string()}});
    std::optional<std::string> line;
    // Skips the test framework's own output up to the first line from the child itself. If the
    // child ends early, read_line returns nothing and the loop stops as well.
    while ((line = child.read_line()) && !line->starts_with("versleutelt") && !line->starts_with("mislukt")) {
    }
    ASSERT_TRUE(line && line->starts_with("versleutelt")) << line.value_or("(geen regel)");
    // SIGKILL cannot be caught, so no destructor or cleanup in the child gets to remove the
    // temporary.
    child.kill(SIGKILL);
    // Waiting makes sure the child is gone before its folder is inspected. The signal is reported
    // as 128 + 9 = 137.
    EXPECT_EQ(child.wait(), 128 + SIGKILL);
    // The name holds the process number and a counter: child 4242 leaves mic.wav.age.4242-0.tmp,
    // its first temporary.
    const std::string left = "mic.wav.age." + std::to_string(child.pid()) + "-0.tmp";
    ASSERT_EQ(names_in(vault(id)), (std::vector<std::string>{"manifest.json", left}));
    // An age file adds a header and authentication tags to its content, so a size above the WAV's
    // shows that the whole track had been written.
    EXPECT_GT(fs::file_size(vault(id) / left), mic.size());
    ASSERT_TRUE(fs::exists(plain(id) / "mic.wav"));

    test::LogCapture log(sync_log);
    const auto ids = recover_recordings(data);
    ASSERT_TRUE(ids.ok()) << ids.error().full();
    EXPECT_EQ(ids.value(), std::vector<std::string>{id});
    EXPECT_EQ(names_in(vault(id)), (std::vector<std::string>{"manifest.json", "mic.wav.age"}));
    EXPECT_EQ(age_decrypt(vault(id) / "mic.wav.age"), repaired(mic));
    EXPECT_FALSE(fs::exists(plain(id)));
    EXPECT_FALSE(read_manifest(vault(id))->bezig);
    EXPECT_TRUE(log.warnings().empty()) << testing::PrintToString(log.warnings());
    // The first line logged, so the leftover is removed before the move is taken up again.
    EXPECT_EQ(log.infos().front(), "half versleuteld spoor opgeruimd: " + (vault(id) / left).string());
}

// Temporaries that no kill test can time: of every track in every vault folder, finished
// recordings included; other files stay.
TEST_F(Recovery, EveryInterruptedTrackEncryptionInTheVaultGoesAtTheStart) {
    const std::string done = "1712345600002";
    // A finished recording without a plain folder: neither the folder pass nor an unfinished move
    // leads here, and the leftovers must go nonetheless.
    put_manifest(done, manifest_with(done, {{"mic", "mic.wav.age", false, false}}, false));
    put_encrypted(done, "mic.wav.age", repaired(mic));
    // Different process numbers and counters, and a system track the manifest does not know: the
    // name alone decides.
    const std::vector<std::string> leftovers = {"mic.wav.age.12-0.tmp", "system.wav.age.99999-7.tmp"};
    // Each of these misses part of <track>.wav.age.<pid>-<n>.tmp. mic.wav.age.12.tmp lacks the
    // counter, mic.wav.age.tmp has no numbers, and notes.age.12-0.tmp has no .wav.
    const std::vector<std::string> others = {"manifest.json", "manifest.json.tmp", "mic.wav.age", "mic.wav.age.tmp",
                                             "notes.age.12-0.tmp", "mic.wav.age.12.tmp"};
    for (const auto& name : leftovers) write_file(vault(done) / name, "half");
    // The manifest and the encrypted track are already there for real and must not be overwritten
    // with filler.
    for (const auto& name : others)
        if (!fs::exists(vault(done) / name)) write_file(vault(done) / name, "blijft");
    const std::string manifest = read_file(vault(done) / "manifest.json");

    const auto ids = recover_recordings(data);
    ASSERT_TRUE(ids.ok()) << ids.error().full();
    // Clearing leftovers is not a recovery, so no id is reported.
    EXPECT_TRUE(ids.value().empty());
    std::vector<std::string> kept = others;
    // names_in gives sorted names, and the list above is not in that order.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(vault(done)), kept);
    EXPECT_EQ(read_file(vault(done) / "manifest.json"), manifest);
}

// Runs only as the child of the kill test above: the stop's move into the vault, held at the
// moment its track's temporary file is written whole until it is killed.
TEST(VaultKillChild, EncryptsUntilKilled) {
    const char* dir = std::getenv(kill_child_variable);
    // In an ordinary run of all tests the variable is unset, and without this skip the test would
    // have no folder to work in.
    if (!dir) GTEST_SKIP() << "only as a child process";
    const fs::path data_folder = dir;
    auto manifest = read_manifest(data_folder / "vault" / id);
    // Reported on standard output rather than as a test failure, because the parent reads lines
    // and stops waiting at "mislukt".
    if (!manifest) {
        std::cout << "mislukt: " << manifest.error().full() << std::endl;
        return;
    }
    files::Hooks hooks;
    hooks.fault = [](Step step, const fs::path& path) {
        // encryption_target recognises only the temporary of a track, so a sync of the manifest
        // passes. At this step the data has been written but the rename is still to come.
        if (step == Step::sync && encryption_target(path.filename().string())) {
            // std::endl flushes; without that the line could stay in the buffer and the parent
            // would wait for a child that never goes on.
            std::cout << "versleutelt " << path.string() << std::endl;
            // pause() returns after a handled signal, so it is repeated until the kill.
            for (;;) ::pause();
        }
        return 0;
    };
    auto moved = encrypt_tracks_into_vault(data_folder / "vault" / id, data_folder / "recordings" / id,
                                           std::move(manifest).value(), hooks);
    // Reached only if the move was not held. "mislukt" makes the parent's check fail with the
    // reason in its message.
    std::cout << "mislukt: " << (moved ? std::string("niet vastgehouden") : moved.error().full()) << std::endl;
}

TEST_F(Recovery, ARecordingsPathThatIsAFileFailsAndSkipsTheSweep) {
    // A path that exists but is no folder is an error. A recordings folder that is simply absent
    // is not, as the sweep test above shows.
    write_file(data / "recordings", "geen map");
    // A move the sweep could finish at once, since the encrypted track is complete. That makes it
    // visible whether the sweep ran.
    put_manifest(id, manifest_with(id, {{"mic", "mic.wav.age", false, true}}, true));
    put_encrypted(id, "mic.wav.age", repaired(mic));
    const auto ids = recover_recordings(data);
    ASSERT_FALSE(ids.ok());
    EXPECT_EQ(ids.error().full(), "recordings-map lezen: Not a directory (os error 20)");
    // Still unfinished, so the error ended the recovery before the sweep; the move is left for a
    // later start.
    EXPECT_TRUE(read_manifest(vault(id))->bezig);
}

}  // namespace
}  // namespace tolmare::vault
