# SPDX-License-Identifier: MIT
"""A desktop user of its own for end-to-end tests of real desktop shells.

Desktop shells refuse to run as root and read the user database, logind
and their own runtime directory. CI runs as root with no desktop user, so
the test process moves into a private mount namespace (unshare(CLONE_NEWNS))
before it starts any thread, and inside it adds the user to bind-mounted
copies of /etc/passwd and /etc/group, hides /run/systemd (a shell would ask
logind about a seat otherwise) and gives Xwayland a /tmp/.X11-unix of its
own. Nothing outside the namespace changes. The user gets a home, a runtime
directory, a session bus and a private system bus; a subclass starts the
shell in `_start_shell`.
"""
import ctypes
import os
import signal
import subprocess

CLONE_NEWNS = 0x00020000
USER_NAME = "orvane-desktop"


class Unavailable(Exception):
    """The machine cannot run the desktop session; the text says why."""


def enter_private_mount_namespace():
    """Moves this process (still single-threaded) into a mount namespace of
    its own whose mounts do not propagate back."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        raise Unavailable("unshare(CLONE_NEWNS) failed: " + os.strerror(ctypes.get_errno()))
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)


def free_id(taken):
    for candidate in range(61000, 62000):
        if candidate not in taken:
            return candidate
    raise Unavailable("no free user id")


class DesktopUserSession:
    """The user, its buses and the shell's log; `shell_name` names the log."""

    shell_name = "shell"
    desktop_name = ""  # XDG_CURRENT_DESKTOP

    def __init__(self, tmp):
        self.tmp = tmp
        self.processes = []
        self.log_path = os.path.join(tmp, self.shell_name + ".log")
        self.home = os.path.join(tmp, "home")
        self.runtime_dir = os.path.join(tmp, "runtime")
        self.uid = self.gid = None
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        if os.getuid() == 0:
            self._make_user()
        else:
            if os.path.exists("/run/systemd/seats"):
                raise Unavailable("not root: cannot hide /run/systemd/seats from the desktop shell")
            self.uid, self.gid = os.getuid(), os.getgid()
        for path, mode in ((self.home, 0o755), (self.runtime_dir, 0o700)):
            os.makedirs(path)
            os.chmod(path, mode)
            os.chown(path, self.uid, self.gid)
        os.chown(self.tmp, self.uid, self.gid)
        self.system_bus = self._bus("unix:path=" + os.path.join(self.runtime_dir, "system_bus"))
        self.session_bus = self._bus(None)
        self._start_shell()

    # -- set-up ----------------------------------------------------------
    def _make_user(self):
        enter_private_mount_namespace()
        if os.path.isdir("/run/systemd"):
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run/systemd"], check=True)
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"],
                       check=True)
        with open("/etc/passwd") as f:
            passwd = f.read()
        with open("/etc/group") as f:
            group = f.read()
        taken = {int(line.split(":")[2]) for line in (passwd + group).splitlines()
                 if line.count(":") >= 3}
        self.uid = self.gid = free_id(taken)
        for name, text, line in (
                ("passwd", passwd, "%s:x:%d:%d:Orvane desktop user:%s:/bin/sh\n" % (
                    USER_NAME, self.uid, self.gid, self.home)),
                ("group", group, "%s:x:%d:\n" % (USER_NAME, self.gid))):
            copy = os.path.join(self.tmp, name)
            with open(copy, "w") as f:
                f.write(text if text.endswith("\n") else text + "\n")
                f.write(line)
            os.chmod(copy, 0o644)
            subprocess.run(["mount", "--bind", copy, "/etc/" + name], check=True)

    def as_user(self):
        """Popen arguments that run a program as the desktop user."""
        if os.getuid() != 0:
            return {}
        return {"user": self.uid, "group": self.gid, "extra_groups": []}

    def env(self, **extra):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "USER": USER_NAME,
            "LOGNAME": USER_NAME,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": self.desktop_name,
            "LANG": "C.UTF-8",
            "DBUS_SESSION_BUS_ADDRESS": getattr(self, "session_bus", "") or "",
            "DBUS_SYSTEM_BUS_ADDRESS": getattr(self, "system_bus", "") or "",
        }
        env.update({k: v for k, v in extra.items() if v is not None})
        return env

    def spawn(self, args, env=None, log=None):
        out = log if log is not None else subprocess.DEVNULL
        proc = subprocess.Popen(args, env=env or self.env(), stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True, cwd=self.home,
                                **self.as_user())
        self.processes.append(proc)
        return proc

    def _bus(self, address):
        args = ["dbus-daemon", "--session", "--nofork", "--print-address=1", "--nopidfile"]
        if address:
            args.append("--address=" + address)
        proc = subprocess.Popen(args, env=self.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True, start_new_session=True,
                                **self.as_user())
        self.processes.append(proc)
        line = proc.stdout.readline().strip()
        if not line:
            raise Unavailable("dbus-daemon did not start")
        return line

    def _start_shell(self):
        raise NotImplementedError

    def shell_log(self):
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def close(self):
        for proc in reversed(self.processes):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in self.processes:
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
        if hasattr(self, "log"):
            self.log.close()

    # -- talking to the shell -------------------------------------------
    def call(self, destination, path, method, *args, timeout=30):
        result = subprocess.run(
            ["gdbus", "call", "--session", "--dest", destination, "--object-path", path,
             "--method", method, *args], env=self.env(), capture_output=True, text=True,
            timeout=timeout, **self.as_user())
        if result.returncode != 0:
            raise AssertionError("%s failed: %s" % (method, result.stderr.strip()))
        return result.stdout.strip()

    def name_has_owner(self, name):
        out = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.NameHasOwner", name)
        return out == "(true,)"
