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
# The package limit the end-to-end variants are built with (tests/e2e/e2e.cmake).
PACKAGE_LIMIT = int(os.environ.get("ORVANE_E2E_MAX_PACKAGE_BYTES", "67108864"))
# Far deeper than any parser or serializer that recurses can take.
DEEP = "[" * 100000 + "]" * 100000


class UpdateFaultsTest(harness.DesktopTest):
    def setUp(self):
        super().setUp()
        # The page server also answers plain-http release paths, so a
        # redirect that left https would show there as a request.
        routes = pages.routes()
        routes["/latest.json"] = (200, {}, self.manifest_text_later)
        routes["/package"] = (200, {}, self.package_bytes_later)
        self.page = self.serve(pages.PAGE_PORT, routes)
        self.installed = os.path.join(self.desktop.tmp, "orvane")
        shutil.copy2(OLD, self.installed)
        self.package = os.path.join(self.desktop.tmp, "package")
        shutil.copy(NEW, self.package)
        self.signature = release.sign(self.package)

    def manifest(self, version="0.2.0", **extra):
        document = release.manifest(version, release.BASE + "/package", self.signature)
        document.update(extra)
        return json.dumps(document)

    def manifest_text_later(self, handler):
        return self.manifest()

    def package_bytes_later(self, handler):
        with open(self.package, "rb") as f:
            return f.read()

    def plain_http_untouched(self):
        self.assertEqual(self.page.count("/latest.json") + self.page.count("/package"), 0,
                         "nothing may be fetched over plain http")

    def run_case(self, name, routes, yes, expected, certificate="server", mentions=None,
                 then=None):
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
                    if mentions:
                        self.assertIn(mentions, errors[0])
                if then:
                    then()
                self.desktop.screenshot("update-faults-" + name)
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
        self.run_cases(cases)
        if os.environ.get("ORVANE_FAULT") not in (None, "", "wrong-host"):
            return
        with self.subTest("wrong-host-certificate"):
            self.run_case("wrong-host", {"/latest.json": {"body": self.manifest()}}, False,
                          CHECK, certificate="other")

    def test_bounded_input(self):
        limit = "the limit of %d bytes" % PACKAGE_LIMIT
        http_base = "http://127.0.0.1:%d" % pages.PAGE_PORT
        cases = [
            ("deep-manifest", {"/latest.json": {"body": DEEP}}, False, CHECK,
             "nested deeper than 64"),
            ("deep-unknown-key", {"/latest.json": {"body": self.manifest(
                "0.0.9").replace('"platforms"', '"extra": %s, "platforms"' % DEEP)}},
             False, CHECK, "nested deeper than 64"),
            ("endless-manifest", {"/latest.json": {"body": " " * 65536, "behaviour": "endless"}},
             False, CHECK + "the release manifest is too large", "was cut off at"),
            ("large-manifest", {"/latest.json": {"body": self.manifest(
                notes="x" * (2 << 20))}},
             False, CHECK + "the release manifest is too large", "(Content-Length)"),
            ("package-over-limit", {"/latest.json": {"body": self.manifest()},
                                    "/package": {"body_file": self.package,
                                                 "behaviour": "short_body",
                                                 "content_length": PACKAGE_LIMIT + 1}},
             True, INSTALL + "the update package is too large", limit),
            ("endless-package", {"/latest.json": {"body": self.manifest()},
                                 "/package": {"body_file": self.package,
                                              "behaviour": "endless"}},
             True, INSTALL + "the update package is too large", limit),
            ("manifest-to-http", {"/latest.json": {
                "status": 302, "headers": {"Location": http_base + "/latest.json"}}},
             False, CHECK, "non-https", self.plain_http_untouched),
            ("package-to-http", {"/latest.json": {"body": self.manifest()},
                                 "/package": {"status": 302, "headers": {
                                     "Location": http_base + "/package"}}},
             True, INSTALL, "non-https", self.plain_http_untouched),
        ]
        self.run_cases(cases)

    def run_cases(self, cases):
        only = os.environ.get("ORVANE_FAULT")
        for name, routes, yes, expected, *more in cases:
            if only and name != only:
                continue
            with self.subTest(name):
                self.run_case(name, routes, yes, expected, mentions=more[0] if more else None,
                              then=more[1] if len(more) > 1 else None)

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
