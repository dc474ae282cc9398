// Workload: two sync passes against zolk-dev on 127.0.0.1. First, 500 pending notes (about
// 1 KB each), every one bound to its own conversation, pushed in one pass; then a pass over a
// vault of 200 blocked recordings with nothing to send.
//
// Figures to beat: under 10 ms per note on average, and the blocked pass under 100 ms. It exits
// with 1 when a target is missed.
//
//   tolmare_sync_bench [--notes N] [--blocked M]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>

#include "bench_support.h"
#include "config/client_config.h"
#include "config/credentials.h"
#include "notes/note_commands.h"
#include "notes/notes_store.h"
#include "support/temp_home.h"
#include "support/zolk_dev.h"
#include "sync/pass.h"
#include "upload/requests.h"
#include "upload/sync_context.h"
#include "upload/upload_recording.h"
#include "vault/manifest.h"

namespace {

namespace fs = std::filesystem;
using namespace tolmare;
using Clock = std::chrono::steady_clock;
using bench::die;
using bench::must;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
    int notes = 500, blocked = 200;
    // Options come in pairs, so a last option without a value is ignored. A count below 1, or one
    // that is no number, becomes 1, which keeps the division by notes valid.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--notes")
            notes = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "--blocked")
            blocked = std::max(1, std::atoi(argv[i + 1]));
        else
            die("onbekende optie " + opt);
    }

    test::TempHome home;
    // die leaves through std::exit, which skips the destructors of main's locals, so it is told
    // here which folder to remove.
    bench::failure_cleanup_dir = home.home();
    // Goes in before the device token is stored and before the first pass.
    platform::install_secret_store(std::make_shared<bench::MemoryStore>());
    test::ZolkDev zolk;
    const fs::path data = home.data_dir();
    must(config::write_client_config(data, {zolk.base_url(), 7, "bank", std::nullopt}), "config schrijven");
    test::write_file(data / config::ca_cert_file_name, zolk.ca_pem());
    must(config::store_device_token(zolk.pair_device()), "device-token opslaan");
    const std::string fingerprint = config::ca_fingerprint(zolk.ca_pem());

    // One conversation per note, made before the clock starts.
    auto ctx = must(upload::build_sync_context(data), "context");
    const std::string text(1000, 'n');
    for (int i = 0; i < notes; ++i) {
        const auto reply = must(upload::send_via_routes(ctx, {upload::Method::post, "/api/v1/recordings",
                                                            upload::JsonBody{upload::recording_start_body({})},
                                                            {}, "gesprek aanmaken"}),
                                "gesprek aanmaken");
        const std::int64_t cid = must(upload::read_recording_start_resp(reply), "gesprek");
        // Each note gets its own id and, through the index behind the text, its own content: note
        // 12 has id 1712345600012 and 1002 bytes.
        const std::string id = std::to_string(1712345600000 + i);
        must(notes::save_note(data, id, text + std::to_string(i), 1712345678000), "notitie bewaren");
        must(notes::link_note_to_conversation(data, id, cid, fingerprint), "notitie koppelen");
    }
    // Everything the notes need exists by now, so the time covers the pass alone.
    auto t0 = Clock::now();
    const auto pushed = must(sync::sync_pass(data), "pass met notities");
    const double notes_s = seconds_since(t0);
    // A pass can return a value and still carry errors, so must alone does not prove that it went
    // well.
    if (!pushed.errors.empty()) die("pass met notities: " + pushed.errors.front());
    // A note still pending would make the average too low, since the time is divided by the full
    // number of notes.
    if (!notes::list_pending_notes(data).empty()) die("niet alle notities bevestigd");

    // Made only after the first pass, so that its time holds no blocked recordings.
    for (int i = 0; i < blocked; ++i) {
        vault::Manifest m;
        m.local_id = std::to_string(1712345700000 + i);
        m.started_at = m.local_id;
        m.duration_sec = 60;
        // The manifest names a track file, but this loop does not create one: a blocked recording
        // has to be passed over on its manifest alone.
        m.tracks = {{"mic", "mic.wav.age", false, false}};
        m.geblokkeerd = "de Zolk weigert deze opname: te kort";
        const fs::path folder = data / "vault" / m.local_id;
        fs::create_directories(folder);
        must(vault::write_manifest(m, folder), "manifest schrijven");
    }
    // Drops the requests of the set-up and the first pass, so that whatever is logged after this
    // comes from the second pass.
    zolk.clear_requests();
    t0 = Clock::now();
    const auto skipped = must(sync::sync_pass(data), "pass met blokkades");
    const double blocked_s = seconds_since(t0);
    // Each blocked recording must be reported as one error, and the blocked ones must be all that
    // remains; otherwise the time belongs to a different workload.
    if (skipped.errors.size() != static_cast<std::size_t>(blocked) || skipped.geblokkeerd != skipped.remaining)
        die("pass met blokkades telt verkeerd");
    if (!zolk.requests().empty()) die("pass met blokkades verstuurde iets");

    // 500 notes in 2.5 s make 5 ms per note.
    const double per_note_ms = 1000 * notes_s / notes;
    std::printf("%d notes in one pass: %.2f s, %.2f ms per note (target < 10 ms)\n", notes, notes_s, per_note_ms);
    std::printf("%d blocked recordings, nothing to send: %.1f ms (target < 100 ms)\n", blocked, 1000 * blocked_s);
    // The first target is an average and so allows for --notes, while the second holds for the
    // whole pass, however many recordings --blocked asks for. Exactly 10 ms or 0.1 s is a miss.
    const bool ok = per_note_ms < 10 && blocked_s < 0.1;
    std::printf("%s\n", ok ? "targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
