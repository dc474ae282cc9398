// The peer of the start-up benchmark: a bare WebKitGTK window, nothing of the client in it.
// One GTK window of the client's size with one web view under the client's engine settings (a
// data store on disk in a folder of its own, as the client keeps one in its data folder; the
// document-viewer cache model; media capture on), showing a short static page, or the page of
// the file given as its one argument (the benchmark gives the client's own interface from the
// source tree; file pages may then read the files beside them, which its modules need). Once the
// page has loaded it prints "geladen <ms>" (milliseconds since the process started) on standard
// output and keeps running until it is ended.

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
    gchar* base = g_build_filename(g_get_user_data_dir(), "tolmare-kaal-venster", "webview", nullptr);
    gchar* cache = g_build_filename(base, "cache", nullptr);
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", base, "base-cache-directory", cache, nullptr);
    g_free(cache);
    g_free(base);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    if (argc > 1) {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(argv[1], nullptr, &error);
        if (!uri) {
            std::fprintf(stderr, "geen pagina: %s\n", error->message);
            g_error_free(error);
            return 2;
        }
        webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(view), TRUE);
        webkit_web_view_load_uri(view, uri);
        g_free(uri);
    } else {
        webkit_web_view_load_html(view,
                                  "<!doctype html><html lang=\"nl\"><head><meta charset=\"utf-8\"><title>Leeg</title>"
                                  "</head><body><h1>Een leeg venster</h1><p>Alleen de engine, zonder de client.</p>"
                                  "</body></html>",
                                  "about:blank");
    }
    gtk_main();
    return 0;
}
