/*
 * Directs the log to a file and turns the prepared data folder into the registered application
 * state.
 */
#include "lib/setup.h"

#include "common/log.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/data_folder.h"

namespace tolmare::lib {

void open_log() {
    auto dir = data_folder_location();
    if (!dir) return;
    if (auto sink = log::file_sink(*dir / "logs")) log::install_sink(sink);
}

Status setup_core(App& app) {
    auto prepared = prepare_data_folder();
    if (!prepared) return std::move(prepared).error();

    auto state = std::make_unique<AppState>();
    // Moved into the state, so the lock file lives as long as the state and not just for this
    // call.
    state->lock_file = std::move(prepared->lock_file);
    state->data_dir = std::move(prepared->data_dir);
    state->primary = prepared->primary;
    app.manage(std::move(state));
    return {};
}

}  // namespace tolmare::lib
