# SPDX-License-Identifier: MIT
"""The main window: what it shows, closing, new windows, web data."""
import os
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import pages  # noqa: E402
from harness import wait_for  # noqa: E402

PROGRAM = harness.program("orvane-e2e-0.1.0")
IDENTIFIER = "dov.aderaviredozi.zevo"


class MainWindowTest(harness.DesktopTest):
    def setUp(self):
        super().setUp()
        self.state = {}
        self.server = self.serve(pages.PAGE_PORT, pages.routes(self.state))

    def wait_loads(self, count):
        return wait_for(lambda: len(pages.reports(self.server, "load")) >= count and
                        pages.reports(self.server, "load"), timeout=60,
                        message="%d page loads" % count)

    def test_window_shows_home_page_and_close_only_hides_it(self):
        prog = self.launch(PROGRAM)
        window = prog.main_window()
        self.assertEqual(self.desktop.window_title(window), "Orvane Network")
        self.assertEqual(self.desktop.window_size(window), (1280, 800))
        load = self.wait_loads(1)[0]
        self.assertEqual(load["href"], pages.HOME)
        self.assertEqual(self.server.requests[0][1], "/")
        time.sleep(1)  # let the page paint before the screenshot
        self.shot("home-page")

        prog.tray_item()
        self.desktop.close_window(window)
        wait_for(lambda: not self.desktop.is_viewable(window), message="the window to hide")
        time.sleep(1)
        self.assertTrue(prog.running(), "closing the window must not end the program")
        self.shot("closed-hidden")

        # A second launch is an independent instance with its own window.
        second = self.launch(PROGRAM)
        second_window = second.main_window()
        self.assertNotEqual(second_window, window)
        self.assertTrue(prog.running() and second.running())
        self.assertEqual(second.quit_through_tray(), 0)
        self.assertTrue(prog.running())
        self.assertEqual(prog.quit_through_tray(), 0)

    def test_page_window_is_plain_and_closing_it_leaves_the_main_window(self):
        prog = self.launch(PROGRAM)
        window = prog.main_window()
        load = self.wait_loads(1)[0]
        # A real click is a user gesture, so the engine lets the page open
        # the window.
        self.desktop.click_page(window, load, "open")
        child_title = pages.HOME + "child"
        child = wait_for(lambda: next(iter(self.desktop.windows(pid=prog.pid,
                                                                 name="^" + child_title + "$")),
                                      None), message="the page's new window")
        wait_for(lambda: self.server.count("/child") >= 1, message="the child page")
        time.sleep(1)
        self.shot("new-window")
        self.desktop.close_window(child)
        wait_for(lambda: not self.desktop.windows(pid=prog.pid, name="^" + child_title + "$",
                                                  only_visible=False),
                 message="the new window to be destroyed")
        self.assertTrue(self.desktop.is_viewable(window))
        self.assertTrue(prog.running())

    def test_cookies_and_storage_survive_restart_and_two_instances(self):
        data_dir = os.path.join(self.desktop.home, ".local", "share", IDENTIFIER)
        self.state["set"] = "first"
        first = self.launch(PROGRAM)
        first.main_window()
        self.wait_loads(1)
        first.tray_item()
        self.state["set"] = "second"
        second = self.launch(PROGRAM)
        second.main_window()
        self.wait_loads(2)
        second.tray_item()
        self.assertEqual(stat.S_IMODE(os.stat(data_dir).st_mode), 0o700)
        self.assertEqual(first.quit_through_tray(), 0)
        self.assertEqual(second.quit_through_tray(), 0)

        with open(os.path.join(data_dir, "cookies")) as cookies:
            text = cookies.read()
        self.assertIn("probe_first", text)
        self.assertIn("probe_second", text)

        self.state["set"] = ""
        third = self.launch(PROGRAM)
        third.main_window()
        load = self.wait_loads(3)[2]
        self.assertIn("probe_first=first", load["cookie"])
        self.assertIn("probe_second=second", load["cookie"])
        cookie_requests = [headers.get("Cookie", "") for method, path, headers
                           in self.server.requests if method == "GET" and path == "/"]
        self.assertIn("probe_first=first", cookie_requests[-1])
        self.assertEqual(load["storage"], {"probe_first": "first", "probe_second": "second"})
        self.assertEqual(third.quit_through_tray(), 0)

    def test_relative_xdg_data_home_falls_back_to_local_share(self):
        prog = self.launch(PROGRAM, XDG_DATA_HOME="relative/data")
        prog.main_window()
        self.wait_loads(1)
        expected = os.path.join(self.desktop.home, ".local", "share", IDENTIFIER)
        wait_for(lambda: os.path.isdir(expected), message="the web data directory")
        self.assertFalse(os.path.exists(os.path.join(self.desktop.home, "relative")))

    def test_data_directory_that_cannot_be_created_stops_start_up(self):
        blocker = os.path.join(self.desktop.tmp, "not-a-directory")
        with open(blocker, "w") as f:
            f.write("a file where the data directory's parent should be")
        prog = self.launch(PROGRAM, XDG_DATA_HOME=os.path.join(blocker, "data"))
        self.assertEqual(prog.wait_exit(60), 101)
        self.assertIn("Failed to setup app: error encountered during setup hook: ", prog.output())
        self.assertFalse(self.desktop.windows(pid=prog.pid, name="^Orvane Network$"))

    def test_file_dropped_from_the_desktop_reaches_the_page(self):
        prog = self.launch(PROGRAM)
        window = prog.main_window()
        load = self.wait_loads(1)[0]
        document = os.path.join(self.desktop.tmp, "identity-card.png")
        contents = b"\x89PNG\r\n\x1a\n-identity-card-"
        with open(document, "wb") as f:
            f.write(contents)
        source_log = os.path.join(self.desktop.tmp, "drag-source.log")
        with open(source_log, "w") as log:
            source = subprocess.Popen(
                ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "drag_source.py"),
                 document], env=self.desktop.env(), stdout=log, start_new_session=True)
        self.addCleanup(source.wait)
        self.addCleanup(source.kill)
        source_window = wait_for(lambda: next(iter(self.desktop.windows(
            name="^Drag source$")), None), message="the drag source")
        self.desktop.x("xdotool", "windowmove", str(source_window), "1300", "100")
        self.desktop.x("xdotool", "windowmove", str(window), "0", "0")

        def origin(win):
            info = self.desktop.x("xwininfo", "-id", str(win))
            return (int(info.split("Absolute upper-left X:")[1].split()[0]),
                    int(info.split("Absolute upper-left Y:")[1].split()[0]))

        wait_for(lambda: origin(source_window)[0] >= 1300 and origin(window)[0] < 100,
                 message="the windows to move")
        sx, sy = origin(source_window)
        start = (sx + 100, sy + 60)
        # The middle of the page's upload area, on the screen.
        wx, wy = origin(window)
        _, height = self.desktop.window_size(window)
        rect = load["rects"]["drop"]
        end = (wx + int(rect[0] + rect[2] / 2),
               wy + height - load["innerHeight"] + int(rect[1] + rect[3] / 2))
        self.desktop.x("xdotool", "mousemove", "--sync", str(start[0]), str(start[1]))
        self.shot("drag-start")
        self.desktop.x("xdotool", "mousedown", "1")
        # Move in steps, as a hand does, so both toolkits see the drag begin
        # and the page sees it enter.
        for step in range(1, 21):
            self.desktop.x("xdotool", "mousemove", str(start[0] + (end[0] - start[0]) * step // 20),
                           str(start[1] + (end[1] - start[1]) * step // 20))
            time.sleep(0.05)
        wiggle = [0]

        def entered():
            # The engine asks the source for the data before it tells the
            # page; a little motion keeps the drag protocol going meanwhile.
            wiggle[0] = 1 - wiggle[0]
            self.desktop.x("xdotool", "mousemove", str(end[0] + wiggle[0]), str(end[1]))
            return pages.reports(self.server, "dragenter")

        enter = wait_for(entered, timeout=60, interval=0.3, message="the drag to enter the page")
        self.assertIn("text/uri-list", enter[0]["types"], enter[0])

        def accepted():
            with open(source_log) as log:
                return log.read().splitlines()[-1:] == ["action COPY"]

        # The page took the drag (its dragover handler says so): the target
        # answers the source with a copy, as it does for a file manager.
        wait_for(lambda: entered() and accepted(), timeout=60, interval=0.3,
                 message="the page to accept the drag")
        self.shot("dragging-file")
        self.desktop.x("xdotool", "mouseup", "1")
        drop = wait_for(lambda: pages.reports(self.server, "drop"), timeout=60,
                        message="the page's drop handler")[0]
        # The upload area's drop handler gets the file itself: its name, type
        # and bytes; the file's path on this machine stays hidden.
        self.assertEqual(drop["files"], ["identity-card.png"], drop)
        self.assertEqual(drop["mime"], ["image/png"], drop)
        self.assertEqual(drop["contents"], [contents.hex()], drop)
        self.assertEqual(drop["target"], "drop", drop)
        self.assertIn("Files", drop["types"], drop)
        self.assertNotIn(self.desktop.tmp, repr(drop))
        time.sleep(1)
        self.shot("dropped")
        self.assertTrue(prog.running())
        self.assertEqual(len(pages.reports(self.server, "drop")), 1)


if __name__ == "__main__":
    harness.main()
