# SPDX-License-Identifier: MIT
"""Prints, as JSON, the windows of one process as assistive technologies see
them: [{"title", "texts": [label texts], "buttons": [button names]}].

    atspi_dump.py PID
"""
import json
import sys

from atspi_tree import windows_of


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
    windows = []
    for window in windows_of(int(sys.argv[1])):
        texts, buttons = [], []
        walk(window, texts, buttons)
        windows.append({"title": window.get_name(), "texts": texts, "buttons": buttons})
    print(json.dumps(windows))


main()
