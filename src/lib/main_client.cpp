// The desktop client. For now it prepares its data folder and state and runs until it is
// ended; the window joins later.

#include <cstdio>

#include "common/log.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/runtime.h"
#include "lib/setup.h"
#include "platform/notifier.h"
#include "platform/process.h"
#include <tolmare/version.h>

int main() {
    using namespace tolmare;
    // Before any thread exists, so that every thread inherits the mask and only the main
    // thread takes the termination signals.
    platform::block_termination_signals();
    lib::open_log();

    lib::Runtime runtime;
    auto notifier = platform::make_desktop_notifier(product_name);
    lib::App app(runtime, *notifier, [](std::string_view name, const nlohmann::json&) {
        log::debug(log::Target::lib, "gebeurtenis {} zonder venster", name);
    });
    if (auto ok = lib::setup_core(app); !ok) {
        std::fprintf(stderr, "kon de Tolmare-client niet starten: %s\n", ok.error().full().c_str());
        log::error(log::Target::lib, "kon de Tolmare-client niet starten: {}", ok.error().full());
        platform::exit_process(1);
    }
    log::info(log::Target::lib, "Tolmare-client {} gestart ({})", app_version,
              app.state()->primary ? "primaire instantie" : "tweede instantie");

    platform::wait_for_termination_signal();
    log::info(log::Target::lib, "Tolmare-client afgesloten");
    platform::exit_process(0);
}
