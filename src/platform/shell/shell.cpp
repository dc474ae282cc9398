#include "platform/shell/shell.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
// Xlib defines these as macros; they collide with our own names.
#undef Status
#undef None

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <deque>
#include <fmt/format.h>
#include <unistd.h>

#include "common/json_input.h"
#include "common/log.h"
#include "platform/process.h"
#include "platform/random.h"

namespace tolmare::platform {

namespace {

using json = nlohmann::json;

// The page bridge, injected at document start into our own page only. Commands go out as one
// JSON text through the message handler with reply; the answer comes back as a JSON envelope,
// so that a refused command rejects with its text alone. Native events come in through _emit
// with name and payload as JSON literals. Once in place the bridge announces itself, and the
// shell sends what it kept meanwhile. An event for a name that nobody has listened to yet is
// kept (the newest 32 per name) and handed, in order, to the first listener of that name once
// `listen` has returned: a page that subscribes after it has loaded still gets what came before.
//
// The message handlers exist in every frame of the view, the script only in the main frame: so
// each message carries the window's key (put in for "@KEY@"), kept inside the script's scope,
// and a message without it, from any other frame, is refused.
constexpr const char* bridge_script = R"JS((() => {
  'use strict';
  if (window.__TOLMARE__) return;
  const key = @KEY@;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const port = window.webkit.messageHandlers.tolmare;
  const ready = window.webkit.messageHandlers.tolmareBridge;
  const listeners = new Map();
  const heard = new Set();
  const early = new Map();
  const keepAtMost = 32;
  const plain = (key, value) => (ArrayBuffer.isView(value) ? Array.from(value) : value);
  const invoke = (cmd, args) => {
    let message;
    try {
      message = stringify({ cmd: String(cmd), args: args === undefined ? {} : args, key }, plain);
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return port.postMessage(message).then((answer) => {
      const reply = parse(answer);
      if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
      return reply.ok;
    });
  };
  const deliver = (entry, payload) => {
    try { entry(payload); } catch (e) { console.error(e); }
  };
  const listen = (event, handler) => {
    const name = String(event);
    const entry = (payload) => handler(payload);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const set = listeners.get(name);
    set.add(entry);
    if (!heard.has(name)) {
      heard.add(name);
      const kept = early.get(name);
      early.delete(name);
      if (kept) {
        queueMicrotask(() => {
          for (const payload of kept) if (set.has(entry)) deliver(entry, payload);
        });
      }
    }
    return () => { set.delete(entry); };
  };
  const emit = (name, payload) => {
    if (!heard.has(name)) {
      if (!early.has(name)) early.set(name, []);
      const kept = early.get(name);
      kept.push(payload);
      if (kept.length > keepAtMost) kept.shift();
      return;
    }
    const set = listeners.get(name);
    if (!set) return;
    for (const entry of [...set]) deliver(entry, payload);
  };
  const bridge = { invoke, listen };
  Object.defineProperty(bridge, '_emit', { value: emit });
  Object.defineProperty(window, '__TOLMARE__', { value: Object.freeze(bridge) });
  ready.postMessage(key);
})();)JS";
constexpr std::string_view key_placeholder = "@KEY@";

constexpr const char* message_handler = "tolmare";
constexpr const char* bridge_ready_handler = "tolmareBridge";
// Events kept per name while the page has no bridge, as the bridge keeps them per name.
constexpr std::size_t kept_events_per_name = 32;

std::string envelope(const Result<nlohmann::ordered_json>& r) {
    using ordered = nlohmann::ordered_json;
    const ordered e = r ? ordered{{"ok", r.value()}} : ordered{{"err", r.error().full()}};
    return e.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

}  // namespace

struct Shell::Impl {
    ShellOptions options;
    std::string origin_prefix;  // scheme://host/
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool automation_view_given = false;
    int exit_code = 0;
    // Whether the page now showing has its bridge in place; until then events are kept.
    bool bridge_ready = false;
    // What the main frame's bridge sends with every message (random, for this window only).
    std::string bridge_key;
    std::deque<std::pair<std::string, nlohmann::json>> kept_events;

    bool shows_our_page() const {
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        return uri && g_str_has_prefix(uri, origin_prefix.c_str());
    }
};

namespace {

struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(const std::string& text) {
        JSCValue* value = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // Only our own page in the main window may call; anything else would reach every command.
    if (!impl->shows_our_page()) {
        log::warn(log::Target::lib, "opdracht geweigerd: de pagina is niet die van Tolmare");
        pending->answer(envelope(Error("opdracht geweigerd: onbekende afzender")));
        return TRUE;
    }
    json request(json::value_t::discarded);
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        auto parsed = parse_json_input(text);
        g_free(text);
        if (!parsed && parsed.error().is<TooDeep>()) {
            pending->answer(envelope(std::move(parsed).error().context("ongeldige aanvraag")));
            return TRUE;
        }
        if (parsed) request = std::move(parsed).value();
    }
    // Another frame of the page (an embedded one) has the handler but not the main frame's key.
    const auto key = request.is_object() ? request.find("key") : request.end();
    if (!request.is_object() || key == request.end() || !key->is_string() || *key != impl->bridge_key) {
        log::warn(log::Target::lib, "opdracht geweigerd: niet van het hoofdframe van de pagina");
        pending->answer(envelope(Error("opdracht geweigerd: onbekende afzender")));
        return TRUE;
    }
    request.erase("key");
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string() ||
        (request.contains("args") && !request["args"].is_object())) {
        pending->answer(envelope(Error("ongeldige aanvraag: verwacht een opdrachtnaam en een object met argumenten")));
        return TRUE;
    }
    std::string name = request["cmd"].get<std::string>();
    json args = request.contains("args") ? std::move(request["args"]) : json::object();
    const std::string unknown = impl->options.unknown_call_text(name);
    auto answer = [pending](Result<nlohmann::ordered_json> r) {
        auto text = std::make_shared<std::string>(envelope(r));
        post_to_main([pending, text] { pending->answer(*text); });
    };
    if (!impl->options.call(std::move(name), std::move(args), answer)) pending->answer(envelope(Error(unknown)));
    return TRUE;
}

void send_event(Shell::Impl& d, const std::string& name, const json& payload) {
    const std::string script = "window.__TOLMARE__&&window.__TOLMARE__._emit(" +
                               json(name).dump(-1, ' ', true, json::error_handler_t::replace) + "," +
                               payload.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
    webkit_web_view_evaluate_javascript(d.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void keep_event(Shell::Impl& d, std::string name, json payload) {
    const auto same = [&](const auto& e) { return e.first == name; };
    if (static_cast<std::size_t>(std::count_if(d.kept_events.begin(), d.kept_events.end(), same)) >=
        kept_events_per_name)
        d.kept_events.erase(std::find_if(d.kept_events.begin(), d.kept_events.end(), same));
    d.kept_events.emplace_back(std::move(name), std::move(payload));
}

// The bridge of a freshly loaded page is in place: what came meanwhile goes to it, in order.
void on_bridge_ready(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    if (!impl->shows_our_page()) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    const bool from_main_frame = impl->bridge_key == text;
    g_free(text);
    if (!from_main_frame) return;
    impl->bridge_ready = true;
    auto kept = std::move(impl->kept_events);
    impl->kept_events.clear();
    for (const auto& [name, payload] : kept) send_event(*impl, name, payload);
}

// A new document is on its way: the old bridge goes with the old one.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<Shell::Impl*>(data)->bridge_ready = false;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !g_str_has_prefix(uri, impl->origin_prefix.c_str())) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "onbekende herkomst");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    const PageResponse r = impl->options.serve(path ? path : "/");

    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [key, value] : r.headers) soup_message_headers_append(headers, key.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The view never leaves our origin: links, dropped files and scripts that navigate elsewhere
// are refused, new windows are never opened, and what cannot be shown is not downloaded.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && g_str_has_prefix(uri, impl->origin_prefix.c_str())) {
                webkit_policy_decision_use(decision);
            } else {
                log::warn(log::Target::lib, "navigatie buiten de eigen pagina geweigerd");
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The microphone (its stream and the list of inputs) and reading the clipboard (the pairing
// wizard's paste button) are for our own page only; everything else falls to the engine's
// default, which refuses.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    const bool ours = impl->shows_our_page();
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        const bool audio_only = webkit_user_media_permission_is_for_audio_device(media) &&
                                !webkit_user_media_permission_is_for_video_device(media) &&
                                !webkit_user_media_permission_is_for_display_device(media);
        if (ours && audio_only)
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE;
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) || WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        if (ours)
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE;
    }
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    return impl->options.close_requested && impl->options.close_requested() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
    gtk_main_quit();
}

// window.close() and a WebDriver session's end close the view: that ends the window.
void on_view_close(WebKitWebView*, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    if (impl->window) gtk_widget_destroy(impl->window);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    // The session drives the main window's view; it gets no second browsing context.
    if (impl->automation_view_given || !impl->view) return nullptr;
    impl->automation_view_given = true;
    return impl->view;
}

void on_automation_will_close(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    impl->exit_code = 0;
    gtk_main_quit();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->options.app_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(impl->options.app_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
    g_signal_connect(session, "will-close", G_CALLBACK(on_automation_will_close), impl);
}

gboolean on_termination_signal(gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    if (impl->options.exit_requested) impl->options.exit_requested();
    return G_SOURCE_CONTINUE;
}

GdkPixbuf* icon_pixbuf(const std::vector<std::uint8_t>& rgba, int size) {
    const auto n = static_cast<std::size_t>(size);
    if (size <= 0 || rgba.size() != n * n * 4) return nullptr;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// Xlib ends the process when the display connection breaks, and GDK's own handler does so at
// once; ours first lets the program finish what must not be lost.
std::atomic<Shell::Impl*> display_owner{nullptr};

int on_display_connection_lost(Display*) {
    static std::atomic<bool> handling{false};
    // Another thread got here first and ends the process when it is done.
    if (handling.exchange(true))
        for (;;) pause();
    log::warn(log::Target::lib, "verbinding met het beeldscherm verbroken");
    if (Shell::Impl* impl = display_owner.load(); impl && impl->options.display_lost) impl->options.display_lost();
    exit_process(1);
}

}  // namespace

Shell::Shell() : impl_(std::make_unique<Impl>()) {}
Shell::~Shell() {
    Impl* mine = impl_.get();
    display_owner.compare_exchange_strong(mine, nullptr);
}

Result<std::unique_ptr<Shell>> Shell::start(int& argc, char**& argv) {
    if (!gtk_init_check(&argc, &argv)) return Error("geen beeldscherm om het venster op te tonen");
    std::unique_ptr<Shell> shell(new Shell());
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_termination_signal, shell->impl_.get());
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        display_owner.store(shell->impl_.get());
        XSetIOErrorHandler(on_display_connection_lost);
    }
    return shell;
}

Status Shell::open_main_window(ShellOptions options) {
    Impl& d = *impl_;
    if (d.window) return Error("het hoofdvenster bestaat al");
    d.options = std::move(options);
    d.origin_prefix = d.options.scheme + "://" + d.options.host + "/";

    WebKitWebsiteDataManager* data = nullptr;
    if (d.options.website_data_dir) {
        const std::string base = d.options.website_data_dir->string();
        const std::string cache = (*d.options.website_data_dir / "cache").string();
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    d.context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // One local page: the engine's page and resource caches only cost memory.
    webkit_web_context_set_cache_model(d.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(d.context, d.options.scheme.c_str(), on_scheme_request, &d, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(d.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, d.options.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, d.options.scheme.c_str());
    if (d.options.automation) {
        webkit_web_context_set_automation_allowed(d.context, TRUE);
        g_signal_connect(d.context, "automation-started", G_CALLBACK(on_automation_started), &d);
    }

    d.content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(d.content, message_handler, nullptr);
    g_signal_connect(d.content, "script-message-with-reply-received::tolmare", G_CALLBACK(on_message), &d);
    webkit_user_content_manager_register_script_message_handler(d.content, bridge_ready_handler);
    g_signal_connect(d.content, "script-message-received::tolmareBridge", G_CALLBACK(on_bridge_ready), &d);
    std::array<std::uint8_t, 24> key_bytes{};
    if (auto ok = fill_random(key_bytes); !ok) return std::move(ok).error().context("sleutel van de brug maken");
    d.bridge_key.clear();
    for (const auto b : key_bytes) d.bridge_key += fmt::format("{:02x}", b);
    std::string script_text = bridge_script;
    script_text.replace(script_text.find(key_placeholder), key_placeholder.size(), json(d.bridge_key).dump());
    const std::string pattern = d.origin_prefix + "*";
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(d.content, script);
    webkit_user_script_unref(script);

    d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d.context, "user-content-manager",
                                          d.content, "is-controlled-by-automation",
                                          d.options.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(d.view);
    // The microphone check needs media capture; WebKitGTK has it off by default. The engine
    // has no general autofill to switch off.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    g_signal_connect(d.view, "decide-policy", G_CALLBACK(on_decide_policy), &d);
    g_signal_connect(d.view, "create", G_CALLBACK(on_create), &d);
    g_signal_connect(d.view, "permission-request", G_CALLBACK(on_permission), &d);
    g_signal_connect(d.view, "close", G_CALLBACK(on_view_close), &d);
    g_signal_connect(d.view, "load-changed", G_CALLBACK(on_load_changed), &d);

    const WindowOptions& w = d.options.window;
    d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(d.window), w.title.c_str());
    GdkGeometry geometry{};
    geometry.min_width = w.min_width;
    geometry.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(d.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    int width = w.width;
    int height = w.height;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        if (area.width > 0) width = std::min(width, area.width);
        if (area.height > 0) height = std::min(height, area.height);
    }
    gtk_window_set_default_size(GTK_WINDOW(d.window), width, height);
    gtk_window_set_position(GTK_WINDOW(d.window), GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = icon_pixbuf(w.icon_rgba, w.icon_size)) {
        gtk_window_set_icon(GTK_WINDOW(d.window), icon);
        g_object_unref(icon);
    }
    g_signal_connect(d.window, "delete-event", G_CALLBACK(on_delete), &d);
    g_signal_connect(d.window, "destroy", G_CALLBACK(on_destroy), &d);
    gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
    gtk_widget_show_all(d.window);

    const std::string start = d.options.scheme + "://" + d.options.host + d.options.start_path;
    webkit_web_view_load_uri(d.view, start.c_str());
    return {};
}

bool Shell::has_main_window() const { return impl_->window != nullptr; }

void Shell::show_main_window() {
    GtkWidget* w = impl_->window;
    if (!w) return;
    gtk_window_deiconify(GTK_WINDOW(w));
    gtk_widget_show(w);
    // A fresh X server time passes the window manager's focus-stealing prevention.
    guint32 when = GDK_CURRENT_TIME;
    GdkWindow* native = gtk_widget_get_window(w);
    if (native && GDK_IS_X11_WINDOW(native)) when = gdk_x11_get_server_time(native);
    gtk_window_present_with_time(GTK_WINDOW(w), when);
}

void Shell::hide_main_window() {
    if (impl_->window) gtk_widget_hide(impl_->window);
}

void Shell::minimize_main_window() {
    if (impl_->window) gtk_window_iconify(GTK_WINDOW(impl_->window));
}

void Shell::set_window_icon(const std::vector<std::uint8_t>& rgba, int size) {
    if (!impl_->window) return;
    if (GdkPixbuf* icon = icon_pixbuf(rgba, size)) {
        gtk_window_set_icon(GTK_WINDOW(impl_->window), icon);
        g_object_unref(icon);
    }
}

void Shell::emit(std::string name, json payload) {
    Impl* d = impl_.get();
    post_to_main([d, name = std::move(name), payload = std::move(payload)]() mutable {
        // Set-up emits before the page has loaded: nothing is lost for want of a bridge.
        if (d->view && d->bridge_ready && d->shows_our_page())
            send_event(*d, name, payload);
        else
            keep_event(*d, std::move(name), std::move(payload));
    });
}

int Shell::run() {
    gtk_main();
    return impl_->exit_code;
}

void Shell::quit(int code) {
    impl_->exit_code = code;
    gtk_main_quit();
}

}  // namespace tolmare::platform
