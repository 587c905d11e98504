# SPDX-License-Identifier: MIT
"""A desktop window that offers one file for dragging, as a file manager does.

Prints one line per step of the drag on standard output ("begin", "action
<ACTION>" each time the drop target's answer changes, "end"), so a test can
wait until the target has accepted the drag before it releases the button.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

path = sys.argv[1]
uri = GLib.filename_to_uri(path, None)
window = Gtk.Window(title="Drag source")
window.set_default_size(200, 120)
box = Gtk.EventBox()
box.add(Gtk.Label(label="DRAG ME"))
window.add(box)
targets = [Gtk.TargetEntry.new("text/uri-list", 0, 0)]
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY)


def say(*words):
    print(*words, flush=True)


def on_action_changed(context, action):
    say("action", action.first_value_nick.upper() if int(action) else "NONE")


def on_begin(widget, context):
    say("begin")
    context.connect("action-changed", on_action_changed)


def on_get(widget, context, data, info, time):
    # A file manager's answer: the URI list, lines ended by CR LF.
    data.set(data.get_target(), 8, (uri + "\r\n").encode())


box.connect("drag-begin", on_begin)
box.connect("drag-data-get", on_get)
box.connect("drag-end", lambda widget, context: say("end"))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
