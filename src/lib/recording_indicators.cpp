#include "lib/recording_indicators.h"

namespace tolmare::lib {

// The client has no tray icon and no shutdown guard on its window yet, so there is nothing to
// change; the calls already stand where the recording needs them.
void post_tray_recording_state(App&, bool) {}

void post_shutdown_block_reason(App&, bool) {}

}  // namespace tolmare::lib
