# SPDX-License-Identifier: MIT
"""Release servers that misbehave: the program runs on, leaves exactly one
record (or none where nothing failed) and loses nothing."""
import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import pages  # noqa: E402
import release  # noqa: E402
from harness import app_errors, sha256, wait_for  # noqa: E402

OLD = harness.program("orvane-e2e-0.1.0")
NEW = harness.program("orvane-e2e-0.2.0")
CHECK = "ERROR app_lib: update check failed: "
INSTALL = "ERROR app_lib: update install failed: "



class UpdateFaultsTest(harness.DesktopTest):
    def setUp(self):
        super().setUp()
        self.page = self.serve(pages.PAGE_PORT, pages.routes())
        self.installed = os.path.join(self.desktop.tmp, "orvane")
        shutil.copy2(OLD, self.installed)
        self.package = os.path.join(self.desktop.tmp, "package")
        shutil.copy(NEW, self.package)
        self.signature = release.sign(self.package)

    def manifest(self, version="0.2.0"):
        return json.dumps(release.manifest(version, release.BASE + "/package", self.signature))

    def run_case(self, name, routes, yes, expected, certificate="server"):
        # Each case gets a desktop session of its own, as a fresh login would.
        self.desktop = harness.Desktop()
        self.addCleanup(self.desktop.close)
        server = release.ReleaseServer(os.path.join(self.desktop.tmp, name), routes, certificate)
        try:
            before = sha256(self.installed)
            prog = harness.Program(self.desktop, self.installed,
                                   env=self.desktop.env(SSL_CERT_FILE=server.ca,
                                                        TMPDIR=self.desktop.tmp))
            try:
                prog.main_window()
                if yes:
                    dialog = wait_for(lambda: next(iter(self.desktop.windows(
                        pid=prog.pid, name="^Update available$")), None), timeout=90,
                        message="the question")
                    self.desktop.x("xdotool", "windowactivate", "--sync", str(dialog),
                                   check=False)
                    self.desktop.x("xdotool", "key", "--clearmodifiers", "alt+y")
                if expected is None:
                    wait_for(lambda: server.finished("/latest.json"), timeout=90,
                             message="the manifest answer")
                else:
                    wait_for(lambda: app_errors(prog.output()), timeout=120,
                             message="the record")
                time.sleep(2)
                errors = app_errors(prog.output())
                if expected is None:
                    self.assertEqual(errors, [])
                else:
                    self.assertEqual(len(errors), 1, errors)
                    self.assertTrue(errors[0].startswith(expected), errors)
                self.assertTrue(prog.running(), "the program must run on")
                self.assertEqual(sha256(self.installed), before, "nothing may be lost")
                self.assertEqual(prog.quit_through_tray(), 0)
            finally:
                prog.stop()
        finally:
            server.stop()

    def test_faults(self):
        package = {"body_file": self.package}
        cases = [
            ("manifest-reset", {"/latest.json": {"body": self.manifest() + " " * 200000,
                                                 "behaviour": "reset_mid_body"}},
             False, CHECK),
            ("package-reset", {"/latest.json": {"body": self.manifest()},
                               "/package": {"body_file": self.package,
                                            "behaviour": "reset_mid_body"}},
             True, INSTALL),
            ("package-short", {"/latest.json": {"body": self.manifest()},
                               "/package": {"body_file": self.package,
                                            "behaviour": "short_body"}},
             True, INSTALL),
            ("endless-redirects", {"/latest.json": {
                "status": 302, "headers": {"Location": "https://localhost:{port}/latest.json"}}},
             False, CHECK),
            ("empty-package", {"/latest.json": {"body": self.manifest()},
                               "/package": {"body": ""}},
             True, INSTALL + "The signature verification failed"),
            ("older-version", {"/latest.json": {"body": self.manifest("0.0.9")},
                               "/package": package}, False, None),
        ]
        only = os.environ.get("ORVANE_FAULT")
        for name, routes, yes, expected in cases:
            if only and name != only:
                continue
            with self.subTest(name):
                self.run_case(name, routes, yes, expected)
        with self.subTest("wrong-host-certificate"):
            self.run_case("wrong-host", {"/latest.json": {"body": self.manifest()}}, False,
                          CHECK, certificate="other")

    def test_silent_server_leaves_the_program_responsive(self):
        server = release.ReleaseServer(self.desktop.tmp,
                                       {"/latest.json": {"behaviour": "never_answer"}})
        self.addCleanup(server.stop)
        prog = self.launch(self.installed, SSL_CERT_FILE=server.ca, TMPDIR=self.desktop.tmp)
        window = prog.main_window()
        wait_for(lambda: server.requests("/latest.json"), timeout=90,
                 message="the manifest request")
        # Window, tray and menus answer while the check waits.
        item = prog.tray_item()
        self.desktop.close_window(window)
        wait_for(lambda: not self.desktop.is_viewable(window), message="the window to hide")
        self.desktop.tray.click(item, "Show Orvane")
        wait_for(lambda: self.desktop.is_viewable(window), message="the window to return")
        started = time.monotonic()
        self.assertEqual(prog.quit_through_tray(), 0)
        self.assertLess(time.monotonic() - started, 30, "Quit must not wait for the check")
        self.assertEqual(app_errors(prog.output()), [])


if __name__ == "__main__":
    harness.main()
