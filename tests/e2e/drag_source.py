# SPDX-License-Identifier: MIT
"""A desktop window that offers one file for dragging, as a file manager does."""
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


def on_get(widget, context, data, info, time):
    # A file manager's answer: the URI list, lines ended by CR LF.
    data.set(data.get_target(), 8, (uri + "\r\n").encode())


box.connect("drag-data-get", on_get)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
