#!/usr/bin/python3
"""Puts the text of its first argument on the desktop's clipboard and owns it until its standard
input ends, as the program a person copied from does. Says "klaar" once it owns it."""
import sys
import threading

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def owned():
    print("klaar", flush=True)
    return False


def wait_for_end():
    sys.stdin.read()
    GLib.idle_add(Gtk.main_quit)


Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(sys.argv[1], -1)
GLib.idle_add(owned)
threading.Thread(target=wait_for_end, daemon=True).start()
Gtk.main()
