# SPDX-License-Identifier: MIT
"""The start-up update conversation, driven as a user would answer it."""
import glob
import json
import os
import shutil
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import pages  # noqa: E402
import release  # noqa: E402
from harness import app_errors, sha256, wait_for  # noqa: E402

OLD = harness.program("orvane-e2e-0.1.0")
NEW = harness.program("orvane-e2e-0.2.0")
QUESTION = "Orvane Network 0.2.0 is available. Install and restart now?"
DOWNGRADE = ("ERROR app_lib: update install failed: the package holds version 0.1.0, "
             "not the offered 0.2.0 (running 0.1.0)")



class UpdateFlowTest(harness.DesktopTest):
    def setUp(self):
        super().setUp()
        self.page = self.serve(pages.PAGE_PORT, pages.routes())
        # The program under test is a copy of the build, so an installation
        # replaces the copy and never the build tree.
        self.install_dir = os.path.join(self.desktop.tmp, "opt")
        os.makedirs(self.install_dir)
        self.installed = os.path.join(self.install_dir, "orvane")
        shutil.copy2(OLD, self.installed)
        os.chmod(self.installed, 0o751)

    def release(self, routes):
        server = release.ReleaseServer(self.desktop.tmp, routes)
        self.addCleanup(server.stop)
        self.ca = server.ca
        return server

    def start(self, args=()):
        env = {"SSL_CERT_FILE": getattr(self, "ca", "/nonexistent/ca.pem"),
               "TMPDIR": self.desktop.tmp}
        return self.launch(self.installed, args, **env)

    def offer_new_build(self, package_route=None):
        package = os.path.join(self.desktop.tmp, "package")
        shutil.copy(NEW, package)
        signature = release.sign(package)
        document = release.manifest("0.2.0", release.BASE + "/package", signature)
        route = package_route or {"body_file": package}
        return self.release({"/latest.json": {"body": json.dumps(document)},
                             "/package": route})

    def dialog(self, prog):
        return wait_for(lambda: next(iter(self.desktop.windows(pid=prog.pid,
                                                                name="^Update available$")),
                                     None), timeout=90, message="the update question")

    def answer(self, dialog, yes):
        self.desktop.x("xdotool", "windowactivate", "--sync", str(dialog), check=False)
        self.desktop.x("xdotool", "key", "--clearmodifiers", "alt+y" if yes else "alt+n")

    def accessible_windows(self, prog):
        out = subprocess.run(["/usr/bin/python3",
                              os.path.join(os.path.dirname(__file__), "atspi_dump.py"),
                              str(prog.pid)], env=self.desktop.env(), capture_output=True,
                             text=True, timeout=60)
        return json.loads(out.stdout or "[]")

    def settle_after(self, server, path):
        """Waits for the program to have had `path` answered, then lets it act."""
        wait_for(lambda: server.finished(path), timeout=90, message="the answer to " + path)
        time.sleep(3)

    def test_no_newer_version_asks_nothing_and_records_nothing(self):
        document = release.manifest("0.1.0", release.BASE + "/package", "unused")
        server = self.release({"/latest.json": {"body": json.dumps(document)}})
        prog = self.start()
        prog.main_window()
        self.settle_after(server, "/latest.json")
        self.assertFalse(self.desktop.windows(pid=prog.pid, name="^Update available$"))
        self.assertEqual(app_errors(prog.output()), [])

    def test_unreachable_endpoint_gives_one_check_record_and_no_question(self):
        prog = self.start()
        prog.main_window()
        wait_for(lambda: app_errors(prog.output()), timeout=90, message="the record")
        time.sleep(2)
        errors = app_errors(prog.output())
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith("ERROR app_lib: update check failed: "), errors)
        self.assertFalse(self.desktop.windows(pid=prog.pid, name="^Update available$"))

    def test_offer_shows_the_question_and_no_downloads_nothing(self):
        server = self.offer_new_build()
        prog = self.start()
        dialog = self.dialog(prog)
        self.assertEqual(self.desktop.window_title(dialog), "Update available")
        windows = wait_for(lambda: [w for w in self.accessible_windows(prog)
                                    if QUESTION in w["texts"]],
                           timeout=60, message="the dialog over AT-SPI")
        self.assertIn("Update available", windows[0]["texts"])
        self.assertIn(QUESTION, windows[0]["texts"])
        self.assertEqual(len(windows[0]["buttons"]), 2, windows[0])
        time.sleep(0.5)
        self.shot("update-question")
        self.answer(dialog, yes=False)
        wait_for(lambda: not self.desktop.windows(pid=prog.pid, name="^Update available$"),
                 message="the dialog to close")
        time.sleep(2)
        self.assertEqual(server.requests("/package"), [])
        self.assertEqual(app_errors(prog.output()), [])
        self.assertTrue(prog.running())
        self.assertEqual(prog.quit_through_tray(), 0)

        # The next start asks again.
        again = self.start()
        self.answer(self.dialog(again), yes=False)
        self.assertEqual(again.quit_through_tray(), 0)

    def test_yes_with_a_missing_package_records_the_status_and_changes_nothing(self):
        self.offer_new_build({"status": 404, "body": "not here"})
        before = sha256(self.installed)
        prog = self.start()
        self.answer(self.dialog(prog), yes=True)
        wait_for(lambda: app_errors(prog.output()), timeout=90, message="the record")
        time.sleep(2)
        self.assertEqual(app_errors(prog.output()), [
            "ERROR app_lib: update install failed: "
            "`Download request failed with status: 404 Not Found`"])
        self.assertEqual(sha256(self.installed), before)
        self.assertTrue(prog.running())

    def test_yes_with_a_bad_signature_records_it_and_installs_nothing(self):
        package = os.path.join(self.desktop.tmp, "package")
        shutil.copy(NEW, package)
        signature = release.sign(package)
        with open(package, "ab") as f:
            f.write(b"tampered")
        document = release.manifest("0.2.0", release.BASE + "/package", signature)
        self.release({"/latest.json": {"body": json.dumps(document)},
                      "/package": {"body_file": package}})
        before = sha256(self.installed)
        prog = self.start()
        self.answer(self.dialog(prog), yes=True)
        wait_for(lambda: app_errors(prog.output()), timeout=120, message="the record")
        time.sleep(2)
        self.assertEqual(app_errors(prog.output()), [
            "ERROR app_lib: update install failed: The signature verification failed"])
        self.assertEqual(sha256(self.installed), before)
        self.assertTrue(prog.running())

    def test_old_signed_program_offered_as_newer_is_refused_at_every_start(self):
        # A genuinely signed old build under a manifest that calls it 0.2.0:
        # the manifest is not signed, the program's own version marker is.
        package = os.path.join(self.desktop.tmp, "package")
        shutil.copy(OLD, package)
        document = release.manifest("0.2.0", release.BASE + "/package", release.sign(package))
        server = self.release({"/latest.json": {"body": json.dumps(document)},
                               "/package": {"body_file": package}})
        before = sha256(self.installed)
        for start in (1, 2):
            prog = self.start()
            # Each start asks again and is refused again: no loop of installs.
            self.answer(self.dialog(prog), yes=True)
            wait_for(lambda: app_errors(prog.output()), timeout=120, message="the record")
            time.sleep(2)
            self.assertEqual(app_errors(prog.output()), [DOWNGRADE], "start %d" % start)
            self.assertEqual(len(server.finished("/package")), start)
            self.assertEqual(sha256(self.installed), before)
            self.assertEqual(os.listdir(self.install_dir), ["orvane"])
            self.assertEqual(glob.glob(os.path.join(self.desktop.tmp, "orvane-*")), [])
            self.assertTrue(prog.running())
            if start == 1:
                self.shot("downgrade-refused")
            self.assertEqual(prog.quit_through_tray(), 0)

    def test_yes_replaces_the_program_in_place_and_restarts_it_with_its_arguments(self):
        self.offer_new_build()
        prog = self.start(args=("a", "b"))
        self.answer(self.dialog(prog), yes=True)
        self.assertEqual(prog.wait_exit(180), 0)
        self.assertEqual(sha256(self.installed), sha256(NEW))
        self.assertEqual(stat.S_IMODE(os.stat(self.installed).st_mode), 0o751)

        pid, cmdline = wait_for(lambda: harness.process_running(self.installed, prog.pid),
                                timeout=60, message="the restarted program")
        self.addCleanup(lambda: subprocess.run(["kill", str(pid)]))
        self.assertEqual(cmdline, [self.installed.encode(), b"a", b"b"])
        window = wait_for(lambda: next(iter(self.desktop.windows(pid=pid,
                                                                 name="^Orvane Network$")),
                                       None), timeout=90, message="the new version's window")
        self.assertTrue(window)
        wait_for(lambda: len(pages.reports(self.page, "load")) >= 2, timeout=90,
                 message="the new version's page")
        time.sleep(1)
        self.shot("restarted-new-version")
        item = wait_for(lambda: self.desktop.tray.item_of(pid), timeout=90,
                        message="the new version's tray item")
        self.desktop.tray.click(item, "Quit")
        wait_for(lambda: not os.path.exists("/proc/%d/exe" % pid) or
                 open("/proc/%d/stat" % pid).read().split()[2] == "Z",
                 message="the new version to quit")


if __name__ == "__main__":
    harness.main()
