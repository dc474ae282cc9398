// The peer of the start-up benchmark: a bare WebKitGTK window, nothing of the client in it.
// One GTK window of the client's size with one web view under the client's engine settings
// (an ephemeral data store, the document-viewer cache model), showing a short static page.
// Once the page has loaded it prints "geladen <ms>" (milliseconds since the process
// started) on standard output and keeps running until it is ended.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {

const auto started = std::chrono::steady_clock::now();

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("geladen %lld\n", static_cast<long long>(ms.count()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view,
                              "<!doctype html><html lang=\"nl\"><head><meta charset=\"utf-8\"><title>Leeg</title></head>"
                              "<body><h1>Een leeg venster</h1><p>Alleen de engine, zonder de client.</p></body></html>",
                              "about:blank");
    gtk_main();
    return 0;
}
