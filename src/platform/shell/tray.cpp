/*
 * Puts an icon with a menu in the desktop's system tray over the session bus, using the
 * StatusNotifierItem interface for the icon and dbusmenu for the menu. Creation exports the object
 * and the menu first, then asks for a bus name and watches for the tray's watcher; the item is
 * registered once both are present. From then on hosts read properties from the stored options and
 * their calls come back as tray events or menu ids. A change therefore stores the new value before
 * it sends its signal. The bus callbacks share one heap-allocated state object, which must outlive
 * them.
 */
#include "platform/shell/tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "common/log.h"

namespace tolmare::platform {

namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls and property reads against this description before the handlers
// below see them, so a new property or method has to be added both here and in its handler.
constexpr const char* introspection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)XML";

// Size 2 needs exactly 16 bytes. The sign test matters because a negative size turns into a huge
// number in the cast.
bool well_formed(const TrayImage& icon) {
    const auto n = static_cast<std::size_t>(icon.size);
    return icon.size > 0 && icon.rgba.size() == n * n * 4;
}

// The item's pixmaps are ARGB32 in network byte order: A, R, G, B per pixel.
GVariant* pixmap_variant(const TrayImage& icon) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // A malformed image gives an empty list, which is still a valid value of the property's type.
    if (well_formed(icon)) {
        std::vector<std::uint8_t> argb(icon.rgba.size());
        // Moves alpha from last to first: the bytes 10, 20, 30, 255 become 255, 10, 20, 30.
        // Working on single bytes gives the same order on every processor.
        for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
            argb[i] = icon.rgba[i + 3];
            argb[i + 1] = icon.rgba[i];
            argb[i + 2] = icon.rgba[i + 1];
            argb[i + 3] = icon.rgba[i + 2];
        }
        // The array is copied into the variant, so `argb` may go out of scope. The builder then
        // takes over the floating variant, and no unref is needed here.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", icon.size, icon.size, bytes);
    }
    return g_variant_builder_end(&list);
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// State behind the tray, also passed as the user data of the bus and menu callbacks. It lives on
// the heap, so its address stays the same when the Tray's owner moves its pointer.
struct Tray::Impl {
    TrayOptions options;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    guint owner = 0;
    guint watch = 0;
    // Together with `watcher_present` this decides when to register. The two become true in either
    // order, and either can turn false again.
    bool name_owned = false;
    bool watcher_present = false;
    std::string bus_name;
    DbusmenuServer* menu_server = nullptr;
    DbusmenuMenuitem* menu_root = nullptr;
    std::map<int, std::string> menu_ids;  // dbusmenu's item number → our id

    // Broadcasts to every listener on the bus. The signals for title, icon and tooltip carry no
    // value, so hosts read the property again; `args`, when given, is a floating variant that the
    // call takes over.
    void announce(const char* signal, GVariant* args = nullptr) {
        g_dbus_connection_emit_signal(bus, nullptr, item_path, item_interface, signal, args, nullptr);
    }

    // A host finds the item only once both the name and a watcher are there; a watcher that
    // comes later (a panel restarted) is told again.
    void register_with_watcher() {
        // Both arrival callbacks call this, and the first to come stops here; the second sends the
        // registration. After a watcher restart the name is still owned, so the appearance alone
        // is enough.
        if (!name_owned || !watcher_present) return;
        g_dbus_connection_call(bus, watcher_name, "/StatusNotifierWatcher", watcher_name, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               on_registered, nullptr);
    }

    // Gets no user data, so a reply arriving after the tray was destroyed does not touch its
    // state. A failure is only logged; the next appearance of a watcher tries again.
    static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
        if (reply) g_variant_unref(reply);
        if (err) {
            log::debug(log::Target::lib, "systeemvak: aanmelden bij de watcher mislukt: {}", err->message);
            g_error_free(err);
        }
    }
};

namespace {

// Answers from the current options at each read, and the returned variant passes to GDBus. The
// types must match the introspection text, for example "a(iiay)" for the pixmaps.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer data) {
    auto* d = static_cast<Tray::Impl*>(data);
    const std::string_view p(name);
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(d->options.id.c_str());
    if (p == "Title") return g_variant_new_string(d->options.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmap_variant(d->options.icon);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    // No icon names are given, so hosts have to use the pixmap.
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName" ||
        p == "XAyatanaLabelGuide")
        return g_variant_new_string("");
    // The fields are icon name, icon pixmaps, title and body text. Our tooltip goes in the title
    // and the rest stays empty.
    if (p == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), d->options.tooltip.c_str(), "");
    // False tells hosts that a primary click should call Activate instead of just opening the
    // menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(menu_path);
    // Hosts of the Ayatana kind show this label beside the icon; it carries the title.
    if (p == "XAyatanaLabel") return g_variant_new_string(d->options.title.c_str());
    return nullptr;
}

void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
    auto* d = static_cast<Tray::Impl*>(data);
    const std::string_view m(method);
    std::optional<TrayEvent> event;
    if (m == "Activate") event = TrayEvent::activate;
    if (m == "ContextMenu") event = TrayEvent::context_menu;
    if (m == "SecondaryActivate") event = TrayEvent::secondary_activate;
    if (m == "Scroll") event = TrayEvent::scroll;
    // The reply goes out before the callback runs, so the host does not wait for our handling. The
    // arguments, such as the click position or the scroll distance, are not passed on.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (event && d->options.on_event) d->options.on_event(*event);
}

// There is no setter because all properties are declared read-only.
const GDBusInterfaceVTable item_vtable = {call_method, get_property, nullptr, {}};

void on_menu_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* d = static_cast<Tray::Impl*>(data);
    // dbusmenu reports the item object, not our id; the map filled during creation translates its
    // number. An unknown number is ignored.
    const auto found = d->menu_ids.find(dbusmenu_menuitem_get_id(item));
    if (found == d->menu_ids.end() || !d->options.on_menu) return;
    const std::string id = found->second;
    d->options.on_menu(id);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* d = static_cast<Tray::Impl*>(data);
    d->name_owned = true;
    d->register_with_watcher();
}

// Also called when the name could not be obtained in the first place. Clearing the flag stops
// further registrations under a name we do not hold.
void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
    auto* d = static_cast<Tray::Impl*>(data);
    d->name_owned = false;
    log::warn(log::Target::lib, "systeemvak: busnaam {} niet verkregen", name);
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* d = static_cast<Tray::Impl*>(data);
    d->watcher_present = true;
    d->register_with_watcher();
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<Tray::Impl*>(data)->watcher_present = false;
}

}  // namespace

Tray::Tray() : impl_(std::make_unique<Impl>()) {}

Tray::~Tray() {
    // Each test covers a tray whose creation stopped halfway. The watch and the name go first
    // because their callbacks use this state, and the bus goes last because unregistering the
    // object still needs it.
    Impl& d = *impl_;
    if (d.watch) g_bus_unwatch_name(d.watch);
    if (d.owner) g_bus_unown_name(d.owner);
    if (d.registration) g_dbus_connection_unregister_object(d.bus, d.registration);
    if (d.menu_server) g_object_unref(d.menu_server);
    if (d.menu_root) g_object_unref(d.menu_root);
    if (d.node) g_dbus_node_info_unref(d.node);
    if (d.bus) g_object_unref(d.bus);
}

Result<std::unique_ptr<Tray>> Tray::create(TrayOptions options) {
    if (!well_formed(options.icon)) return Error("het pictogram is geen vierkante RGBA-afbeelding");
    std::unique_ptr<Tray> tray(new Tray());
    // From here on an early return destroys `tray`, and its destructor releases what was already
    // acquired.
    Impl& d = *tray->impl_;
    d.options = std::move(options);

    GError* err = nullptr;
    d.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!d.bus) {
        Error e(err ? err->message : "onbekende fout");
        if (err) g_error_free(err);
        return std::move(e).context("sessiebus niet bereikbaar");
    }
    d.node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    // The object is exported before the name is requested, so a host that sees the name can
    // already read the properties. Index 0 is the only interface in the XML.
    d.registration = g_dbus_connection_register_object(d.bus, item_path, d.node->interfaces[0], &item_vtable, &d,
                                                       nullptr, &err);
    if (!d.registration) {
        Error e(err ? err->message : "onbekende fout");
        if (err) g_error_free(err);
        return std::move(e).context("systeemvakpictogram niet op de bus te zetten");
    }

    d.menu_root = dbusmenu_menuitem_new();
    for (const auto& entry : d.options.menu) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_activated), &d);
        // The number is assigned by dbusmenu when the item is made, so it is read back here rather
        // than chosen.
        d.menu_ids[dbusmenu_menuitem_get_id(item)] = entry.id;
        dbusmenu_menuitem_child_append(d.menu_root, item);
        // The root holds its own reference after the append; this drops ours.
        g_object_unref(item);
    }
    // The path must be the one the Menu property reports, or hosts look for the menu in the wrong
    // place.
    d.menu_server = dbusmenu_server_new(menu_path);
    dbusmenu_server_set_root(d.menu_server, d.menu_root);

    // The process number keeps names of different processes apart: process 4321 asks for
    // "org.kde.StatusNotifierItem-4321-1".
    d.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    // Returns at once; the result arrives later through the event loop, as does the watcher's
    // state below. A returned tray may therefore not be visible yet.
    d.owner = g_bus_own_name_on_connection(d.bus, d.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                           on_name_lost, &d, nullptr);
    d.watch = g_bus_watch_name_on_connection(d.bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                             on_watcher_vanished, &d, nullptr);
    return tray;
}

const std::string& Tray::id() const { return impl_->options.id; }

void Tray::set_tooltip(const std::string& text) {
    impl_->options.tooltip = text;
    impl_->announce("NewToolTip");
}

void Tray::set_title(const std::string& text) {
    impl_->options.title = text;
    impl_->announce("NewTitle");
    // The title is also the Ayatana label, so those hosts need a second signal. This one carries
    // the new text itself, with an empty guide.
    impl_->announce("XAyatanaNewLabel", g_variant_new("(ss)", text.c_str(), ""));
}

Status Tray::set_icon(const TrayImage& icon) {
    // A malformed image leaves the old icon in place and sends no signal.
    if (!well_formed(icon)) return Error("het pictogram is geen vierkante RGBA-afbeelding");
    impl_->options.icon = icon;
    impl_->announce("NewIcon");
    return {};
}

}  // namespace tolmare::platform
