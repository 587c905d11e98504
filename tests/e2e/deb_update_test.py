# SPDX-License-Identifier: MIT
"""Round trip through the system's package manager: the installed 0.1.0
Debian package is offered a signed 0.2.0 package, the user says Yes, and
the privilege chain hands it to the real sudo and dpkg. Needs root (CI runs
as root on a throwaway machine); skipped otherwise."""
import fcntl
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import pages  # noqa: E402
import release  # noqa: E402
from harness import wait_for  # noqa: E402

SOURCE = os.environ.get("ORVANE_SOURCE_DIR", "")
BINARY = os.environ.get("ORVANE_BINARY_DIR", "")
PACKAGE = "orvane-dapp-desktop"
INSTALLED = "/usr/bin/orvane-dapp-desktop"
MACHINE_LOCK = "/tmp/orvane-package-install.lock"  # shared with the packaging tests


def dpkg(*args):
    deadline = time.monotonic() + 300
    while True:
        result = subprocess.run(["dpkg", *args], capture_output=True, text=True)
        busy = "lock" in result.stderr and "locked" in result.stderr
        if not busy or time.monotonic() > deadline:
            return result
        time.sleep(2)


def make_deb(variant, version, out_dir):
    env = dict(os.environ, ORVANE_PACKAGE_PROGRAM=harness.program(variant),
               ORVANE_PACKAGE_VERSION=version)
    result = subprocess.run([os.path.join(SOURCE, "scripts", "make-package"), "deb", BINARY,
                             out_dir], env=env, capture_output=True, text=True, check=True)
    return result.stdout.strip().splitlines()[-1]


@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
class DebUpdateTest(harness.DesktopTest):
    def setUp(self):
        lock = open(MACHINE_LOCK, "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        super().setUp()
        self.page = self.serve(pages.PAGE_PORT, pages.routes())
        self.addCleanup(lambda: dpkg("--purge", PACKAGE))

    def stand_ins(self):
        """pkexec refused and both password prompts cancelled, as on a
        machine without a polkit agent where the user dismisses the prompt:
        stand-ins bound over the system's own programs, which the program
        starts by absolute path. Each records its name, its arguments and
        what it has on its standard input. Programs of the same names first
        on PATH must never run."""
        bin_dir = os.path.join(self.desktop.tmp, "stand-ins")
        os.makedirs(bin_dir)
        stand_ins = {}
        for name, status in (("pkexec", 126), ("zenity", 1), ("kdialog", 1)):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"%s $* $(readlink -f /dev/stdin)\" >> %s/calls\n"
                        "exit %d\n" % (name, bin_dir, status))
            os.chmod(path, 0o755)
            stand_ins["/usr/bin/" + name] = path
        path_dir = os.path.join(self.desktop.tmp, "on-path")
        os.makedirs(path_dir)
        for name in ("pkexec", "sudo", "dpkg", "zenity"):
            path = os.path.join(path_dir, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"%s\" >> %s/ran\nexit 0\n" % (name, path_dir))
            os.chmod(path, 0o755)
        return bin_dir, stand_ins, path_dir

    def test_old_package_offered_as_newer_is_refused_at_every_start(self):
        # The installed 0.1.0 package itself, genuinely signed, under a
        # manifest that calls it 0.2.0: its control file says 0.1.0.
        old_deb = make_deb("orvane-e2e-0.1.0", "0.1.0", os.path.join(self.desktop.tmp, "old"))
        installed = dpkg("-i", old_deb)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        document = {"version": "0.2.0", "pub_date": "2026-12-01T12:00:00Z",
                    "platforms": {"linux-x86_64-deb": {"url": release.BASE + "/old.deb",
                                                       "signature": release.sign(old_deb)}}}
        server = release.ReleaseServer(self.desktop.tmp, {
            "/latest.json": {"body": json.dumps(document)}, "/old.deb": {"body_file": old_deb}})
        self.addCleanup(server.stop)
        bin_dir, stand_ins, path_dir = self.stand_ins()
        path = path_dir + ":" + os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin")
        before = harness.sha256(INSTALLED)
        for start in (1, 2):
            prog = self.launch(*harness.with_system_programs(INSTALLED, ("a", "b"), stand_ins),
                               SSL_CERT_FILE=server.ca, TMPDIR=self.desktop.tmp, PATH=path)
            dialog = wait_for(lambda: next(iter(self.desktop.windows(
                pid=prog.pid, name="^Update available$")), None), timeout=90,
                message="the update question, start %d" % start)
            self.desktop.x("xdotool", "windowactivate", "--sync", str(dialog), check=False)
            self.desktop.x("xdotool", "key", "--clearmodifiers", "alt+y")
            wait_for(lambda: harness.app_errors(prog.output()), timeout=120, message="the record")
            time.sleep(2)
            self.assertEqual(harness.app_errors(prog.output()), [
                "ERROR app_lib: update install failed: the package holds version 0.1.0, "
                "not the offered 0.2.0 (running 0.1.0)"], "start %d" % start)
            self.assertEqual(len(server.finished("/old.deb")), start)
            # No privilege prompt ran, dpkg was never asked.
            self.assertFalse(os.path.exists(os.path.join(bin_dir, "calls")))
            self.assertFalse(os.path.exists(os.path.join(path_dir, "ran")))
            self.assertIn("Version: 0.1.0", dpkg("-s", PACKAGE).stdout)
            self.assertEqual(harness.sha256(INSTALLED), before)
            self.assertTrue(prog.running())
            self.assertEqual(prog.quit_through_tray(), 0)

    def test_yes_installs_the_new_package_through_the_package_manager_and_restarts(self):
        packages = os.path.join(self.desktop.tmp, "packages")
        old_deb = make_deb("orvane-e2e-0.1.0", "0.1.0", os.path.join(packages, "old"))
        new_deb = make_deb("orvane-e2e-0.2.0", "0.2.0", os.path.join(packages, "new"))
        installed = dpkg("-i", old_deb)
        self.assertEqual(installed.returncode, 0, installed.stderr)

        signature = release.sign(new_deb)
        document = {"version": "0.2.0", "pub_date": "2026-12-01T12:00:00Z",
                    "platforms": {"linux-x86_64-deb": {"url": release.BASE + "/new.deb",
                                                       "signature": signature}}}
        server = release.ReleaseServer(self.desktop.tmp, {
            "/latest.json": {"body": json.dumps(document)},
            "/new.deb": {"body_file": new_deb}})
        self.addCleanup(server.stop)

        bin_dir, stand_ins, path_dir = self.stand_ins()
        path = path_dir + ":" + os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin")
        prog = self.launch(*harness.with_system_programs(INSTALLED, ("a", "b"), stand_ins),
                           SSL_CERT_FILE=server.ca, TMPDIR=self.desktop.tmp, PATH=path)
        dialog = wait_for(lambda: next(iter(self.desktop.windows(
            pid=prog.pid, name="^Update available$")), None), timeout=90,
            message="the update question")
        self.desktop.x("xdotool", "windowactivate", "--sync", str(dialog), check=False)
        self.desktop.x("xdotool", "key", "--clearmodifiers", "alt+y")
        self.assertEqual(prog.wait_exit(300), 0, prog.output())

        status = dpkg("-s", PACKAGE)
        self.assertIn("Version: 0.2.0", status.stdout)
        with open(os.path.join(bin_dir, "calls")) as f:
            calls = f.read().splitlines()
        # The machine may have no kdialog; then there is nothing to ask.
        expected = ["pkexec", "zenity"] + (["kdialog"] if "/usr/bin/kdialog" in stand_ins and
                                           os.path.exists("/usr/bin/kdialog") else [])
        self.assertEqual([c.split()[0] for c in calls], expected)
        # pkexec was handed the download's own sealed memory file as
        # its standard input, and the package manager by absolute path.
        self.assertEqual(calls[0], "pkexec /usr/bin/dpkg -i /dev/stdin "
                                   "/memfd:orvane-package (deleted)")
        # Then plain sudo (root needs no password) installed it; nothing on
        # PATH ran.
        self.assertFalse(os.path.exists(os.path.join(path_dir, "ran")))

        pid, cmdline = wait_for(lambda: harness.process_running(INSTALLED, prog.pid),
                                timeout=60, message="the restarted program")
        self.assertEqual(cmdline, [INSTALLED.encode(), b"a", b"b"])
        wait_for(lambda: self.desktop.windows(pid=pid, name="^Orvane Network$"), timeout=90,
                 message="the new version's window")
        # The old and the new version have both loaded the page.
        wait_for(lambda: len(pages.reports(self.page, "load")) >= 2, timeout=90,
                 message="the new version's page")
        time.sleep(1)
        self.shot("deb-updated")
        self.desktop.tray.click(wait_for(lambda: self.desktop.tray.item_of(pid), timeout=90,
                                         message="the new version's tray item"), "Quit")
        wait_for(lambda: not os.path.exists("/proc/%d/exe" % pid) or
                 open("/proc/%d/stat" % pid).read().split()[2] == "Z",
                 message="the new version to quit")
        purged = dpkg("--purge", PACKAGE)
        self.assertEqual(purged.returncode, 0, purged.stderr)
        self.assertFalse(os.path.exists(INSTALLED))


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        sys.exit(77)
    harness.main()
