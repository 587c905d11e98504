# SPDX-License-Identifier: MIT
"""The menu bar, driven with the pointer and the keyboard through X as a user
drives it: Reload, Copy and Paste, Close Window and Quit, the menus' look, and
no menu bar in windows that the page opens."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import pages  # noqa: E402
from harness import wait_for  # noqa: E402

PROGRAM = harness.program("orvane-e2e-0.1.0")
PROBE = "orvane-clipboard-probe"

# What the menus hold, in order, with the mnemonic and the displayed shortcut
# as assistive technologies read them ("" for none).
EXPECTED_MENUS = {
    "File": [("Close Window", "l", ""), ("Quit", "q", "")],
    "Edit": [("Undo", "", "<Primary>z"), ("Redo", "", "<Primary><Shift>z"), ("", "", ""),
             ("Cut", "t", "<Primary>x"), ("Copy", "c", "<Primary>c"), ("Paste", "p", "<Primary>v"),
             ("Select All", "a", "<Primary>a")],
    "View": [("Reload", "", "")],
}


class MenuBarTest(harness.DesktopTest):
    def setUp(self):
        super().setUp()
        self.server = self.serve(pages.PAGE_PORT, pages.routes())

    # -- helpers -----------------------------------------------------------
    def start(self):
        prog = self.launch(PROGRAM)
        window = prog.main_window()
        load = wait_for(lambda: pages.reports(self.server, "load"), timeout=60,
                        message="the home page")[0]
        # Everything below waits for the menu bar to be there.
        wait_for(lambda: self.menu(prog, "File"), timeout=60, message="the menu bar")
        self.desktop.x("xdotool", "windowactivate", "--sync", str(window), check=False)
        return prog, window, load

    def menu(self, prog, name, item=None):
        """The menu `name` of the main window's bar, or its entry `item`."""
        for entry in self.desktop.menus(prog.pid):
            path = entry["path"]
            if path[0] != "Orvane Network" or len(path) < 3 or path[2] != name:
                continue
            if item is None and len(path) == 3:
                return entry
            if item is not None and len(path) == 4 and path[3] == item:
                return entry
        return None

    def click_entry(self, entry):
        self.desktop.click(entry["x"] + entry["width"] // 2, entry["y"] + entry["height"] // 2)

    def open_menu(self, prog, name):
        """Clicks `name` in the menu bar and waits for its items to show."""
        self.click_entry(self.menu(prog, name))
        first = EXPECTED_MENUS[name][0][0]
        return wait_for(lambda: (lambda e: e if e and e["showing"] and e["width"] > 1 else None)(
            self.menu(prog, name, first)), timeout=30, message="the %s menu to open" % name)

    def choose(self, prog, name, item):
        """Chooses `item` in the menu `name` with the pointer."""
        self.open_menu(prog, name)
        entry = wait_for(lambda: (lambda e: e if e and e["showing"] and e["width"] > 1 else None)(
            self.menu(prog, name, item)), timeout=30, message="%s > %s" % (name, item))
        self.click_entry(entry)

    def clipboard(self):
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.desktop.env(),
                                capture_output=True, text=True, timeout=30)
        return result.stdout if result.returncode == 0 else None

    # -- tests -------------------------------------------------------------
    def test_menus_hold_their_items_and_show_shortcuts_the_page_keeps(self):
        prog, window, load = self.start()
        entries = self.desktop.menus(prog.pid)
        bar = [e["name"] for e in entries
               if e["path"][0] == "Orvane Network" and e["role"] == "menu" and len(e["path"]) == 3]
        self.assertEqual(bar, ["File", "Edit", "View"])
        for name, expected in EXPECTED_MENUS.items():
            items = [e for e in entries if e["path"][0] == "Orvane Network" and
                     len(e["path"]) == 4 and e["path"][2] == name]
            seen = []
            for e in items:
                # "mnemonic;full mnemonic path;accelerator"
                mnemonic, _, accelerator = (e["shortcut"].split(";") + ["", "", ""])[:3]
                seen.append((e["name"], mnemonic, accelerator))
                self.assertEqual(e["role"], "separator" if not e["name"] else "menu item", e)
            self.assertEqual(seen, expected, name)

        # The menus opened with their mnemonics from the keyboard, so the
        # underlined letters show, for the artifacts.
        for name, key in (("File", "alt+f"), ("Edit", "alt+e"), ("View", "alt+v")):
            self.desktop.key(window, key)
            first = EXPECTED_MENUS[name][0][0]
            wait_for(lambda: (self.menu(prog, name, first) or {}).get("showing"), timeout=30,
                     message="the %s menu to open" % name)
            time.sleep(0.5)  # let the menu paint before the screenshot
            self.shot(name.lower() + "-menu")
            self.desktop.x("xdotool", "key", "Escape")
            time.sleep(0.5)  # the page repaints where the menu was
            wait_for(lambda: not (self.menu(prog, name, first) or {}).get("showing"), timeout=30,
                     message="the %s menu to close" % name)
            self.desktop.x("xdotool", "key", "Escape")

        # The displayed shortcuts are not bound by the menu: each key reaches
        # the page.
        self.desktop.click_page(window, load, "field")
        keys = ["ctrl+z", "ctrl+shift+z", "ctrl+x", "ctrl+c", "ctrl+v", "ctrl+a"]
        for key in keys:
            self.desktop.x("xdotool", "key", "--clearmodifiers", key)
        seen = wait_for(lambda: (lambda r: r if len(r) >= len(keys) else None)(
            pages.reports(self.server, "key")), timeout=30, message="the keys in the page")
        self.assertEqual([("ctrl+shift+" if r["shift"] else "ctrl+") + r["key"] for r in seen],
                         keys)
        self.assertTrue(prog.running())

    def test_reload_reloads_the_page_now_shown(self):
        prog, window, load = self.start()
        self.desktop.click_page(window, load, "next")
        wait_for(lambda: self.server.count("/second") == 1, timeout=60, message="the second page")
        wait_for(lambda: len(pages.reports(self.server, "load")) == 2, timeout=60,
                 message="the second page to load")
        self.choose(prog, "View", "Reload")
        wait_for(lambda: self.server.count("/second") == 2, timeout=60, message="the reload")
        loads = wait_for(lambda: (lambda r: r if len(r) == 3 else None)(
            pages.reports(self.server, "load")), timeout=60, message="the reloaded page")
        self.assertEqual(loads[2]["href"], pages.HOME + "second")
        self.assertEqual(self.server.count("/"), 1, "the reload must not go back home")
        self.assertTrue(self.desktop.is_viewable(window))
        self.assertEqual(prog.quit_through_tray(), 0)

    def test_copy_and_paste_through_the_edit_menu(self):
        prog, window, load = self.start()
        self.assertNotEqual((self.clipboard() or "").strip(), PROBE)
        # A triple click selects the whole paragraph.
        _, height = self.desktop.window_size(window)
        rect = load["rects"]["selectable"]
        top = height - load["innerHeight"]
        self.desktop.x("xdotool", "mousemove", "--window", str(window),
                       str(int(rect[0] + 20)), str(int(top + rect[1] + rect[3] / 2)))
        self.desktop.x("xdotool", "click", "--repeat", "3", "--delay", "120", "1")
        time.sleep(0.3)
        self.shot("selected")

        self.choose(prog, "Edit", "Copy")
        wait_for(lambda: (self.clipboard() or "").strip() == PROBE, timeout=30,
                 message="the selection on the clipboard")

        self.desktop.click_page(window, load, "field")
        self.choose(prog, "Edit", "Paste")
        field = wait_for(lambda: pages.reports(self.server, "field"), timeout=30,
                         message="the paste into the field")
        self.assertEqual(field[-1]["value"].strip(), PROBE)
        time.sleep(0.3)
        self.shot("pasted")
        self.assertEqual(prog.quit_through_tray(), 0)

    def test_select_all_cut_undo_and_redo_through_the_edit_menu(self):
        prog, window, load = self.start()
        typed = "orvane-typed-text"
        self.desktop.click_page(window, load, "field")
        self.desktop.x("xdotool", "type", "--delay", "30", typed)

        def field_value(expected):
            return wait_for(lambda: (lambda r: r and r[-1]["value"] == expected)(
                pages.reports(self.server, "field")), timeout=30,
                message="the field to hold %r" % expected)

        field_value(typed)
        self.choose(prog, "Edit", "Select All")
        self.choose(prog, "Edit", "Cut")
        field_value("")
        wait_for(lambda: self.clipboard() == typed, timeout=30, message="the cut text")
        self.choose(prog, "Edit", "Undo")
        field_value(typed)
        self.choose(prog, "Edit", "Redo")
        field_value("")
        self.assertEqual(prog.quit_through_tray(), 0)

    def test_close_window_hides_and_quit_ends_the_program(self):
        prog, window, _ = self.start()
        prog.tray_item()  # the tray shows the icon, so a close hides
        self.choose(prog, "File", "Close Window")
        wait_for(lambda: not self.desktop.is_viewable(window), message="the window to hide")
        self.assertTrue(prog.running())
        self.desktop.tray.click(prog.tray_item(), "Show Orvane")
        wait_for(lambda: self.desktop.is_viewable(window), message="the window to come back")
        self.desktop.x("xdotool", "windowactivate", "--sync", str(window), check=False)
        self.choose(prog, "File", "Quit")
        self.assertEqual(prog.wait_exit(60), 0, prog.output()[-2000:])
        self.assertEqual(self.server.count("/"), 1)

    def test_windows_opened_by_the_page_have_no_menu_bar(self):
        prog, window, load = self.start()
        _, height = self.desktop.window_size(window)
        self.assertGreater(height - load["innerHeight"], 10, "the main window has a menu bar")
        self.desktop.click_page(window, load, "open")
        child_title = pages.HOME + "child"
        child = wait_for(lambda: next(iter(self.desktop.windows(pid=prog.pid,
                                                                 name="^" + child_title + "$")),
                                      None), timeout=60, message="the page's window")
        report = wait_for(lambda: pages.reports(self.server, "child"), timeout=60,
                          message="the page's window to load")[0]
        _, child_height = self.desktop.window_size(child)
        self.assertEqual(child_height, report["innerHeight"], "the page fills the whole window")
        bars = [e["path"][0] for e in self.desktop.menus(prog.pid) if e["role"] == "menu bar"]
        self.assertEqual(bars, ["Orvane Network"])
        time.sleep(0.5)
        self.shot("page-window")
        self.assertEqual(prog.quit_through_tray(), 0)


if __name__ == "__main__":
    harness.main()
