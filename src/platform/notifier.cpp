/*
 * Sends desktop notifications through libnotify. Each call to show starts the library when needed,
 * asks the server what it supports, escapes the body if the server would read it as markup, and
 * then sends title and body. One mutex covers the whole sequence, and the start has to come before
 * the question to the server.
 */
#include "platform/notifier.h"

#include <libnotify/notify.h>
#include <mutex>
#include <string>

namespace tolmare::platform {

namespace {

bool server_interprets_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c; c = c->next)
        if (std::string_view(static_cast<const char*>(c->data)) == "body-markup") markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

class DesktopNotifier final : public Notifier {
public:
    explicit DesktopNotifier(std::string_view app_name) : app_name_(app_name) {}

    Status show(std::string_view title, std::string_view body) override {
        // libnotify keeps process-wide state; one caller at a time.
        std::lock_guard lock(mutex_);
        // A failed start is not remembered; the next call tries again.
        if (!notify_is_initted() && !notify_init(app_name_.c_str()))
            return Error("meldingendienst niet te starten");
        const std::string title_text(title);
        std::string body_text(body);
        // A server that reads markup would turn page text such as <a href> into live markup.
        if (server_interprets_markup()) {
            // For such a server R&D is sent as R&amp;D, which it shows as R&D again.
            gchar* escaped = g_markup_escape_text(body_text.c_str(), static_cast<gssize>(body_text.size()));
            body_text = escaped;
            g_free(escaped);
        }
        NotifyNotification* n = notify_notification_new(title_text.c_str(), body_text.c_str(), nullptr);
        GError* err = nullptr;
        const gboolean shown = notify_notification_show(n, &err);
        g_object_unref(n);
        if (!shown) {
            // The message belongs to err, so the Error is built before err is freed.
            Error e(err ? err->message : "melding niet getoond");
            if (err) g_error_free(err);
            return e;
        }
        return {};
    }

private:
    std::string app_name_;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(std::string_view app_name) {
    return std::make_unique<DesktopNotifier>(app_name);
}

}  // namespace tolmare::platform
