# SPDX-License-Identifier: MIT
"""A real GNOME Shell session for end-to-end tests.

GNOME Shell runs headless on Wayland with a virtual monitor and Xwayland,
as an unprivileged desktop user with a runtime directory, a session bus
and a system bus of its own, and the AppIndicator extension as the tray
host. Tests read the shell's state and drive it through org.gnome.Shell.Eval
(the shell runs in unsafe mode so that it answers from outside), click with
a virtual pointer the way a user does, and take screenshots through
org.gnome.Shell.Screenshot.

CI runs as root with no desktop user. The test process then moves into a
private mount namespace (unshare(CLONE_NEWNS)) before it starts any thread,
and inside it adds the user to bind-mounted copies of /etc/passwd and
/etc/group, hides /run/systemd (the shell would ask logind about a seat
otherwise) and gives Xwayland a /tmp/.X11-unix of its own. Nothing outside
the namespace changes.
"""
import ast
import ctypes
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

from harness import wait_for

EXTENSION = "ubuntu-appindicators@ubuntu.com"
EXTENSION_DIR = "/usr/share/gnome-shell/extensions/" + EXTENSION
CLONE_NEWNS = 0x00020000
USER_NAME = "orvane-desktop"


class Unavailable(Exception):
    """The machine cannot run a GNOME Shell session; the text says why."""


def missing_components():
    missing = [name for name in ("gnome-shell", "dbus-daemon", "gdbus", "Xwayland")
               if shutil.which(name) is None]
    if not os.path.isdir(EXTENSION_DIR):
        missing.append("the AppIndicator extension (" + EXTENSION_DIR + ")")
    return missing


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


class GnomeSession:
    def __init__(self, tmp):
        self.tmp = tmp
        self.processes = []
        self.log_path = os.path.join(tmp, "gnome-shell.log")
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
                raise Unavailable("not root: cannot hide /run/systemd/seats from the shell")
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
            "XDG_CURRENT_DESKTOP": "GNOME",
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
        self.log = open(self.log_path, "w")
        self.shell = self.spawn(["gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                                 "1920x1080", "--unsafe-mode"], log=self.log)
        try:
            wait_for(lambda: self.shell.poll() is not None or self._started(), timeout=120,
                     interval=0.5, message="GNOME Shell to start")
        except AssertionError:
            raise Unavailable("GNOME Shell did not start within 120 s:\n" + self.shell_log()[-3000:])
        if self.shell.poll() is not None:
            raise Unavailable("GNOME Shell exited with %s:\n%s" % (
                self.shell.returncode, self.shell_log()[-3000:]))
        self.x_display = self.eval("imports.gi.GLib.getenv('DISPLAY')")
        self.x_authority = self.eval("imports.gi.GLib.getenv('XAUTHORITY')")
        # The shell opens the overview at login; a user goes on to the desktop.
        self.eval("Main.overview.hide()")
        wait_for(lambda: self.eval("Main.overview.visible") is False, timeout=30,
                 message="the overview to close")
        self.set_extension(True)

    def _started(self):
        try:
            return self.eval("!Main.layoutManager._startingUp") is True
        except (AssertionError, ValueError):
            return False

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

    def eval(self, script):
        """The value of the expression `script` evaluated in the shell (the
        shell answers with its JSON text)."""
        out = self.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Eval",
                        "(() => { return %s; })()" % script)
        # gdbus prints (true, 'text'); the text is a GVariant string literal.
        ok, _, text = out[1:-1].partition(", ")
        if ok != "true":
            raise AssertionError("Eval failed: %s\nscript: %s" % (out, script))
        value = ast.literal_eval(text)
        return json.loads(value) if value.strip() else None

    def name_has_owner(self, name):
        out = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.NameHasOwner", name)
        return out == "(true,)"

    def set_extension(self, enabled):
        verb = "enableExtension" if enabled else "disableExtension"
        self.eval("Main.extensionManager.%s('%s')" % (verb, EXTENSION))
        wait_for(lambda: self.name_has_owner("org.kde.StatusNotifierWatcher") == enabled,
                 timeout=30, message="the tray watcher to be %s" % ("up" if enabled else "gone"))

    def screenshot(self, path):
        shot = os.path.join(self.tmp, "shot-%d.png" % time.monotonic_ns())
        self.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                  "org.gnome.Shell.Screenshot.Screenshot", "false", "false", shot)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(shot, path)
        return path

    # -- windows ---------------------------------------------------------
    def windows(self, pid=None, title=None):
        """The shell's windows, bottom to top, as dicts."""
        script = """global.display.sort_windows_by_stacking(
              global.display.list_all_windows()).map(w => ({
            title: w.get_title(), pid: w.get_pid(), id: w.get_id(),
            wayland: w.get_client_type() === 0, minimized: w.minimized,
            focus: w.has_focus(), attention: w.demands_attention || w.urgent,
            showing: w.showing_on_its_workspace() && !w.minimized,
            rect: (r => [r.x, r.y, r.width, r.height])(w.get_frame_rect()),
            type: w.get_window_type()}))"""
        found = self.eval(script)
        return [w for w in found if (pid is None or w["pid"] == pid) and
                (title is None or w["title"] == title)]

    def window_by_id(self, window_id):
        return "global.display.list_all_windows().find(w => w.get_id() === %d)" % window_id

    def act_on(self, window_id, action):
        """Runs `action` (a method call text such as "minimize()") on a window."""
        return self.eval("%s.%s" % (self.window_by_id(window_id), action))

    def pointer(self, action):
        """Runs `action` (script text using `p`, `Clutter` and `now`) with a
        virtual pointer device of the seat, as a user's mouse moves."""
        self.eval("""(() => {
          const Clutter = imports.gi.Clutter, now = imports.gi.GLib.get_monotonic_time();
          if (!global._orvanePointer)
            global._orvanePointer = Clutter.get_default_backend().get_default_seat()
              .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
          const p = global._orvanePointer;
          %s;
          return true; })()""" % action)

    def move_pointer(self, x, y):
        self.pointer("p.notify_absolute_motion(now, %d, %d)" % (x, y))

    def click(self, x, y, ready=None):
        """Moves the pointer to (x, y), waits until `ready` (if given) holds,
        then presses and releases the primary button, in separate steps as
        the shell sees a user's click."""
        self.move_pointer(x, y)
        if ready is not None:
            wait_for(ready, timeout=30, message="the pointer to rest on the target")
        else:
            time.sleep(0.2)
        for state in ("PRESSED", "RELEASED"):
            self.pointer("p.notify_button(now, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.%s)"
                         % state)
            time.sleep(0.1)

    # -- the AppIndicator tray --------------------------------------------
    def tray_button(self, pid):
        """Script text for the top-bar button of process `pid`'s item."""
        return """Object.values(Main.panel.statusArea).find(b => b && b._indicator &&
                    b._indicator.id === 'orvane-network-%d')""" % pid

    def tray_icon_rect(self, pid):
        return self.eval("""(b => b ? (([x, y], [w, h]) => [x, y, w, h])(
            b.get_transformed_position(), b.get_transformed_size()) : null)(%s)"""
                         % self.tray_button(pid))

    def tray_menu_entries(self, pid):
        """[(label, x, y, w, h)] of the open menu of `pid`'s item."""
        return self.eval("""(b => b && b.menu.isOpen ? b.menu._getMenuItems()
            .filter(i => i.label && i.visible).map(i => [i.label.text]
              .concat(i.get_transformed_position(), i.get_transformed_size(), [i.active])) :
            [])(%s)""" % self.tray_button(pid))

    def choose_in_tray(self, pid, label):
        """Opens `pid`'s item in the top bar and clicks `label` in its menu."""
        x, y, w, h = wait_for(lambda: self.tray_icon_rect(pid), timeout=60,
                              message="the tray icon in the top bar")
        self.click(int(x + w / 2), int(y + h / 2))
        entries = wait_for(lambda: [e for e in self.tray_menu_entries(pid)
                                    if e[0].replace("_", "") == label and e[3] > 0],
                           timeout=30, message="the menu entry " + label)
        _, ex, ey, ew, eh, _ = entries[0]
        # The item takes the click once the pointer hovers it.
        self.click(int(ex + ew / 2), int(ey + eh / 2), ready=lambda: any(
            e[0].replace("_", "") == label and e[5] for e in self.tray_menu_entries(pid)))
        wait_for(lambda: not self.eval("(b => b && b.menu.isOpen)(%s)" % self.tray_button(pid)),
                 timeout=30, message="the menu to close after the click")


    def send_menu_event(self, pid, label):
        """Delivers the dbusmenu "clicked" event for `label` of `pid`'s item
        with no activation token before it, as a panel that hands over no
        tokens delivers a menu choice."""
        sent = self.eval("""(b => {
            const item = b && b.menu._getMenuItems().find(i => i.label &&
                i.label.text.replace(/_/g, '') === '%s' && i._dbusItem);
            if (!item) return false;
            item._dbusItem.handleEvent('clicked', imports.gi.GLib.Variant.new('i', 0),
                                       global.get_current_time());
            return true; })(%s)""" % (label, self.tray_button(pid)))
        if not sent:
            raise AssertionError("no menu entry " + label)


def make_session():
    """A started session in a fresh directory, or Unavailable."""
    missing = missing_components()
    if missing:
        raise Unavailable("missing: " + ", ".join(missing))
    tmp = tempfile.mkdtemp(prefix="orvane-gnome-")
    os.chmod(tmp, 0o755)
    return GnomeSession(tmp)
