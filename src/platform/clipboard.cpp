#include "platform/clipboard.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <optional>

#include "platform/main_loop.h"

namespace tolmare::platform {

namespace {

// nullopt: there is no desktop (no display) to read from.
using Answer = std::promise<std::optional<std::string>>;

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
    const std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(data));
    (*answer)->set_value(std::string(text ? text : ""));
}

}  // namespace

Result<std::string> read_clipboard_text(std::chrono::milliseconds wait) {
    auto answer = std::make_shared<Answer>();
    auto got = answer->get_future();
    post_to_main([answer] {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) {
            answer->set_value(std::nullopt);
            return;
        }
        // The owner answers through the main loop; the callback takes its own hold on the answer.
        gtk_clipboard_request_text(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD), on_text,
                                   new std::shared_ptr<Answer>(answer));
    });
    if (got.wait_for(wait) != std::future_status::ready)
        return Error("het programma dat het klembord vulde, antwoordde niet").context("klembord lezen");
    auto text = got.get();
    if (!text) return Error("er is geen bureaublad met een klembord").context("klembord lezen");
    return std::move(*text);
}

}  // namespace tolmare::platform
