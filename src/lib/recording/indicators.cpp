/*
 * Brings the tray, the window icon, the page and the session-end block in line with whether a
 * recording runs. The two post functions queue the two direct ones on the main loop, so a
 * recording's threads never touch the tray or window themselves. A missing tray, shell or session
 * guard is skipped and the rest still happens.
 */
#include "lib/recording/indicators.h"

#include <algorithm>
#include <cmath>

#include "lib/app/app.h"
#include "lib/app/app_context.h"
#include "platform/main_loop.h"
#include "platform/session_end.h"
#include "platform/shell/shell.h"
#include "platform/shell/tray.h"

namespace tolmare::lib {

std::vector<std::uint8_t> recording_tray_icon() {
    constexpr int n = recording_icon_size;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(n * n * 4));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float dx = static_cast<float>(x) - 15.5f;
            const float dy = static_cast<float>(y) - 15.5f;
            const float d = std::sqrt(dx * dx + dy * dy);
            // Opaque up to 12 pixels from the centre and transparent from 13.5: a distance of
            // 12.75 gives 0.5, stored as alpha 127 because the cast drops the fraction.
            const float a = std::clamp((13.5f - d) / 1.5f, 0.0f, 1.0f);
            std::uint8_t* p = &px[static_cast<std::size_t>((y * n + x) * 4)];
            p[0] = 214;
            p[1] = 40;
            p[2] = 40;
            p[3] = static_cast<std::uint8_t>(std::clamp(a * 255.0f, 0.0f, 255.0f));
        }
    return px;
}

void update_tray_recording_state(App& app, bool recording) {
    const std::vector<std::uint8_t> red = recording ? recording_tray_icon() : std::vector<std::uint8_t>{};
    // May be empty; the return to rest then leaves both pictures alone and changes only the texts
    // and the page.
    const std::vector<std::uint8_t>& rest = app.default_icon();
    if (platform::Tray* tray = app.tray()) {
        tray->set_tooltip(recording ? tooltip_recording : tooltip_at_rest);
        tray->set_title(recording ? title_recording : "");
        if (recording)
            (void)tray->set_icon({red, recording_icon_size});
        else if (!rest.empty())
            (void)tray->set_icon({rest, default_icon_size});
    }
    if (platform::Shell* shell = app.shell()) {
        if (recording)
            shell->set_window_icon(red, recording_icon_size);
        else if (!rest.empty())
            shell->set_window_icon(rest, default_icon_size);
    }
    app.emit("tolmare://recording-state", recording);
}

void set_shutdown_block_reason(App& app, bool recording) {
    if (platform::SessionEndGuard* guard = app.session_guard()) guard->set_block(recording, shutdown_block_text);
}

void post_tray_recording_state(App& app, bool recording) {
    // The flag is copied into the task, but the app is held by reference and must outlive the
    // queued call.
    platform::post_to_main([&app, recording] { update_tray_recording_state(app, recording); });
}

void post_shutdown_block_reason(App& app, bool recording) {
    platform::post_to_main([&app, recording] { set_shutdown_block_reason(app, recording); });
}

}  // namespace tolmare::lib
