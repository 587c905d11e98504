# SPDX-License-Identifier: MIT
"""Ending the program while its update task runs: every way out (tray Quit,
SIGTERM, a close with no tray) waits for an install and never relaunches;
Quit cancels a download and a package manager's privilege prompt, leaving
nothing behind; the restart after an update hands the new version a clean
start."""
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import pages  # noqa: E402
import release  # noqa: E402
from harness import sha256, wait_for  # noqa: E402

OLD = harness.program("orvane-e2e-0.1.0")
NEW = harness.program("orvane-e2e-0.2.0")
SOURCE = os.environ.get("ORVANE_SOURCE_DIR", "")
INSTALL_STARTED = "DEBUG updater: extracting AppImage"
WAITING = "DEBUG app_lib: waiting for the update installation to end before exiting"
DISPLAY_ENDED = "DEBUG app_lib: the display connection has ended; exiting"
STAGING_PREFIX = "orvane-appimage-"
# Zeros after the program: the archive stays small, while extracting and
# flushing the whole file takes well over a second.
PADDING = 768 << 20


def padded_archive(directory):
    """A gzip'd tar holding the new version as "orvane.AppImage", padded with
    zeros; returns (archive path, the program file it holds)."""
    program = os.path.join(directory, "orvane.AppImage")
    with open(NEW, "rb") as src, open(program, "wb") as dst:
        shutil.copyfileobj(src, dst)
        dst.write(b"\0" * PADDING)
    os.chmod(program, 0o755)
    archive = os.path.join(directory, "package.tar.gz")
    with tarfile.open(archive, "w:gz", compresslevel=1) as tar:
        tar.add(program, arcname="orvane.AppImage")
    return archive, program


def read_text(path):
    with open(path) as f:
        return f.read()


def proc_status_bit(pid, field, number):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return (int(line.split()[1], 16) >> (number - 1)) & 1
    raise AssertionError("no %s in /proc/%d/status" % (field, pid))


class StartedProgram(harness.Program):
    """The program started with a descriptor and a signal state that it must
    not hand on: `marker` open without close-on-exec, SIGUSR2 ignored and
    SIGUSR1 blocked (as a careless parent might leave them)."""

    def __init__(self, desktop, executable, args, env, marker):
        self.desktop = desktop
        self.log_path = os.path.join(desktop.tmp, "program-%d.log" % time.monotonic_ns())
        self.log = open(self.log_path, "w+")
        fd = os.open(marker, os.O_RDONLY)
        try:
            def untidy_parent():
                signal.signal(signal.SIGUSR2, signal.SIG_IGN)
                signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
            self.proc = subprocess.Popen([executable, *args], env=env, stdout=self.log,
                                         stderr=subprocess.STDOUT, start_new_session=True,
                                         pass_fds=(fd,), preexec_fn=untidy_parent)
        finally:
            os.close(fd)


class ExitDuringUpdateTest(harness.DesktopTest):
    def setUp(self):
        # Each case makes the session it needs (with or without a tray).
        self.programs = []

    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                "orvane-exit-update-%d" % os.getpid())
        os.makedirs(cls.work)
        cls.archive, cls.new_program = padded_archive(cls.work)
        cls.archive_signature = release.sign(cls.archive)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def session(self, tray):
        """A fresh desktop (with or without a tray host), the page server and
        a copy of the old version as the installed program."""
        self.desktop = harness.Desktop(tray_host=tray)
        self.addCleanup(self.desktop.close)
        self.page = self.serve(pages.PAGE_PORT, pages.routes())
        install_dir = os.path.join(self.desktop.tmp, "opt")
        os.makedirs(install_dir)
        self.installed = os.path.join(install_dir, "orvane")
        shutil.copy2(OLD, self.installed)
        os.chmod(self.installed, 0o751)
        self.tmpdir = os.path.join(self.desktop.tmp, "staging-area")
        os.makedirs(self.tmpdir)

    def offer(self, package, signature, package_route=None, platform="linux-x86_64"):
        document = release.manifest("0.2.0")
        document["platforms"][platform] = {"url": release.BASE + "/package",
                                           "signature": signature}
        route = dict(package_route or {}, body_file=package)
        server = release.ReleaseServer(self.desktop.tmp, {
            "/latest.json": {"body": json.dumps(document)}, "/package": route})
        self.addCleanup(server.stop)
        return server

    def env(self, server, **extra):
        return self.desktop.env(SSL_CERT_FILE=server.ca, TMPDIR=self.tmpdir, **extra)

    def start(self, server, args=(), **extra):
        prog = harness.Program(self.desktop, self.installed, args, env=self.env(server, **extra))
        self.programs.append(prog)
        self.addCleanup(prog.stop)
        return prog

    def answer_yes(self, prog):
        dialog = wait_for(lambda: next(iter(self.desktop.windows(
            pid=prog.pid, name="^Update available$")), None), timeout=120,
            message="the update question")
        self.desktop.x("xdotool", "windowactivate", "--sync", str(dialog), check=False)
        self.desktop.x("xdotool", "key", "--clearmodifiers", "alt+y")

    def assert_no_successor(self, prog):
        # A relaunched program would have started right after the exit.
        time.sleep(3)
        self.assertIsNone(harness.process_running(self.installed, prog.pid))

    def tray_icon_dirs(self):
        return [n for n in os.listdir(self.desktop.runtime_dir) if n.startswith("orvane-tray-")]

    # -- an exit during the install waits for it --------------------------
    def test_exit_during_an_install_waits_for_it_and_does_not_relaunch(self):
        def quit_from_tray(case, prog):
            case.desktop.tray.click(prog.tray_item(), "Quit")

        def sigterm(case, prog):
            os.kill(prog.pid, signal.SIGTERM)

        def close_without_tray(case, prog):
            case.desktop.close_window(case.main_window)

        rows = [
            # name, tray host, exit, expected status
            ("tray-quit", True, quit_from_tray, 0),
            ("sigterm", True, sigterm, -signal.SIGTERM),
            ("close-without-tray", False, close_without_tray, 0),
        ]
        for name, tray, ask_exit, status in rows:
            with self.subTest(name):
                self.session(tray)
                server = self.offer(self.archive, self.archive_signature)
                prog = self.start(server)
                self.main_window = prog.main_window()
                if tray:
                    prog.tray_item()
                    self.assertTrue(self.tray_icon_dirs())
                self.answer_yes(prog)
                wait_for(lambda: INSTALL_STARTED in prog.output(), timeout=300, interval=0.05,
                         message="the install to start")
                ask_exit(self, prog)
                wait_for(lambda: WAITING in prog.output() or not prog.running(), timeout=60,
                         message="the exit request")
                self.shot(name + "-waiting-for-install")
                self.assertEqual(prog.wait_exit(240), status, prog.output()[-3000:])
                output = prog.output()
                self.assertIn(WAITING, output, "the exit came after the install")
                self.assertEqual(sha256(self.installed), sha256(self.new_program))
                self.assertEqual(stat.S_IMODE(os.stat(self.installed).st_mode), 0o755)
                self.assertEqual(os.listdir(self.tmpdir), [], "nothing left in staging")
                self.assertEqual(self.tray_icon_dirs(), [], "the tray icon directory is removed")
                self.assert_no_successor(prog)
                self.doCleanups()

    # -- the display ends while an install runs ----------------------------
    def test_the_display_ending_during_an_install_leaves_a_whole_program_and_no_staging(self):
        def kill_x_server(case, prog):
            xvfb = case.desktop.processes[0]  # the session's first process
            os.kill(xvfb.pid, signal.SIGKILL)

        def kill_program(case, prog):
            # As GDK ends the program where the display's end is not caught
            # (a Wayland compositor gone): no clean-up of any kind.
            os.kill(prog.pid, signal.SIGKILL)

        rows = [
            # name, how the session ends, expected status, install finished
            ("x-server-killed", kill_x_server, 1, True),
            ("program-killed", kill_program, -signal.SIGKILL, False),
        ]
        old = sha256(OLD)
        new = sha256(self.new_program)
        for name, end_session, status, finished in rows:
            with self.subTest(name):
                self.session(True)
                server = self.offer(self.archive, self.archive_signature)
                prog = self.start(server)
                prog.main_window()
                prog.tray_item()
                self.answer_yes(prog)
                wait_for(lambda: INSTALL_STARTED in prog.output(), timeout=300, interval=0.05,
                         message="the install to start")
                self.shot(name + "-installing")
                ended = time.monotonic()
                end_session(self, prog)
                self.assertEqual(prog.wait_exit(240), status, prog.output()[-3000:])
                print("%s: exit status %s %.2f s after the session ended" % (
                    name, prog.proc.returncode, time.monotonic() - ended), file=sys.stderr)
                output = prog.output()
                self.assertIn(sha256(self.installed), (old, new), "installed program not whole")
                left = [n for n in os.listdir(self.tmpdir) if n.startswith(STAGING_PREFIX)]
                if finished:
                    # Caught: the install ran to its end and cleaned up.
                    self.assertIn(DISPLAY_ENDED, output)
                    self.assertIn(WAITING, output)
                    self.assertEqual(sha256(self.installed), new)
                    self.assertEqual(left, [], "staging left by a caught exit")
                    self.assertEqual(self.tray_icon_dirs(), [], "the tray icon directory")
                else:
                    self.assertTrue(left, "a killed install leaves its staging directory")

                # The next start, in a new session, removes what is left
                # before it offers anything.
                self.desktop = harness.Desktop(tray_host=False)
                self.addCleanup(self.desktop.close)
                again = self.start(server)
                wait_for(lambda: not [n for n in os.listdir(self.tmpdir)
                                      if n.startswith(STAGING_PREFIX)],
                         timeout=120, message="the next start to remove the staging directory")
                if left:
                    self.assertIn("removed the abandoned staging directory", again.output())
                self.assertIn(sha256(self.installed), (old, new))
                again.stop()
                self.doCleanups()

    # -- an exit during the download cancels it ---------------------------
    def test_quit_during_a_stalled_download_exits_at_once_and_writes_nothing(self):
        self.session(True)
        package = os.path.join(self.desktop.tmp, "package")
        shutil.copy(NEW, package)
        server = self.offer(package, release.sign(package), {"behaviour": "stall_mid_body"})
        before = sha256(self.installed)
        prog = self.start(server)
        prog.main_window()
        item = prog.tray_item()
        self.answer_yes(prog)
        wait_for(lambda: "stalled" in read_text(server.log), timeout=60,
                 message="the download to stall")
        asked = time.monotonic()
        self.desktop.tray.click(item, "Quit")
        self.assertEqual(prog.wait_exit(30), 0, prog.output()[-3000:])
        took = time.monotonic() - asked
        print("exit after Quit during the download: %.2f s" % took, file=sys.stderr)
        self.assertLess(took, 1.0, "exit took %.2f s" % took)
        self.assertEqual(sha256(self.installed), before)
        self.assertEqual(os.listdir(self.tmpdir), [], "nothing written")
        self.assertEqual(harness.app_errors(prog.output()), [])
        self.assertEqual(self.tray_icon_dirs(), [])
        self.assert_no_successor(prog)

    # -- an exit at the privilege prompt leaves nothing to install --------
    def test_quit_at_the_privilege_prompt_installs_nothing(self):
        self.session(True)
        subprocess.run([os.path.join(SOURCE, "scripts", "set-package-kind"), self.installed,
                        "DEB"], check=True)
        # A small real package of the offered version: the program reads the
        # version in its control file before it asks for privileges.
        package = os.path.join(self.desktop.tmp, "new.deb")
        root = os.path.join(self.desktop.tmp, "deb-root")
        os.makedirs(os.path.join(root, "DEBIAN"))
        with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
            f.write("Package: orvane-dapp-desktop\nVersion: 0.2.0\nArchitecture: amd64\n"
                    "Maintainer: Orvane Network <releases@orvane.network>\n"
                    "Description: test package\n")
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, package], check=True,
                       capture_output=True)
        server = self.offer(package, release.sign(package), platform="linux-x86_64-deb")
        # pkexec that waits for the user, then "installs"; the password
        # prompts and sudo only record that they ran. They stand in for the
        # system's own programs, which the program starts by absolute path;
        # the package's dependencies read as none.
        bin_dir = os.path.join(self.desktop.tmp, "stand-ins")
        os.makedirs(bin_dir)
        calls = os.path.join(bin_dir, "calls")
        installed_marker = os.path.join(bin_dir, "installed")
        read_by_root = os.path.join(bin_dir, "read-by-root")
        scripts = {
            "pkexec": 'cat /dev/stdin > %s\necho "pkexec $* $(readlink -f /dev/stdin)" >> %s\n'
                      'sleep 6\necho "$*" >> %s\n' % (read_by_root, calls, installed_marker),
            "zenity": 'echo "zenity" >> %s\nexit 1\n' % calls,
            "kdialog": 'echo "kdialog" >> %s\nexit 1\n' % calls,
            "sudo": 'echo "sudo $*" >> %s\nexit 1\n' % calls,
            "dpkg-deb": 'exit 0\n',
        }
        stand_ins = {}
        for name, body in scripts.items():
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
            stand_ins["/usr/bin/" + name] = path
        executable, args = harness.with_system_programs(self.installed, (), stand_ins)
        prog = harness.Program(self.desktop, executable, args, env=self.env(server))
        self.programs.append(prog)
        self.addCleanup(prog.stop)
        prog.main_window()
        item = prog.tray_item()
        self.answer_yes(prog)
        wait_for(lambda: os.path.exists(calls) and "dpkg -i /dev/stdin" in read_text(calls),
                 timeout=180, message="the privilege prompt")
        # Root is handed the sealed memory copy of the verified package on
        # its standard input, never a file in a directory the user owns.
        self.assertEqual(read_text(calls).strip(),
                         "pkexec /usr/bin/dpkg -i /dev/stdin /memfd:orvane-package (deleted)")
        self.assertEqual(sha256(read_by_root), sha256(package))
        self.shot("privilege-prompt")
        self.desktop.tray.click(item, "Quit")
        self.assertEqual(prog.wait_exit(30), 0, prog.output()[-3000:])
        self.assertEqual(os.listdir(self.tmpdir), [], "nothing staged on disk")
        # Longer than the stand-in would have waited before installing.
        time.sleep(8)
        self.assertFalse(os.path.exists(installed_marker), "installed after the exit")
        with open(calls) as f:
            self.assertEqual([line.split()[0] for line in f.read().splitlines()], ["pkexec"])
        self.assertEqual(harness.app_errors(prog.output()), [])
        self.assert_no_successor(prog)

    # -- the restart hands over a clean start ------------------------------
    def test_restart_starts_the_new_version_clean_with_the_same_arguments(self):
        self.session(True)
        package = os.path.join(self.desktop.tmp, "package")
        shutil.copy(NEW, package)
        server = self.offer(package, release.sign(package))
        marker = os.path.join(self.desktop.tmp, "inherited-marker")
        with open(marker, "w") as f:
            f.write("only the old process holds this open")
        prog = StartedProgram(self.desktop, self.installed, ("a", "b c", ""),
                              self.env(server), marker)
        self.programs.append(prog)
        self.addCleanup(prog.stop)
        prog.main_window()
        held = [os.readlink("/proc/%d/fd/%s" % (prog.pid, fd))
                for fd in os.listdir("/proc/%d/fd" % prog.pid)]
        self.assertIn(marker, held, "the old process holds the marker")
        self.answer_yes(prog)
        self.assertEqual(prog.wait_exit(240), 0, prog.output()[-3000:])
        self.assertEqual(sha256(self.installed), sha256(NEW))

        pid, argv = wait_for(lambda: harness.process_running(self.installed, prog.pid),
                             timeout=60, message="the new version")
        self.addCleanup(lambda: subprocess.run(["kill", "-KILL", str(pid)]))
        self.assertEqual(argv, [self.installed.encode(), b"a", b"b c", b""])
        fds = os.listdir("/proc/%d/fd" % pid)
        targets = []
        for fd in fds:
            try:
                targets.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
            except OSError:
                pass  # closed while we looked
        self.assertNotIn(marker, targets, "the successor inherited the old one's descriptor")
        # The standard streams are the old process's own (the log file).
        for fd in ("0", "1", "2"):
            self.assertIn(fd, fds)
        self.assertEqual(os.readlink("/proc/%d/fd/1" % pid), prog.log_path)
        wait_for(lambda: self.desktop.windows(pid=pid, name="^Orvane Network$"), timeout=120,
                 message="the new version's window")
        self.assertEqual(proc_status_bit(pid, "SigIgn", signal.SIGUSR2), 0)
        # Whenever it starts a thread (and the engine starts them long after
        # the window shows), the main thread blocks every signal for a
        # moment; an inherited block would hold for good, so a sample that
        # finds the signal unblocked is the proof.
        wait_for(lambda: proc_status_bit(pid, "SigBlk", signal.SIGUSR1) == 0, timeout=30,
                 interval=0.05, message="SIGUSR1 unblocked in the new version")
        self.shot("successor")
        # The new version ends at logout like any other run.
        os.kill(pid, signal.SIGTERM)
        wait_for(lambda: not os.path.exists("/proc/%d/exe" % pid) or
                 read_text("/proc/%d/stat" % pid).rsplit(")", 1)[1].split()[0] == "Z",
                 timeout=60, message="the new version to end")


if __name__ == "__main__":
    harness.main()
