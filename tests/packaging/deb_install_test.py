# SPDX-License-Identifier: MIT
"""Installs the built Debian package into the system, starts the installed
program on a private desktop and purges the package again. Needs root (CI
runs as root on a throwaway machine); skipped otherwise."""
import contextlib
import fcntl
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import harness  # noqa: E402
import package_files as pf  # noqa: E402

INSTALLED = "/usr/bin/" + pf.PROGRAM
# Other build trees on the same machine may run this test at the same time.
MACHINE_LOCK = "/tmp/orvane-package-install.lock"


def dpkg(*args, check=True):
    """Runs dpkg, waiting while another package tool holds its lock."""
    deadline = time.monotonic() + 600
    while True:
        result = subprocess.run(["dpkg", *args], capture_output=True, text=True,
                                env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        locked = "lock" in result.stderr and "locked" in result.stderr
        if not locked or time.monotonic() > deadline:
            break
        time.sleep(2)
    if check and result.returncode != 0:
        raise AssertionError("dpkg %s failed: %s%s" % (" ".join(args), result.stdout,
                                                       result.stderr))
    return result


def installed_status(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True,
                          text=True).stdout


def owned_by_a_package(path):
    return subprocess.run(["dpkg-query", "-S", path], capture_output=True).returncode == 0


def startup_wm_class():
    app_id = pf.identity()["identifier"]
    with open("/usr/share/applications/%s.desktop" % app_id) as entry:
        for line in entry:
            if line.startswith("StartupWMClass="):
                return line.split("=", 1)[1].strip()
    raise AssertionError("the installed desktop entry has no StartupWMClass")


@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
class DebInstallTest(harness.DesktopTest):
    def setUp(self):
        self.deb = pf.only_package("*.deb")
        self.package = pf.identity()["package_name"]
        lock = open(MACHINE_LOCK, "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        if installed_status(self.package) == "" and os.path.lexists(INSTALLED):
            self.skipTest("%s exists and belongs to no package; not replacing it" % INSTALLED)
        # A run that was cut short may have left the package installed.
        dpkg("--purge", self.package)
        self.addCleanup(lambda: dpkg("--purge", self.package, check=False))
        super().setUp()

    def test_installed_program_runs_reads_deb_and_purge_removes_every_file(self):
        dpkg("-i", self.deb)
        self.assertEqual(installed_status(self.package), "install ok installed")
        listed = dpkg("-L", self.package).stdout.split("\n")
        listed = [path for path in listed if path and path != "/."]
        self.assertIn(INSTALLED, listed)
        files = [path for path in listed if os.path.lexists(path) and not os.path.isdir(path)]
        directories = [path for path in listed if os.path.isdir(path)]
        doc = "/usr/share/doc/%s/" % self.package
        self.assertEqual(set(files), pf.expected_files(pf.identity()["identifier"]) |
                         {doc + "copyright", doc + "changelog.gz"})

        self.assertEqual(pf.package_kind_of(INSTALLED), "deb")

        program = self.launch(INSTALLED)
        window = program.main_window()
        self.assertTrue(self.desktop.is_viewable(window))
        # Launchers match the window to the desktop entry by its class.
        wm_class = self.desktop.x("xprop", "-id", str(window), "WM_CLASS")
        self.assertIn('"%s"' % startup_wm_class(), wm_class)
        self.shot("installed-program")
        self.assertEqual(program.quit_through_tray(), 0, program.output()[-2000:])

        dpkg("--purge", self.package)
        self.assertIn(installed_status(self.package), ("", "unknown ok not-installed"))
        left = [path for path in files if os.path.lexists(path)]
        self.assertEqual(left, [], "files left after purge")
        # A directory may stay only when it still serves others.
        stray = [path for path in directories
                 if os.path.isdir(path) and not os.listdir(path) and not owned_by_a_package(path)]
        self.assertEqual(stray, [], "empty directories left after purge")
        self.assertFalse(os.path.exists("/var/lib/dpkg/info/%s.list" % self.package))
        self.assertFalse(os.path.exists("/usr/share/doc/" + self.package))


if __name__ == "__main__":
    with contextlib.suppress(AttributeError):
        sys.stdout.reconfigure(line_buffering=True)
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        sys.exit(77)  # reported by CTest as skipped
    unittest.main(verbosity=2)
