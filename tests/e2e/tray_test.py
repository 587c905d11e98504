# SPDX-License-Identifier: MIT
"""The tray: its item and menu as a panel sees them over D-Bus, revealing and
quitting, the icon file, closing without a tray, and a desktop without any
indicator library."""
import os
import shutil
import stat
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import pages  # noqa: E402
from harness import wait_for  # noqa: E402

PROGRAM = harness.program("orvane-e2e-0.1.0")
HERE = os.path.dirname(os.path.abspath(__file__))
WINDOW_ICON = os.path.join(os.environ.get("ORVANE_SOURCE_DIR", os.path.join(HERE, "..", "..")),
                           "icons", "32x32.png")
LIBRARY_DIR = "/usr/lib/x86_64-linux-gnu"
INDICATOR_NAMES = ["libayatana-appindicator3.so.1", "libappindicator3.so.1",
                   "libayatana-appindicator3.so", "libappindicator3.so"]
FATAL = "Failed to load ayatana-appindicator3 or appindicator3 dynamic library"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG file" % path)
    return struct.unpack(">II", head[16:24])


def rgba_pixels(path):
    """The image's pixels as RGBA rows without padding."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    image = GdkPixbuf.Pixbuf.new_from_file(path)
    if not image.get_has_alpha():
        image = image.add_alpha(False, 0, 0, 0)
    data, stride, width = image.get_pixels(), image.get_rowstride(), image.get_width()
    return b"".join(data[row * stride:row * stride + width * 4]
                    for row in range(image.get_height()))


class TrayTest(harness.DesktopTest):
    def setUp(self):
        super().setUp()
        self.server = self.serve(pages.PAGE_PORT, pages.routes())

    def test_item_menu_reveal_and_quit_while_hidden(self):
        prog = self.launch(PROGRAM)
        window = prog.main_window()
        item = prog.tray_item()
        wait_for(lambda: pages.reports(self.server, "load"), timeout=60, message="the page")

        # One item, whose menu holds exactly the two commands, in order.
        self.assertEqual(len(self.desktop.tray.items()), 1, self.desktop.tray.items())
        entries = self.desktop.tray.menu_items(item)
        self.assertEqual([label for _, label, _ in entries], ["Show Orvane", "Quit"], entries)
        for _, label, props in entries:
            self.assertNotEqual(props.get("type"), "separator", label)
            self.assertTrue(bool(props.get("visible", True)), label)
            self.assertTrue(bool(props.get("enabled", True)), label)

        # The icon is a PNG of the window icon in a directory only the user
        # can read, inside the user's runtime directory.
        info = self.desktop.tray.icon_info(item)
        icon_dir = str(info["IconThemePath"])
        icon_file = os.path.join(icon_dir, str(info["IconName"]) + ".png")
        self.assertTrue(os.path.isfile(icon_file), info)
        self.assertEqual(png_size(icon_file), (32, 32))
        self.assertEqual(rgba_pixels(icon_file), rgba_pixels(WINDOW_ICON),
                         "the tray shows the default window icon")
        self.assertEqual(os.path.dirname(icon_dir), self.desktop.runtime_dir)
        self.assertEqual(stat.S_IMODE(os.stat(icon_dir).st_mode), 0o700)

        # With a tray showing the item, a close request hides the window.
        self.desktop.close_window(window)
        wait_for(lambda: not self.desktop.is_viewable(window), message="the window to hide")
        self.assertTrue(prog.running())

        # "Show Orvane" maps the same window again and gives it the focus;
        # the page was not loaded again.
        self.desktop.tray.click(item, "Show Orvane")
        wait_for(lambda: self.desktop.is_viewable(window), message="the window to map")
        wait_for(lambda: self.desktop.active_window() == window, message="the window to be active")
        self.assertEqual(self.server.count("/"), 1)
        time.sleep(1)  # let the window paint before the screenshot
        self.shot("revealed")

        # "Quit" while the window is hidden: status 0, the item leaves the
        # watcher and the icon file leaves the disk.
        self.desktop.close_window(window)
        wait_for(lambda: not self.desktop.is_viewable(window), message="the window to hide again")
        self.desktop.tray.click(item, "Quit")
        self.assertEqual(prog.wait_exit(60), 0, prog.output()[-2000:])
        wait_for(lambda: item not in self.desktop.tray.items(), message="the item to leave the watcher")
        self.assertFalse(os.path.exists(icon_file))
        self.assertFalse(os.path.exists(icon_dir))

    def test_item_registers_when_the_session_bus_is_slow_to_answer(self):
        # The indicator library asks for the bus and watches for the tray
        # watcher at once; a slow first handshake must not leave the item
        # unregistered (the window could then never come back).
        shim = os.path.join(self.desktop.tmp, "slow_bus_shim.so")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gio-2.0"],
                               capture_output=True, text=True)
        if flags.returncode != 0 or shutil.which("cc") is None:
            self.skipTest("no C compiler or gio-2.0 development files to build the bus shim")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, os.path.join(HERE, "slow_bus_shim.c"),
                        *flags.stdout.split(), "-ldl"], check=True)
        prog = self.launch(PROGRAM, LD_PRELOAD=shim)
        prog.main_window()
        item = prog.tray_item()
        self.assertEqual([label for _, label, _ in self.desktop.tray.menu_items(item)],
                         ["Show Orvane", "Quit"])
        self.assertEqual(prog.quit_through_tray(), 0)

    def test_show_raises_a_visible_window_from_behind_another(self):
        prog = self.launch(PROGRAM)
        window = prog.main_window()
        item = prog.tray_item()
        wait_for(lambda: pages.reports(self.server, "load"), timeout=60, message="the page")
        self.desktop.x("xdotool", "windowmove", "--sync", str(window), "0", "0")
        before = self.desktop.window_geometry(window)

        cover = self.desktop.spawn_window(os.path.join(HERE, "plain_window.py"),
                                          "Cover window", "1500", "950")
        self.desktop.x("xdotool", "windowmove", "--sync", str(cover), "0", "0")
        self.desktop.x("xdotool", "windowactivate", "--sync", str(cover))
        wait_for(lambda: self.desktop.active_window() == cover, message="the cover to be active")
        wait_for(lambda: self.desktop.stacking()[-1] == cover, message="the cover on top")
        time.sleep(0.5)
        self.shot("covered")

        self.desktop.tray.click(item, "Show Orvane")
        wait_for(lambda: self.desktop.active_window() == window, message="the window to be active")
        stacking = self.desktop.stacking()
        self.assertGreater(stacking.index(window), stacking.index(cover), stacking)
        self.assertTrue(self.desktop.is_viewable(window))
        self.assertEqual(self.desktop.window_geometry(window), before)
        self.assertEqual(self.server.count("/"), 1, "revealing must not reload the page")
        time.sleep(0.5)
        self.shot("raised")
        self.assertEqual(prog.quit_through_tray(), 0)


class WithoutTrayTest(harness.DesktopTest):
    tray_host = False

    def setUp(self):
        super().setUp()
        self.server = self.serve(pages.PAGE_PORT, pages.routes())

    def test_close_request_ends_the_program_with_status_0(self):
        # No StatusNotifier watcher on the bus: a hidden window could never
        # come back, so a close ends the program instead.
        prog = self.launch(PROGRAM)
        window = prog.main_window()
        wait_for(lambda: pages.reports(self.server, "load"), timeout=60, message="the page")
        self.desktop.close_window(window)
        self.assertEqual(prog.wait_exit(60), 0, prog.output()[-2000:])
        leftovers = [name for name in os.listdir(self.desktop.runtime_dir)
                     if name.startswith("orvane-tray-")]
        self.assertEqual(leftovers, [], "the exit clean-up removes the icon directory")

    def test_close_request_hides_while_a_system_tray_shows_the_fallback_icon(self):
        # An XEmbed system tray and no StatusNotifier watcher: the indicator
        # falls back to a status icon in that tray, whose menu brings the
        # window back, so a close hides as with a panel.
        if shutil.which("trayer") is None:
            self.skipTest("trayer (an XEmbed system tray) is not installed")
        self.desktop.spawn(["trayer", "--edge", "bottom", "--width", "10", "--height", "32"])
        prog = self.launch(PROGRAM)
        window = prog.main_window()
        wait_for(lambda: pages.reports(self.server, "load"), timeout=60, message="the page")
        icon = int(wait_for(lambda: self.desktop.x(
            "xdotool", "search", "--classname", "^orvane-network-%d$" % prog.pid,
            check=False).split(), timeout=60, message="the fallback icon in the tray")[0])

        def choose(label):
            x, y, width, height = self.desktop.window_geometry(icon)
            self.desktop.click(x + width // 2, y + height // 2)
            entry = wait_for(lambda: next((e for e in self.desktop.menus(prog.pid)
                                           if e["name"] == label and e["showing"] and
                                           e["role"] == "menu item" and
                                           e["path"][0] != "Orvane Network"), None),
                             timeout=30, message="the fallback menu entry " + label)
            self.desktop.click(entry["x"] + entry["width"] // 2, entry["y"] + entry["height"] // 2)

        self.desktop.close_window(window)
        wait_for(lambda: not self.desktop.is_viewable(window), message="the window to hide")
        self.assertTrue(prog.running(), "a close must hide while a tray shows the icon")
        choose("Show Orvane")
        wait_for(lambda: self.desktop.is_viewable(window), message="the window to come back")
        time.sleep(0.5)
        self.shot("fallback-revealed")
        choose("Quit")
        self.assertEqual(prog.wait_exit(60), 0, prog.output()[-2000:])

    def test_no_indicator_library_stops_start_up_with_101(self):
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("cannot hide the indicator libraries: unshare -m is not permitted "
                          "here (%s)" % probe.stderr.decode(errors="replace").strip())
        empty = os.path.join(self.desktop.tmp, "empty.so")
        open(empty, "w").close()
        # Every name that exists on this system is covered by the empty file
        # inside a private mount namespace; the names that do not exist fail
        # on their own.
        hidden = [os.path.join(LIBRARY_DIR, name) for name in INDICATOR_NAMES
                  if os.path.exists(os.path.join(LIBRARY_DIR, name))]
        self.assertTrue(hidden, "no indicator library installed to hide")
        script = "".join("mount --bind '%s' '%s' && " % (empty, path) for path in hidden)
        prog = self.launch("unshare", ["-m", "sh", "-c", script + 'exec "$0"', PROGRAM])
        status = prog.wait_exit(120)
        output = prog.output()
        self.assertEqual(status, 101, output)
        lines = output.splitlines()
        self.assertIn(FATAL, lines, output)
        errors = lines[lines.index(FATAL) + 1:lines.index(FATAL) + 5]
        self.assertEqual(len(errors), 4, output)
        for name, error in zip(INDICATOR_NAMES, errors):
            self.assertIn(name, error, output)
        # The message stands alone: no other wording wraps it.
        self.assertNotIn("Failed to setup app", output)
        # The host's libraries are untouched.
        for path in hidden:
            self.assertGreater(os.path.getsize(path), 0, path)


if __name__ == "__main__":
    harness.main()
