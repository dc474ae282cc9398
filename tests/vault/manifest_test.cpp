/*
 * Pins down the manifest of a recording, first as text and then as a file. Two sample manifests,
 * one with its fields filled and one mostly at defaults, go through writer and parser, and edited
 * copies of the plain one show what the parser refuses and at which position. The file tests then
 * add what only a folder can show: the fallback to a temporary copy, a manifest that belongs to
 * another folder, and a write that fails without harming the old file. The small metadata file of
 * a recording in progress comes last. Texts and messages are mostly compared exactly, so a change
 * in layout or wording shows up here.
 */
#include "vault/manifest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace tolmare::vault {
namespace {

using test::read_file;
using test::write_file;

// Gives the fields values other than their defaults, so that one lost on the way through writer
// and parser makes the comparison fail. The texts hold quotes, a line break and a non-ASCII letter
// to exercise escaping, and the negative resample_cid shows that the number is signed.
Manifest full_manifest() {
    Manifest m;
    m.local_id = "1712345678901";
    m.meta.ctype = "intake";
    m.meta.goal = "Kennismaken";
    m.meta.participants = "An, \"Bo\" & Cé";
    m.meta.consent = true;
    m.meta.title = "Eerste\ngesprek";
    // Set to false, which is not the same as unset: an unset value leaves the key out of the text.
    m.meta.capture_system = false;
    m.duration_sec = 12.345;
    m.started_at = "1712345678950";
    // The two flags are opposite within each track and between the tracks, so swapping uploaded
    // and gepland would show.
    m.tracks = {{"mic", "mic.wav.age", true, false}, {"system", "system.wav.age", false, true}};
    m.conversation_id = 42;
    m.geblokkeerd = "Te groot";
    m.bezig = true;
    m.overgeslagen_sporen = {"system"};
    m.afgerond = true;
    m.zolk_fingerprint = std::string(64, 'a');
    m.wacht_op_bevestiging = true;
    m.resample_cid = -7;
    return m;
}

// Leaves meta and the optional fields at their defaults. The id is the same as in full_manifest,
// so both fit the same folder, while their contents differ enough to tell which one was read.
Manifest plain_manifest() {
    Manifest m;
    m.local_id = "1712345678901";
    m.duration_sec = 5;
    m.started_at = "1712345678950";
    m.tracks = {{"mic", "mic.wav.age", false, true}};
    return m;
}

TEST(Manifest, WritesEveryFieldInOrderIndentedWithNulls) {
    // Optional fields without a value are written as null, with one exception: capture_system is
    // left out altogether. The whole number 5 still gets a decimal, and no line break follows the
    // last brace.
    EXPECT_EQ(manifest_text(plain_manifest()).value(),
              "{\n"
              "  \"local_id\": \"1712345678901\",\n"
              "  \"meta\": {\n"
              "    \"ctype\": \"vrij\",\n"
              "    \"goal\": null,\n"
              "    \"participants\": null,\n"
              "    \"consent\": false,\n"
              "    \"title\": null\n"
              "  },\n"
              "  \"duration_sec\": 5.0,\n"
              "  \"started_at\": \"1712345678950\",\n"
              "  \"tracks\": [\n"
              "    {\n"
              "      \"name\": \"mic\",\n"
              "      \"file\": \"mic.wav.age\",\n"
              "      \"uploaded\": false,\n"
              "      \"gepland\": true\n"
              "    }\n"
              "  ],\n"
              "  \"conversation_id\": null,\n"
              "  \"geblokkeerd\": null,\n"
              "  \"bezig\": false,\n"
              "  \"overgeslagen_sporen\": [],\n"
              "  \"afgerond\": false,\n"
              "  \"zolk_fingerprint\": null,\n"
              "  \"wacht_op_bevestiging\": false,\n"
              "  \"resample_cid\": null\n"
              "}");

    const std::string full = manifest_text(full_manifest()).value();
    // Once it has a value, capture_system follows title as the last key of meta, and the line
    // break in the title is written as an escape.
    EXPECT_NE(full.find("    \"title\": \"Eerste\\ngesprek\",\n    \"capture_system\": false\n  },"), std::string::npos);
    EXPECT_NE(full.find("  \"overgeslagen_sporen\": [\n    \"system\"\n  ],"), std::string::npos);
    EXPECT_NE(full.find("  \"resample_cid\": -7\n}"), std::string::npos);
}

TEST(Manifest, ReadsBackWhatItWrites) {
    for (const Manifest& m : {full_manifest(), plain_manifest()}) {
        const auto back = parse_manifest(manifest_text(m).value());
        ASSERT_TRUE(back.ok()) << back.error().full();
        EXPECT_EQ(back.value(), m);
    }
    // An empty text must come back as an empty text and not as null, and a manifest without tracks
    // is valid.
    Manifest empty_texts = plain_manifest();
    empty_texts.meta.goal = "";
    empty_texts.tracks.clear();
    EXPECT_EQ(parse_manifest(manifest_text(empty_texts).value()).value(), empty_texts);
}

TEST(Manifest, ReadsDefaultsAndSkipsUnknownKeys) {
    // Holds just the keys the reader cannot do without. An empty meta gives the default metadata,
    // a track without flags counts as neither uploaded nor gepland, and a whole number will do for
    // the duration. Unknown keys are skipped together with their nested values, at the top level
    // and inside meta.
    const auto m = parse_manifest(R"({"local_id": "17", "meta": {"nieuw": [1, {"x": 2}]}, "duration_sec": 12,
        "started_at": "17", "tracks": [{"name": "mic", "file": "mic.wav.age"}], "toekomst": {"a": null}})");
    ASSERT_TRUE(m.ok()) << m.error().full();
    Manifest expected;
    expected.local_id = "17";
    expected.duration_sec = 12.0;
    expected.started_at = "17";
    expected.tracks = {{"mic", "mic.wav.age", false, false}};
    EXPECT_EQ(m.value(), expected);
    // The integer comes back as 12.0; the unknown keys are gone.
    const std::string text = manifest_text(m.value()).value();
    EXPECT_NE(text.find("\"duration_sec\": 12.0,"), std::string::npos);
    // Unknown keys are not carried along, so reading a manifest and writing it again loses them.
    EXPECT_EQ(text.find("toekomst"), std::string::npos);
    EXPECT_EQ(text.find("nieuw"), std::string::npos);
}

TEST(Manifest, RefusesMalformedAndUnsafeManifests) {
    // A valid manifest with one member's text replaced.
    auto with = [](const std::string& member, const std::string& replacement) {
        std::string text = manifest_text(plain_manifest()).value();
        // Finds the first match only. The quotes in the search text matter: "mic" in quotes hits
        // the track's name and not its file, where the closing quote comes later. A member that no
        // longer occurs fails the check below, and the replace then throws out_of_range, so a
        // change in the layout cannot quietly turn a case into a test of the valid text.
        const std::size_t at = text.find(member);
        EXPECT_NE(at, std::string::npos) << member;
        return text.replace(at, member.size(), replacement);
    };
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"[]", "ongeldig type: een lijst, verwacht struct Manifest op regel 1 kolom 1"},
        {"\"x\"", "ongeldig type: een tekst, verwacht struct Manifest op regel 1 kolom 1"},
        {with("  \"local_id\": \"1712345678901\",\n", ""), "ontbrekend veld `local_id` op regel 27 kolom 2"},
        {with("  \"duration_sec\": 5.0,\n", ""), "ontbrekend veld `duration_sec` op regel 27 kolom 2"},
        {with("5.0", "null"), "ongeldig type: null, verwacht een getal (f64) op regel 10 kolom 19"},
        {with("5.0", "\"5\""), "ongeldig type: een tekst, verwacht een getal (f64) op regel 10 kolom 19"},
        {with("\"resample_cid\": null", "\"resample_cid\": null, \"tracks\": []"), "dubbel veld `tracks` op regel 27 kolom 33"},
        {with("\"conversation_id\": null", "\"conversation_id\": 42.0"),
         "ongeldig type: een getal, verwacht een geheel getal (i64) of null op regel 20 kolom 22"},
        {with("\"bezig\": false", "\"bezig\": null"), "ongeldig type: null, verwacht true of false op regel 22 kolom 12"},
        {with("\"overgeslagen_sporen\": []", "\"overgeslagen_sporen\": [1]"),
         "ongeldig type: een getal, verwacht een tekst op regel 23 kolom 27"},
        {with("\"meta\": {", "\"meta\": 1, \"x\": {"), "ongeldig type: een getal, verwacht struct RecordingMeta op regel 3 kolom 11"},
        {with("\"ctype\": \"vrij\"", "\"ctype\": null"), "ongeldig type: null, verwacht een tekst op regel 4 kolom 14"},
        {with("\"consent\": false", "\"consent\": null"), "ongeldig type: null, verwacht true of false op regel 7 kolom 16"},
        {with("    {\n      \"name\"", "    3, {\n      \"name\""), "ongeldig type: een getal, verwacht struct TrackEntry op regel 13 kolom 5"},
        {with("\"tracks\": [", "\"tracks\": {}, \"t\": ["), "ongeldig type: een object, verwacht een lijst van struct TrackEntry op regel 12 kolom 13"},
        {with("      \"name\": \"mic\",\n", ""), "ontbrekend veld `name` op regel 17 kolom 6"},
        {manifest_text(plain_manifest()).value() + "\n}", "tekens na het einde van de waarde op regel 29 kolom 1"},
        {manifest_text(plain_manifest()).value().substr(0, 100), "onverwacht einde van de tekst op regel 6 kolom 17"},
        // Values that later become paths.
        {with("\"1712345678901\"", "\"../1712\""), "`local_id` is geen geldige opname-id op regel 2 kolom 15"},
        {with("\"1712345678901\"", "\" 1712\""), "`local_id` is geen geldige opname-id op regel 2 kolom 15"},
        {with("\"1712345678901\"", "\"\""), "`local_id` is geen geldige opname-id op regel 2 kolom 15"},
        {with("\"mic\"", "\"../mic\""), "spoornaam is geen gewone bestandsnaam op regel 14 kolom 15"},
        {with("\"mic\"", "\"\""), "spoornaam is geen gewone bestandsnaam op regel 14 kolom 15"},
        {with("\"mic\"", "\"..\""), "spoornaam is geen gewone bestandsnaam op regel 14 kolom 15"},
        {with("\"mic.wav.age\"", "\"mic.wav\""), "spoorbestand is geen gewone bestandsnaam op .age op regel 15 kolom 15"},
        {with("\"mic.wav.age\"", "\"../mic.wav.age\""), "spoorbestand is geen gewone bestandsnaam op .age op regel 15 kolom 15"},
        {with("\"mic.wav.age\"", "\"a/mic.wav.age\""), "spoorbestand is geen gewone bestandsnaam op .age op regel 15 kolom 15"},
        {with("\"mic.wav.age\"", "\".age\""), "spoorbestand is geen gewone bestandsnaam op .age op regel 15 kolom 15"},
        {with("\"mic.wav.age\"", "\"..age\""), "spoorbestand is geen gewone bestandsnaam op .age op regel 15 kolom 15"},
        {with("\"mic.wav.age\"", "\"mic\\u0000.age\""), "spoorbestand is geen gewone bestandsnaam op .age op regel 15 kolom 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_manifest(c.text);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().full(), c.message);
    }
}

TEST(Manifest, RefusesToWriteADurationTheReaderWouldRefuse) {
    // JSON has no notation for these two values. The writer refuses them itself, so no text comes
    // about that the reader could not take back.
    for (const double d : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        Manifest m = plain_manifest();
        m.duration_sec = d;
        const auto text = manifest_text(m);
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error().full(), "`duration_sec` is geen eindig getal");
    }
}

TEST(Manifest, ReadFallsBackToACompleteTemporaryCopy) {
    const std::string good = manifest_text(full_manifest()).value();
    const std::string other = manifest_text(plain_manifest()).value();
    // Half the text lacks its closing braces, so it cannot pass for a complete manifest.
    const std::string truncated = good.substr(0, good.size() / 2);
    enum class From { manifest, tmp, error };
    struct Case {
        std::string name;
        // No value means that the file is not written at all, which differs from a file with
        // broken content.
        std::optional<std::string> manifest, tmp;
        From from;
        std::string error;  // "{}" stands for the folder
    };
    // The temporary copy counts only when manifest.json cannot be read or parsed, and only if it
    // is complete itself. When both fail, the error is the one of manifest.json: a missing
    // manifest beside a truncated copy is reported as missing, not as a parse error.
    const std::vector<Case> cases = {
        {"intact", good, other, From::manifest, ""},
        {"afgekapt, tmp volledig", truncated, other, From::tmp, ""},
        {"ontbreekt, tmp volledig", std::nullopt, other, From::tmp, ""},
        {"afgekapt, tmp afgekapt", truncated, truncated, From::error,
         "manifest parsen: onverwacht einde van de tekst op regel 19 kolom 6"},
        {"afgekapt, geen tmp", truncated, std::nullopt, From::error,
         "manifest parsen: onverwacht einde van de tekst op regel 19 kolom 6"},
        {"ontbreekt, tmp afgekapt", std::nullopt, truncated, From::error,
         "manifest lezen: {}: No such file or directory (os error 2)"},
        {"niets", std::nullopt, std::nullopt, From::error, "manifest lezen: {}: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        // Both samples carry this id. Under any other folder name read_manifest would refuse them
        // as another recording's before the fallback could be judged.
        const fs::path folder = home.data_dir() / "vault" / "1712345678901";
        fs::create_directories(folder);
        if (c.manifest) write_file(folder / "manifest.json", *c.manifest);
        if (c.tmp) write_file(folder / "manifest.json.tmp", *c.tmp);
        // Has to exist before the read, or a warning would go by uncaught.
        test::LogCapture log("tolmare_client_lib::sync");

        const auto got = read_manifest(folder);

        switch (c.from) {
            case From::manifest:
                ASSERT_TRUE(got.ok()) << got.error().full();
                EXPECT_EQ(got.value(), full_manifest());
                EXPECT_TRUE(log.warnings().empty());
                break;
            case From::tmp: {
                ASSERT_TRUE(got.ok()) << got.error().full();
                EXPECT_EQ(got.value(), plain_manifest());
                // The warning names why manifest.json was passed over, so the text depends on
                // whether that file was broken or missing.
                const std::string first = c.manifest ? "manifest parsen: onverwacht einde van de tekst op regel 19 kolom 6"
                                                     : "manifest lezen: " + folder.string() +
                                                           ": No such file or directory (os error 2)";
                EXPECT_EQ(log.warnings(), std::vector<std::string>{"manifest onleesbaar (" + first +
                                                                   "); de volledige tmp-versie wordt gebruikt: " +
                                                                   folder.string()});
                break;
            }
            case From::error: {
                ASSERT_FALSE(got.ok());
                std::string expected = c.error;
                if (const auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, folder.string());
                EXPECT_EQ(got.error().full(), expected);
                EXPECT_TRUE(log.warnings().empty());
                break;
            }
        }
        // Reading changes neither file.
        if (c.manifest) {
            EXPECT_EQ(read_file(folder / "manifest.json"), *c.manifest);
        }
        if (c.tmp) {
            EXPECT_EQ(read_file(folder / "manifest.json.tmp"), *c.tmp);
        }
    }
}

// A folder copied with its manifest, or a manifest copied over another's: the manifest says it
// is another recording. Read as a recording it is refused; read for the folder itself it is
// that folder's blocked recording, none of the other's server state with it.
TEST(Manifest, AManifestOfAnotherFolderIsRefusedAndReadAsThisFoldersBlockedRecording) {
    const std::string copied = manifest_text(full_manifest()).value();
    const std::string reason = "het manifest in deze map hoort bij opname 1712345678901; deze opname wordt niet verstuurd";
    // What the folder's own reading should give: the folder's id, the mismatch as the reason for
    // blocking in place of the old one, and no conversation, completion, fingerprint, pending
    // confirmation or resample id. The rest stays as copied: metadata, duration, start time,
    // tracks with their flags, bezig and the skipped tracks.
    Manifest as_folder = full_manifest();
    as_folder.local_id = "1712345678902";
    as_folder.geblokkeerd = reason;
    as_folder.conversation_id.reset();
    as_folder.afgerond = false;
    as_folder.zolk_fingerprint.reset();
    as_folder.wacht_op_bevestiging = false;
    as_folder.resample_cid.reset();
    struct Case {
        std::string name;
        std::string folder;
        std::optional<std::string> manifest, tmp;
        std::string error;  // empty: this folder's own
    };
    // The second case makes the reader fall back to the temporary copy, to show that this way in
    // checks the id as well. The third folder name contains spaces and so is no valid id; there is
    // nothing to put in place of the copied id, and both readers have to refuse.
    const std::vector<Case> cases = {
        {"copied manifest", "1712345678902", copied, std::nullopt, reason},
        {"copied manifest, only its complete tmp", "1712345678902", "{\"local_id\"", copied, reason},
        {"folder name no recording id", "kopie van 1712345678901", copied, std::nullopt,
         "de mapnaam is geen geldige opname-id"},
        {"its own", "1712345678901", copied, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        const fs::path folder = home.data_dir() / "vault" / c.folder;
        fs::create_directories(folder);
        if (c.manifest) write_file(folder / "manifest.json", *c.manifest);
        if (c.tmp) write_file(folder / "manifest.json.tmp", *c.tmp);

        const auto refused = read_manifest(folder);
        const auto found = read_folder_manifest(folder);
        // With a matching id both readers give the same manifest, and vreemd stays without a
        // value.
        if (c.error.empty()) {
            ASSERT_TRUE(refused.ok()) << refused.error().full();
            EXPECT_EQ(refused.value(), full_manifest());
            ASSERT_TRUE(found.ok()) << found.error().full();
            EXPECT_EQ(found->manifest, full_manifest());
            EXPECT_FALSE(found->vreemd);
            continue;
        }
        ASSERT_FALSE(refused.ok());
        // The kind of error is checked apart from its text, so that callers can recognise a
        // foreign manifest without comparing messages.
        EXPECT_TRUE(refused.error().is<VreemdManifest>());
        EXPECT_EQ(refused.error().full(), "manifest lezen: " + folder.string() + ": " + c.error);
        EXPECT_EQ(refused.error().cause(), c.error);
        // Tells the two kinds of refusal apart: only a folder whose name is a valid id can be read
        // as a recording of its own.
        if (c.error != reason) {
            ASSERT_FALSE(found.ok());
            EXPECT_TRUE(found.error().is<VreemdManifest>());
            EXPECT_EQ(found.error().full(), refused.error().full());
        } else {
            ASSERT_TRUE(found.ok()) << found.error().full();
            EXPECT_EQ(found->manifest, as_folder);
            // The reason is given twice, here and as geblokkeerd in the manifest.
            EXPECT_EQ(found->vreemd, reason);
        }
        // Reading changes nothing.
        EXPECT_EQ(read_file(folder / "manifest.json"), *c.manifest);
    }
}

TEST(Manifest, WriteReplacesTheFileAndReportsItsPath) {
    test::TempHome home;
    const fs::path folder = home.data_dir() / "vault" / "1712345678901";
    fs::create_directories(folder);
    // A leftover from a write that was broken off: the next write must not trip over it, and
    // nothing of it may remain.
    write_file(folder / "manifest.json.tmp", "half");
    ASSERT_TRUE(write_manifest(full_manifest(), folder).ok());
    EXPECT_EQ(read_file(folder / "manifest.json"), manifest_text(full_manifest()).value());
    EXPECT_FALSE(fs::exists(folder / "manifest.json.tmp"));
    EXPECT_EQ(read_manifest(folder).value(), full_manifest());

    // write_manifest does not make the folder; its caller has to. The error names manifest.json,
    // the file that was asked for, and not the temporary one.
    const fs::path missing = home.data_dir() / "vault" / "weg";
    const auto failed = write_manifest(full_manifest(), missing);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().full(),
              "manifest schrijven: " + (missing / "manifest.json").string() + ": No such file or directory (os error 2)");

    Manifest endless = full_manifest();
    endless.duration_sec = std::numeric_limits<double>::infinity();
    // The duration is refused before the existing file is touched, so the manifest from the first
    // write can still be read afterwards.
    const auto refused = write_manifest(endless, folder);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(),
              "manifest schrijven: " + (folder / "manifest.json").string() + ": `duration_sec` is geen eindig getal");
    EXPECT_EQ(read_manifest(folder).value(), full_manifest());
}

TEST(OpnameMeta, IsWrittenCompactAndReadsBack) {
    test::TempHome home;
    const fs::path folder = home.data_dir() / "recordings" / "1712345678901";
    fs::create_directories(folder);
    audio::RecordingMeta meta;
    meta.consent = true;
    // Unlike the manifest this file is written on one line, but with the same rule for meta: empty
    // fields are null and capture_system is absent until it is set.
    ASSERT_TRUE(write_opname_meta(folder, meta, "1712345678950").ok());
    EXPECT_EQ(read_file(folder / "meta.json"),
              R"({"meta":{"ctype":"vrij","goal":null,"participants":null,"consent":true,"title":null},"started_at":"1712345678950"})");
    EXPECT_EQ(parse_opname_meta(read_file(folder / "meta.json")).value(), (OpnameMeta{meta, "1712345678950"}));

    meta.capture_system = true;
    meta.title = "Overleg";
    // The same folder again, so this also shows that a second write replaces the first file
    // entirely.
    ASSERT_TRUE(write_opname_meta(folder, meta, "1").ok());
    EXPECT_EQ(read_file(folder / "meta.json"),
              R"({"meta":{"ctype":"vrij","goal":null,"participants":null,"consent":true,"title":"Overleg","capture_system":true},"started_at":"1"})");
    EXPECT_EQ(parse_opname_meta(read_file(folder / "meta.json")).value(), (OpnameMeta{meta, "1"}));

    const auto wrong = parse_opname_meta("[]");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().full(), "ongeldig type: een lijst, verwacht struct OpnameMeta op regel 1 kolom 1");
    // An empty meta is accepted, so the missing start time is what fails. The text has 11
    // characters, which puts the position just past the last brace at column 12.
    const auto missing = parse_opname_meta(R"({"meta":{}})");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().full(), "ontbrekend veld `started_at` op regel 1 kolom 12");

    // As with the manifest, the folder has to exist already, and the error names the file that
    // could not be written.
    const fs::path gone = home.data_dir() / "recordings" / "weg";
    const auto failed = write_opname_meta(gone, meta, "1");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().full(),
              "opname-meta schrijven: " + (gone / "meta.json").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tolmare::vault
