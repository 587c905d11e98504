# SPDX-License-Identifier: MIT
"""Updates of a program shipped as an RPM package. This Debian machine has no
RPM database to install into, so a stand-in for pkexec plays the package
manager: it reads the staged package with the real rpm and replaces the
program file as "rpm -U" would. What is under test is the program's side:
the verified package's own Version and Release decide whether it is handed
over at all."""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import pages  # noqa: E402
import release  # noqa: E402
from harness import app_errors, sha256, wait_for  # noqa: E402

SOURCE = os.environ.get("ORVANE_SOURCE_DIR", "")
BINARY = os.environ.get("ORVANE_BINARY_DIR", "")
PACKAGED = "./usr/bin/orvane-dapp-desktop"

PKEXEC = """#!/bin/sh
# pkexec /usr/bin/rpm -U /dev/stdin, the package on standard input, with the
# real rpm reading it and its program file put in place the way rpm -U
# replaces it (a new file, renamed over).
echo "$0 $*" >> {calls}
rpm -qp --queryformat '%{{VERSION}}-%{{RELEASE}}\\n' "$3" >> {calls}.versions || exit 1
rm -rf {work} && mkdir -p {work} || exit 1
rpm2cpio "$3" | (cd {work} && cpio -idm --quiet {packaged}) || exit 1
mv {work}/{packaged} {installed}.new && mv {installed}.new {installed}
"""


def make_rpm(variant, version, out_dir):
    env = dict(os.environ, ORVANE_PACKAGE_PROGRAM=harness.program(variant),
               ORVANE_PACKAGE_VERSION=version)
    result = subprocess.run([os.path.join(SOURCE, "scripts", "make-package"), "rpm", BINARY,
                             out_dir], env=env, capture_output=True, text=True, check=True)
    return result.stdout.strip().splitlines()[-1]


def program_of(rpm, directory):
    """The program file an RPM package installs, extracted into `directory`."""
    os.makedirs(directory)
    cpio = subprocess.run(["rpm2cpio", rpm], check=True, capture_output=True).stdout
    subprocess.run(["cpio", "-idm", "--quiet", PACKAGED], input=cpio, cwd=directory, check=True)
    return os.path.join(directory, PACKAGED)


class RpmUpdateTest(harness.DesktopTest):
    def setUp(self):
        super().setUp()
        self.page = self.serve(pages.PAGE_PORT, pages.routes())
        packages = os.path.join(self.desktop.tmp, "packages")
        self.old_rpm = make_rpm("orvane-e2e-0.1.0", "0.1.0", os.path.join(packages, "old"))
        # The installed program is the old package's, marked as an RPM build.
        install_dir = os.path.join(self.desktop.tmp, "opt")
        os.makedirs(install_dir)
        self.installed = os.path.join(install_dir, "orvane")
        shutil.copy2(program_of(self.old_rpm, os.path.join(packages, "old-files")),
                     self.installed)
        bin_dir = os.path.join(self.desktop.tmp, "stand-ins")
        os.makedirs(bin_dir)
        self.calls = os.path.join(bin_dir, "calls")
        with open(os.path.join(bin_dir, "pkexec"), "w") as f:
            f.write(PKEXEC.format(calls=self.calls, work=os.path.join(bin_dir, "work"),
                                  packaged=PACKAGED, installed=self.installed))
        os.chmod(os.path.join(bin_dir, "pkexec"), 0o755)
        # The program starts pkexec by its system path only: the stand-in is
        # bound over it in the program's private mount namespace.
        self.stand_ins = {"/usr/bin/pkexec": os.path.join(bin_dir, "pkexec")}

    def offer(self, package):
        document = release.manifest("0.2.0", release.BASE + "/package.rpm",
                                    release.sign(package))
        server = release.ReleaseServer(self.desktop.tmp, {
            "/latest.json": {"body": json.dumps(document)},
            "/package.rpm": {"body_file": package}})
        self.addCleanup(server.stop)
        return server

    def start_and_say_yes(self, server):
        prog = self.launch(*harness.with_system_programs(self.installed, ("a",), self.stand_ins),
                           SSL_CERT_FILE=server.ca, TMPDIR=self.desktop.tmp)
        dialog = wait_for(lambda: next(iter(self.desktop.windows(
            pid=prog.pid, name="^Update available$")), None), timeout=90,
            message="the update question")
        self.desktop.x("xdotool", "windowactivate", "--sync", str(dialog), check=False)
        self.desktop.x("xdotool", "key", "--clearmodifiers", "alt+y")
        return prog

    def test_old_package_offered_as_newer_is_refused_at_every_start(self):
        server = self.offer(self.old_rpm)
        before = sha256(self.installed)
        for start in (1, 2):
            prog = self.start_and_say_yes(server)
            wait_for(lambda: app_errors(prog.output()), timeout=120, message="the record")
            time.sleep(2)
            self.assertEqual(app_errors(prog.output()), [
                "ERROR app_lib: update install failed: the package holds version 0.1.0, "
                "not the offered 0.2.0 (running 0.1.0)"], "start %d" % start)
            self.assertEqual(len(server.finished("/package.rpm")), start)
            self.assertFalse(os.path.exists(self.calls), "the package manager was asked")
            self.assertEqual(sha256(self.installed), before)
            self.assertTrue(prog.running())
            self.assertEqual(prog.quit_through_tray(), 0)

    def test_package_of_the_offered_version_goes_to_the_package_manager(self):
        new_rpm = make_rpm("orvane-e2e-0.2.0", "0.2.0",
                           os.path.join(self.desktop.tmp, "packages", "new"))
        new_program = program_of(new_rpm, os.path.join(self.desktop.tmp, "packages", "new-files"))
        server = self.offer(new_rpm)
        prog = self.start_and_say_yes(server)
        self.assertEqual(prog.wait_exit(180), 0, prog.output())
        self.assertEqual(app_errors(prog.output()), [])
        with open(self.calls) as f:
            call = f.read().split()
        self.assertEqual(call, ["/usr/bin/pkexec", "/usr/bin/rpm", "-U", "/dev/stdin"])
        with open(self.calls + ".versions") as f:
            self.assertEqual(f.read(), "0.2.0-1\n")
        self.assertEqual(sha256(self.installed), sha256(new_program))

        # The restarted program is the new version: nothing newer is offered.
        pid, cmdline = wait_for(lambda: harness.process_running(self.installed, prog.pid),
                                timeout=60, message="the restarted program")
        self.addCleanup(lambda: subprocess.run(["kill", str(pid)]))
        self.assertEqual(cmdline, [self.installed.encode(), b"a"])
        wait_for(lambda: self.desktop.windows(pid=pid, name="^Orvane Network$"), timeout=90,
                 message="the new version's window")
        wait_for(lambda: len(server.finished("/latest.json")) >= 2, timeout=90,
                 message="the new version's check")
        time.sleep(2)
        self.assertFalse(self.desktop.windows(pid=pid, name="^Update available$"))
        self.shot("rpm-updated")
        self.desktop.tray.click(wait_for(lambda: self.desktop.tray.item_of(pid), timeout=90,
                                         message="the new version's tray item"), "Quit")
        wait_for(lambda: not os.path.exists("/proc/%d/exe" % pid) or
                 open("/proc/%d/stat" % pid).read().split()[2] == "Z",
                 message="the new version to quit")


if __name__ == "__main__":
    harness.main()
