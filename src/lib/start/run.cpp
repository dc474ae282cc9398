#include "lib/start/run.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <tolmare/version.h>

#include "common/log.h"
#include "common/page_origin.h"
#include "lib/app/app.h"
#include "lib/app/app_context.h"
#include "lib/app/app_state.h"
#include "lib/app/runtime.h"
#include "lib/commands/dispatcher.h"
#include "lib/desktop/window.h"
#include "lib/exit/exit_guard.h"
#include "lib/exit/page_save.h"
#include "lib/gateway/proxy_start.h"
#include "lib/start/no_proxy.h"
#include "lib/start/setup.h"
#include "platform/folders.h"
#include "platform/notifier.h"
#include "platform/process.h"
#include "platform/shell/shell.h"
#include "platform/shell/single_instance.h"

namespace tolmare::lib {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// OpenSSL 3 sets itself up on first use; the HTTPS client layer initialises its own library
// here, while the process has one thread.
void install_tls_provider() {}

// A WebDriver session launches us with --automation and the inspector address it listens on;
// only then may it drive the window. Otherwise no inspector port is opened at all.
bool automation_requested(int argc, char** argv) {
    bool flag = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) flag = true;
    const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
    const bool loopback = inspector && std::strncmp(inspector, "127.0.0.1:", 10) == 0;
    if (flag && loopback) return true;
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    return false;
}

[[noreturn]] void fatal(const std::string& message, int code) {
    std::fprintf(stderr, "%s\n", message.c_str());
    log::error(log::Target::lib, "{}", message);
    platform::exit_process(code);
}

struct ContextJob {
    const assets::Table* table;
    std::optional<AppContext> context;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = build_app_context(*job->table);
    } catch (...) {
        std::fprintf(stderr, "het bouwen van de toepassingscontext is onverwacht mislukt\n");
        platform::exit_process(101);
    }
    return nullptr;
}

AppContext build_context_on_own_thread(const assets::Table& table) {
    ContextJob job{&table, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread{};
    const bool created = pthread_attr_setstacksize(&attr, context_stack_size) == 0 &&
                         pthread_create(&thread, &attr, build_context_thread, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!created) fatal("unable to create thread with 8MiB stack", 101);
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

// The page's first call ends start-up: what start-up freed goes back to the system then.
void on_first_page_call() {
    static std::atomic<bool> seen{false};
    if (seen.exchange(true)) return;
    if (const auto ms = platform::ms_since_process_start())
        log::info(log::Target::lib, "pagina verbonden: eerste opdracht {} ms na de start", *ms);
    platform::post_to_main(platform::release_free_memory);
}

platform::ShellOptions shell_options(App& app, const AppContext& context, bool automation) {
    platform::ShellOptions o;
    o.scheme = std::string(page_scheme);
    o.host = std::string(page_origin.substr(page_scheme.size() + 3));
    o.start_path = std::string(context.main_window.page);
    o.app_name = "tolmare";
    o.app_version = std::string(context.version);
    if (auto dir = platform::data_folder_location()) o.website_data_dir = *dir / "webview";
    o.automation = automation;
    o.window.title = std::string(context.main_window.title);
    o.window.width = context.main_window.width;
    o.window.height = context.main_window.height;
    o.window.min_width = context.main_window.min_width;
    o.window.min_height = context.main_window.min_height;
    o.window.icon_rgba = context.default_icon;
    o.window.icon_size = default_icon_size;
    o.serve = [&context, &app](std::string_view path) {
        assets::Served s = serve_page_request(context, path, gateway_origin(app));
        platform::PageResponse r;
        r.status = s.status;
        r.content_type = std::move(s.content_type);
        r.body = std::move(s.body);
        if (s.policy) r.headers.emplace_back("Content-Security-Policy", std::move(*s.policy));
        return r;
    };
    o.call = [&app](std::string name, json args, platform::CallReply reply) {
        on_first_page_call();
        return dispatch_command(app, name, std::move(args), std::move(reply));
    };
    o.unknown_call_text = [](std::string_view name) { return unknown_command_text(name); };
    o.close_requested = [&app] {
        on_window_event(app);
        return true;
    };
    o.exit_requested = [&app] { on_exit_requested(app); };
    o.display_lost = [&app] { on_display_lost(app); };
    return o;
}

}  // namespace

void run(int argc, char** argv) {
    // Before any thread exists: every thread inherits the mask, so a termination signal waits
    // until the event loop can take it, and the environment is changed while nothing reads it.
    // Before any secret is read: a crash must leave no core file holding one.
    const Status private_memory = platform::keep_memory_private();
    platform::block_termination_signals();
    install_tls_provider();
    rewrite_no_proxy_environment();
    const bool automation = automation_requested(argc, argv);

    // A launch while the client already runs on this desktop hands over and ends here.
    platform::Handover mine;
    for (int i = 1; i < argc; ++i) mine.args.emplace_back(argv[i]);
    if (char* cwd = getcwd(nullptr, 0)) {
        mine.cwd = cwd;
        std::free(cwd);
    }
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    auto claim = platform::claim_instance(runtime_dir ? runtime_dir : "", app_identifier, platform::desktop_key(), mine);
    if (claim && !claim->service) platform::exit_process(0);

    open_log();
    if (!private_memory)
        log::warn(log::Target::lib, "geheugen niet afgeschermd tegen kerndumps: {}", private_memory.error().full());
    if (!claim)
        log::warn(log::Target::lib, "enkele-instantiedienst niet beschikbaar ({}); ga door zonder",
                  claim.error().full());
    // The updater and the global-shortcut service join the services here.
    lib::Runtime runtime;
    auto notifier = platform::make_desktop_notifier(product_name);

    const AppContext context = build_context_on_own_thread(assets::embedded_assets);

    auto shell = platform::Shell::start(argc, argv);
    if (!shell) fatal("kon de Tolmare-client niet starten: " + shell.error().full(), 101);
    platform::Shell& desktop = **shell;
    App app(runtime, *notifier, [&desktop](std::string_view name, const json& payload) {
        desktop.emit(std::string(name), payload);
    });
    app.attach_shell(&desktop);
    app.attach_default_icon(context.default_icon);
    app.set_exit([&desktop](int code) { platform::post_to_main([&desktop, code] { desktop.quit(code); }); });
    if (claim)
        claim->service->serve([&app](platform::Handover h) {
            platform::post_to_main([&app, h = std::move(h)] { on_second_instance(app, h.args, h.cwd); });
        });

    if (auto ok = desktop.open_main_window(shell_options(app, context, automation)); !ok)
        fatal("kon de Tolmare-client niet starten: " + ok.error().full(), 101);
    if (auto ok = setup_app(app); !ok) fatal("Failed to setup app: " + ok.error().full(), 1);
    log::info(log::Target::lib, "Tolmare-client {} gestart ({})", app_version,
              app.state()->primary ? "primaire instantie" : "tweede instantie");

    platform::unblock_termination_signals();
    const int code = desktop.run();
    // The final exit: a recording that still runs is finished here, on the main thread.
    finalize_recording_at_exit(app);
    // The page may have started a save after it answered (a timer, its teardown): no new one can
    // come now that the loop has stopped, and the one underway is not cut off.
    let_saves_underway_finish();
    log::info(log::Target::lib, "Tolmare-client afgesloten");
    platform::exit_process(code);
}

}  // namespace tolmare::lib
