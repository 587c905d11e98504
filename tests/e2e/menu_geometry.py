# SPDX-License-Identifier: MIT
"""Prints, as JSON, the menus of one process as assistive technologies see
them: [{"role", "name", "path", "x", "y", "width", "height", "showing",
"shortcut"}] for every menu, menu item and separator, with screen
coordinates, so a test can click them with the pointer as a user does.

    menu_geometry.py PID
"""
import json
import sys

from atspi_tree import Atspi, windows_of

ROLES = {"menu bar", "menu", "menu item", "separator", "check menu item", "radio menu item"}


def walk(node, path, out, depth=0):
    if node is None or depth > 40:
        return
    role = node.get_role_name()
    name = node.get_name() or ""
    if role in ROLES:
        rect = node.get_extents(Atspi.CoordType.SCREEN)
        states = node.get_state_set()
        shortcut = ""
        try:
            action = node.get_action_iface()
            if action is not None and action.get_n_actions() > 0:
                shortcut = action.get_key_binding(0) or ""
        except Exception:  # noqa: BLE001 - an object without actions
            shortcut = ""
        out.append({"role": role, "name": name, "path": path + [name],
                    "x": rect.x, "y": rect.y, "width": rect.width, "height": rect.height,
                    "showing": states.contains(Atspi.StateType.SHOWING),
                    "shortcut": shortcut})
        path = path + [name]
    for i in range(node.get_child_count()):
        walk(node.get_child_at_index(i), path, out, depth + 1)


def main():
    out = []
    for window in windows_of(int(sys.argv[1])):
        walk(window, [window.get_name() or ""], out)
    print(json.dumps(out))


main()
