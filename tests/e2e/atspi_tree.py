# SPDX-License-Identifier: MIT
"""What assistive technologies see of one process, for the AT-SPI scripts."""
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402,F401 - re-exported for the scripts


def windows_of(pid):
    """The top-level accessible windows of process `pid`."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        for j in range(app.get_child_count()):
            yield app.get_child_at_index(j)
