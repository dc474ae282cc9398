#!/usr/bin/env python3
"""A stand-in for the panel that shows tray icons, on a private session bus.

It owns org.kde.StatusNotifierWatcher, prints {"registered": NAME} for every item that
registers, and for the test reads the item's properties and menu and clicks it. One JSON
request per line on standard input, one JSON answer per line on standard output; the first
line is "klaar" once the watcher's name is owned.

  {"op": "properties"}                          the item's properties (pixmaps as hex)
  {"op": "call", "method": M, "args": [...]}    Activate/ContextMenu/SecondaryActivate (ii),
                                                Scroll (is)
  {"op": "menu"}                                the menu's items: id, label, enabled
  {"op": "click", "id": N}                      the menu's Event(N, "clicked")
  {"op": "signals"}                             the item's signals seen so far, in order
"""

import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []
signals = []


def say(value):
    sys.stdout.write((value if isinstance(value, str) else json.dumps(value)) + "\n")
    sys.stdout.flush()


def plain(value):
    """GVariant-unpacked values as JSON: byte arrays become hex text."""
    if isinstance(value, (bytes, bytearray)):
        return value.hex()
    if isinstance(value, (list, tuple)):
        if value and all(isinstance(v, int) for v in value) and len(value) > 64:
            return bytes(value).hex()
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def on_item_signal(_conn, _sender, _path, _iface, name, _params):
    signals.append(name)


def on_watcher_call(_conn, sender, _path, _iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        name = service if not service.startswith("/") else sender
        items.append(name)
        bus.signal_subscribe(name, ITEM, None, "/StatusNotifierItem", None, Gio.DBusSignalFlags.NONE,
                             on_item_signal)
        say({"registered": name})
    invocation.return_value(None)


def on_watcher_property(_conn, _sender, _path, _iface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def call(dest, path, iface, method, args, reply=None):
    result = bus.call_sync(dest, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                           Gio.DBusCallFlags.NONE, 30000, None)
    return result.unpack() if result is not None else None


def answer(request):
    if not items:
        return {"err": "geen item aangemeld"}
    item = items[-1]
    op = request.get("op")
    if op == "properties":
        props = call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                     GLib.Variant("(s)", (ITEM,)), "(a{sv})")[0]
        return {"ok": plain(props)}
    if op == "call":
        method = request["method"]
        signature = "(is)" if method == "Scroll" else "(ii)"
        call(item, "/StatusNotifierItem", ITEM, method, GLib.Variant(signature, tuple(request["args"])))
        return {"ok": None}
    if op == "menu":
        menu = call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", (ITEM, "Menu")), "(v)")[0]
        _revision, (_id, _props, children) = call(item, menu, MENU, "GetLayout",
                                                   GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return {"ok": [{"id": c[0], "label": c[1].get("label"), "enabled": c[1].get("enabled", True)}
                       for c in children]}
    if op == "click":
        menu = call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", (ITEM, "Menu")), "(v)")[0]
        call(item, menu, MENU, "Event",
             GLib.Variant("(isvu)", (request["id"], "clicked", GLib.Variant("i", 0), 0)))
        return {"ok": None}
    if op == "signals":
        return {"ok": list(signals)}
    return {"err": "onbekende opdracht"}


def on_stdin(source, _condition):
    line = source.readline()
    if not line:
        loop.quit()
        return False
    try:
        say(answer(json.loads(line)))
    except GLib.Error as e:
        say({"err": e.message})
    return True


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_watcher_call, on_watcher_property, None)
Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE, lambda *_: say("klaar"), None)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
loop = GLib.MainLoop()
loop.run()
