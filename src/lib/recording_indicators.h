#pragma once
// The marks of a running recording outside the page: the tray's recording look and the main
// window's shutdown-block reason. The recording start posts both with true once the recording
// is registered; the finalizer posts the tray with false once the tracks have ended and the
// block reason with false as its very last step, so the reason stays while the tracks move
// into the vault. Each hands its work to the main thread and returns at once; a refused
// hand-over is ignored.

namespace tolmare::lib {

class App;

void post_tray_recording_state(App& app, bool recording);
void post_shutdown_block_reason(App& app, bool recording);

}  // namespace tolmare::lib
