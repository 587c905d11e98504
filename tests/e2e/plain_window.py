# SPDX-License-Identifier: MIT
"""Another program's window: a plain toplevel with the given title and size,
for tests that put something above the program's window."""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

title, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
window = Gtk.Window(title=title)
window.set_default_size(width, height)
window.add(Gtk.Label(label=title))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
