# SPDX-License-Identifier: MIT
"""The program in a real GNOME Shell session (Wayland, with Xwayland), the
AppIndicator extension as the tray: "Show Orvane", chosen in the top bar's
menu with the pointer, brings the window to the front, focused and without
reloading the page, whether it was hidden, behind another window or
minimized; natively on Wayland and through Xwayland. When the tray goes
away while the window is hidden, the window comes back, and a close then
ends the program."""
import itertools
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gnome_session  # noqa: E402
import harness  # noqa: E402
import pages  # noqa: E402
import screen_pixels  # noqa: E402
from harness import wait_for  # noqa: E402

PROGRAM = harness.program("orvane-e2e-0.1.0")
HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Orvane Network"
NORMAL_WINDOW = 0  # Meta.WindowType.NORMAL


def hide(test, window):
    # The close button's request; with a tray showing the icon it hides.
    test.session.act_on(window["id"], "delete(global.get_current_time())")
    wait_for(lambda: not test.main_windows(), message="the window to hide")


def cover(test, window):
    cover = test.cover_window()
    test.session.act_on(cover["id"], "activate(global.get_current_time())")

    def covered():
        # One snapshot of the stack: the program's window may be mapped anew
        # (a new id) between two queries.
        stack = test.session.windows()
        ids = [w["id"] for w in stack]
        main = next((w for w in stack if w["pid"] == test.proc.pid and w["title"] == TITLE),
                    None)
        top = next((w for w in stack if w["id"] == cover["id"]), None)
        return main and top and top["focus"] and ids.index(top["id"]) > ids.index(main["id"])

    wait_for(covered, message="the other window to cover the program's")


def minimize(test, window):
    test.session.act_on(window["id"], "minimize()")
    wait_for(lambda: test.main_window() and test.main_window()["minimized"],
             message="the window to minimize")


# Where the window is before "Show Orvane": (name, how it gets there).
STATES = [("hidden", hide), ("behind-another-window", cover), ("minimized", minimize)]

# How "Show Orvane" is chosen: with the pointer in the top bar, where the
# panel hands over an activation token first; as a bare menu event, as from
# a panel that hands over none; after a token the compositor never issued,
# which it refuses.
TRIGGERS = [
    ("top-bar", lambda session, pid: session.choose_in_tray(pid, "Show Orvane")),
    ("no-token", lambda session, pid: session.send_menu_event(pid, "Show Orvane")),
    ("refused-token", lambda session, pid: session.send_menu_event(
        pid, "Show Orvane", token="orvane-test/never-issued_TIME1")),
]


class GnomeShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Before any thread starts: the session may move this process into a
        # private mount namespace.
        started = time.monotonic()
        try:
            cls.session = gnome_session.make_session()
        except gnome_session.Unavailable as error:
            raise unittest.SkipTest("GNOME Shell cannot run on this machine: %s" % error)
        print("GNOME Shell session up in %.1f s" % (time.monotonic() - started), file=sys.stderr)
        cls.binary = os.path.join(cls.session.tmp, os.path.basename(PROGRAM))
        shutil.copy(PROGRAM, cls.binary)
        os.chmod(cls.binary, 0o755)
        cls.cover_proc = None

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        shutil.rmtree(cls.session.tmp, ignore_errors=True)

    def setUp(self):
        self.server = harness.PageServer(pages.PAGE_PORT, pages.routes())
        self.addCleanup(self.server.stop)
        self.session.set_extension(True)

    # -- helpers ---------------------------------------------------------
    def launch(self, backend):
        extra = {"WAYLAND_DISPLAY": "wayland-0", "DISPLAY": self.session.x_display,
                 "XAUTHORITY": self.session.x_authority}
        if backend == "x11":
            extra["GDK_BACKEND"] = "x11"
        log = open(os.path.join(self.session.tmp, "program-%s.log" % backend), "w+")
        self.addCleanup(log.close)
        proc = self.session.spawn([self.binary], env=self.session.env(**extra), log=log)
        self.addCleanup(self.stop, proc)
        self.proc, self.log = proc, log
        return proc

    def stop(self, proc):
        if proc.poll() is None:
            os.killpg(proc.pid, 15)
            proc.wait(30)

    def painted_shot(self, name, rect):
        """Screenshots until the page shows in the window at `rect`."""
        def painted():
            return screen_pixels.page_painted(self.shot(name), rect)

        wait_for(painted, timeout=30, interval=0.2,
                 message="the page to show in the window at %s (%s)" % (rect, name))

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()[-3000:]

    def main_windows(self):
        return self.session.windows(pid=self.proc.pid, title=TITLE)

    def main_window(self):
        found = self.main_windows()
        return found[0] if found else None

    def cover_window(self):
        if self.cover_proc is None or self.cover_proc.poll() is not None:
            type(self).cover_proc = self.session.spawn(
                ["/usr/bin/python3", os.path.join(HERE, "plain_window.py"), "Cover window",
                 "1800", "1000"])
        return wait_for(lambda: next(iter(self.session.windows(pid=self.cover_proc.pid)), None),
                        timeout=60, message="the other program's window")

    def shot(self, name):
        path = os.path.join(harness.ARTIFACTS, "%s-%s.png" % (self.id().split(".")[-1], name))
        time.sleep(0.5)  # let the last frame reach the screen
        return self.session.screenshot(path)

    def in_front(self):
        """The main window when it is shown, focused and above every other
        normal window."""
        stack = [w for w in self.session.windows() if w["showing"] and w["type"] == NORMAL_WINDOW]
        top = stack[-1] if stack else None
        if top and top["pid"] == self.proc.pid and top["title"] == TITLE and top["focus"] and \
                top["rect"][2] > 0:
            return top
        return None

    def settled_in_front(self, hold=2.0):
        """in_front once it has held, for the same window, for `hold` seconds:
        a refused token is followed by a late remap, which must have settled
        before the next row puts the window away."""
        first = {}

        def held():
            front = self.in_front()
            if not front or first.get("id") != front["id"]:
                first.clear()
                if front:
                    first.update(id=front["id"], since=time.monotonic())
                return None
            return front if time.monotonic() - first["since"] >= hold else None
        return held

    # -- the rows --------------------------------------------------------
    def check_show_rows(self, backend):
        self.launch(backend)
        window = wait_for(self.main_window, timeout=120, message="the main window")
        self.assertEqual(window["wayland"], backend == "wayland", window)
        wait_for(lambda: pages.reports(self.server, "load"), timeout=90, message="the page")
        wait_for(lambda: self.session.tray_icon_rect(self.proc.pid), timeout=90,
                 message="the icon in the top bar")
        front = wait_for(self.in_front, timeout=30, message="the new window to be in front")
        size = front["rect"][2:]
        self.painted_shot("started", front["rect"])

        for (trigger, choose), (state, put_away) in itertools.product(TRIGGERS, STATES):
            name = trigger + "-" + state
            with self.subTest(row=name):
                window = self.main_window()
                put_away(self, window)
                self.shot(name)
                choose(self.session, self.proc.pid)
                try:
                    front = wait_for(self.settled_in_front(), timeout=30,
                                     message="the window in front and focused")
                except AssertionError:
                    self.shot(name + "-failed")
                    raise AssertionError("%s: not in front: %s\nprogram output:\n%s" % (
                        name, self.session.windows(), self.output()))
                self.assertFalse(front["minimized"])
                self.assertFalse(front["attention"], front)
                self.assertEqual(front["rect"][2:], size, "the window keeps its size")
                self.assertEqual(self.server.count("/"), 1, "Show must not reload the page")
                if trigger == "top-bar":
                    # The panel handed its token over, and the item took it.
                    self.assertIs(self.session.eval("%s._indicator._hasProvideXdgActivationToken"
                                                    % self.session.tray_button(self.proc.pid)),
                                  True)
                self.painted_shot(name + "-shown", front["rect"])

        # The tray goes away while the window is hidden: the window comes
        # back; with no tray a close then ends the program.
        hide(self, self.main_window())
        self.session.set_extension(False)
        wait_for(lambda: (self.main_window() or {}).get("showing"), timeout=30,
                 message="the window to come back")
        self.assertEqual(self.server.count("/"), 1)
        self.painted_shot("tray-gone", self.main_window()["rect"])
        self.session.act_on(self.main_window()["id"], "delete(global.get_current_time())")
        self.assertEqual(self.proc.wait(60), 0, self.output())

    def test_show_orvane_on_native_wayland(self):
        self.check_show_rows("wayland")

    def test_show_orvane_under_xwayland(self):
        self.check_show_rows("x11")


if __name__ == "__main__":
    harness.main_reporting_skip()
