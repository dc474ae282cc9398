/*
 * Moves the work of ending off the calling thread: "tolmare-afsluiten" finishes and then requests
 * the exit, "tolmare-afmelden" finishes and then calls `done`. Whether a recording is busy, and on
 * some roads whether a window exists, decides if a thread is needed. Both kinds of session end
 * share session_end_running, so they start one thread between them. The guard set up here turns
 * `done` into a message to the main loop. A lost display finishes the recording on the calling
 * thread instead.
 */
#include "lib/exit/exit_guard.h"

#include <filesystem>
#include <system_error>
#include <thread>
#include <tolmare/version.h>

#include "common/files.h"
#include "common/log.h"
#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/exit/page_save.h"
#include "lib/recording/indicators.h"
#include "platform/main_loop.h"
#include "platform/session_end.h"
#include "platform/shell/shell.h"
#include "platform/thread_name.h"

namespace tolmare::lib {

namespace {

namespace fs = std::filesystem;

constexpr const char* delay_lock_why = "Tolmare rondt eerst een lopende opname af.";

// A finisher thread; when it cannot be started nothing further happens.
void spawn_named(const char* name, std::function<void()> body, std::function<void()> not_started = {}) {
    // std::thread throws std::system_error when no thread can be made; `not_started` then lets the
    // caller undo what it had set. The thread is detached, so whatever `body` refers to must
    // outlive it.
    try {
        std::thread([name, body = std::move(body)] {
            platform::set_thread_name(name);
            body();
        }).detach();
    } catch (const std::system_error&) {
        if (not_started) not_started();
    }
}

// The marker says the hint was given; a failure to write it only means it comes again.
void write_tray_hint_marker(const fs::path& marker) {
    auto fd = files::create_file(marker, files::Existing::truncate);
    if (!fd) return;
    (void)files::write_all(*fd, marker, "1");
    fd->close();
}

}  // namespace

bool recording_or_finalizing(const App& app) {
    const AppState* state = app.state();
    return state && (state->recording.load() || state->finalizing.load());
}

void on_window_event(App& app) {
    platform::Shell* shell = app.shell();
    if (!shell) return;
    // While busy the window is minimized and the function returns here, so the tray hint is
    // neither shown nor marked as given.
    if (recording_or_finalizing(app)) {
        shell->minimize_main_window();
        return;
    }
    shell->hide_main_window();
    const AppState* state = app.state();
    if (!state) return;
    const fs::path marker = state->data_dir / tray_hint_marker;
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as the marker. A status
    // that cannot be read counts as absent, and the hint is shown.
    if (fs::exists(fs::symlink_status(marker, ec))) return;
    write_tray_hint_marker(marker);
    // The notification service answers over the bus; the main thread does not wait for it.
    app.runtime().spawn([&app] { (void)show_notification(app, first_close_text); });
}

void on_exit_requested(App& app, ExitFinishing how) {
    // A window's page may hold typed work that it has not saved yet.
    if (recording_or_finalizing(app) || app.shell())
        spawn_shutdown_thread(app, std::move(how));
    else
        app.request_exit(0);
}

void spawn_shutdown_thread(App& app, ExitFinishing how) {
    spawn_named("tolmare-afsluiten", [&app, how = std::move(how)] {
        // The page saves first, and the exit request comes last because it may end the process
        // while this detached thread still has work.
        give_page_its_save(app);
        finalize_recording_at_exit(app, how);
        app.request_exit(0);
    });
}

bool on_query_end_session(App& app, std::function<void()> done, ExitFinishing how) {
    if (!recording_or_finalizing(app)) return false;
    // exchange tests and sets in one step, so one caller starts the thread. A later call while it
    // runs also answers true, but its own `done` is dropped.
    if (session_end_running.exchange(true)) return true;
    spawn_named(
        "tolmare-afmelden",
        [&app, done = std::move(done), how = std::move(how)] {
            finalize_recording_at_exit(app, how);
            // Cleared before `done`, so a new session end that follows from `done` can start its
            // own thread.
            session_end_running.store(false);
            if (done) done();
        },
        [] { session_end_running.store(false); });
    return true;
}

bool on_session_ending(App& app, std::function<void()> done, ExitFinishing how) {
    // A window alone is enough here, unlike in on_query_end_session, since its page may hold
    // unsaved text even when no recording runs.
    if (!recording_or_finalizing(app) && !app.shell()) return false;
    if (session_end_running.exchange(true)) return true;
    spawn_named(
        "tolmare-afmelden",
        [&app, done = std::move(done), how = std::move(how)] {
            give_page_its_save(app);
            finalize_recording_at_exit(app, how);
            session_end_running.store(false);
            if (done) done();
        },
        [] { session_end_running.store(false); });
    return true;
}

void install_session_end_guard(App& app) {
    platform::SessionEndOptions o;
    o.app_id = app_identifier;
    o.who = product_name;
    o.delay_why = delay_lock_why;
    o.refusal_why = shutdown_block_text;
    o.query_end = [&app] {
        return on_query_end_session(app, [&app] {
            // `done` runs on the finisher thread, so the guard is looked up and told on the main
            // loop, and only if it is still attached.
            platform::post_to_main([&app] {
                if (platform::SessionEndGuard* guard = app.session_guard()) guard->finished();
            });
        });
    };
    o.end_coming = [&app] {
        return on_session_ending(app, [&app] {
            platform::post_to_main([&app] {
                if (platform::SessionEndGuard* guard = app.session_guard()) guard->finished();
            });
        });
    };
    o.stop_requested = [&app] { on_exit_requested(app); };
    o.delay_unavailable = [](const Error& e) {
        log::warn(log::Target::lib, "afsluitwacht niet geïnstalleerd: {}", e.full());
    };
    app.attach_session_guard(platform::SessionEndGuard::install(std::move(o)));
}

void on_display_lost(App& app) { finalize_recording_at_exit(app); }

}  // namespace tolmare::lib
