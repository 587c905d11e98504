# SPDX-License-Identifier: MIT
"""Prints, as JSON, the windows of one process as assistive technologies see
them: [{"title", "texts": [label texts], "buttons": [button names]}].

    atspi_dump.py PID
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node, texts, buttons, depth=0):
    if node is None or depth > 30:
        return
    role = node.get_role_name()
    name = node.get_name() or ""
    if role == "label" and name:
        texts.append(name)
    elif role == "push button":
        buttons.append(name)
    for i in range(node.get_child_count()):
        walk(node.get_child_at_index(i), texts, buttons, depth + 1)


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    windows = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            texts, buttons = [], []
            walk(window, texts, buttons)
            windows.append({"title": window.get_name(), "texts": texts, "buttons": buttons})
    print(json.dumps(windows))


main()
