# SPDX-License-Identifier: MIT
"""The program on KWin's Wayland session (Plasma 5.27's compositor), with a
panel that hands over no activation token, as Plasma's tray delivers a
menu choice: "Show Orvane" brings the window to the front, focused and
without reloading the page, whether it was hidden, behind another window or
minimized. When the panel goes away while the window is hidden, the window
comes back, and a close then ends the program."""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import kwin_session  # noqa: E402
import pages  # noqa: E402
import screen_pixels  # noqa: E402
from harness import wait_for  # noqa: E402

PROGRAM = harness.program("orvane-e2e-0.1.0")
HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Orvane Network"
COVER = "Cover window"


def close(test):
    # The close button's request; with a tray showing the icon it hides.
    test.session.act_on(TITLE, test.proc.pid, "c.closeWindow()")
    wait_for(lambda: not test.main_window(), message="the window to hide")


def cover(test):
    test.cover_window()
    test.session.act_on(COVER, test.cover_proc.pid, "workspace.activeClient = c")
    wait_for(lambda: (test.session.windows()[-1]["title"] == COVER and
                      test.session.windows()[-1]["focus"]),
             message="the other window to cover the program's")


def minimize(test):
    test.session.act_on(TITLE, test.proc.pid, "c.minimized = true")
    wait_for(lambda: (test.main_window() or {}).get("minimized"), message="the window to minimize")


# Where the window is before "Show Orvane": (name, how it gets there).
STATES = [("hidden", close), ("behind-another-window", cover), ("minimized", minimize)]


class KWinTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        started = time.monotonic()
        try:
            cls.session = kwin_session.make_session()
        except kwin_session.Unavailable as error:
            raise unittest.SkipTest("KWin cannot run on this machine: %s" % error)
        print("KWin session up in %.1f s" % (time.monotonic() - started), file=sys.stderr)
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

    def main_window(self):
        return next(iter(self.session.windows(pid=self.proc.pid, title=TITLE)), None)

    def cover_window(self):
        if self.cover_proc is None:
            type(self).cover_proc = self.session.spawn(
                ["/usr/bin/python3", os.path.join(HERE, "plain_window.py"), COVER, "1800", "1000"],
                env=self.session.client_env())
        wait_for(lambda: self.session.windows(pid=self.cover_proc.pid), timeout=60,
                 message="the other program's window")

    def in_front(self):
        stack = [w for w in self.session.windows() if not w["minimized"]]
        top = stack[-1] if stack else None
        if top and top["pid"] == self.proc.pid and top["title"] == TITLE and top["focus"]:
            return top
        return None

    def shot(self, name):
        time.sleep(0.5)  # let the last frame reach the screen
        return self.session.screenshot(os.path.join(
            harness.ARTIFACTS, "%s-%s.png" % (self.id().split(".")[-1], name)))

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

    def test_show_orvane_on_wayland_and_losing_the_panel(self):
        self.log = open(os.path.join(self.session.tmp, "program.log"), "w+")
        self.addCleanup(self.log.close)
        self.proc = self.session.spawn([self.binary], env=self.session.client_env(), log=self.log)
        self.addCleanup(lambda: self.proc.poll() is None and (self.proc.terminate(),
                                                              self.proc.wait(30)))
        wait_for(self.main_window, timeout=120, message="the main window")
        wait_for(lambda: pages.reports(self.server, "load"), timeout=90, message="the page")
        front = wait_for(self.in_front, timeout=30, message="the new window in front")
        size = front["rect"][2:]
        self.painted_shot("started", front["rect"])

        for state, put_away in STATES:
            with self.subTest(row=state):
                put_away(self)
                self.shot(state)
                self.session.choose_in_tray(self.proc.pid, "Show Orvane")
                try:
                    front = wait_for(self.in_front, timeout=30,
                                     message="the window in front and focused")
                except AssertionError:
                    self.shot(state + "-failed")
                    raise AssertionError("%s: not in front: %s\nprogram output:\n%s" % (
                        state, self.session.windows(), self.output()))
                self.assertFalse(front["attention"], front)
                self.assertEqual(front["rect"][2:], size, "the window keeps its size")
                self.assertEqual(self.server.count("/"), 1, "Show must not reload the page")
                self.painted_shot(state + "-shown", front["rect"])

        close(self)
        self.session.stop_panel()
        back = wait_for(self.main_window, timeout=30, message="the window to come back")
        self.assertEqual(self.server.count("/"), 1)
        self.painted_shot("panel-gone", back["rect"])
        self.session.act_on(TITLE, self.proc.pid, "c.closeWindow()")
        self.assertEqual(self.proc.wait(60), 0, self.output())


if __name__ == "__main__":
    harness.main_reporting_skip()
