# SPDX-License-Identifier: MIT
"""A real GNOME Shell session for end-to-end tests.

GNOME Shell runs headless on Wayland with a virtual monitor and Xwayland,
as an unprivileged desktop user with a runtime directory, a session bus
and a system bus of its own, and the AppIndicator extension as the tray
host. Tests read the shell's state and drive it through org.gnome.Shell.Eval
(the shell runs in unsafe mode so that it answers from outside), click with
a virtual pointer the way a user does, and take screenshots through
org.gnome.Shell.Screenshot.

The user and its buses come from desktop_user.py.
"""
import ast
import json
import os
import shutil
import tempfile
import time

from desktop_user import DesktopUserSession, Unavailable  # noqa: F401
from harness import wait_for

EXTENSION = "ubuntu-appindicators@ubuntu.com"
EXTENSION_DIR = "/usr/share/gnome-shell/extensions/" + EXTENSION


def missing_components():
    missing = [name for name in ("gnome-shell", "dbus-daemon", "gdbus", "Xwayland")
               if shutil.which(name) is None]
    if not os.path.isdir(EXTENSION_DIR):
        missing.append("the AppIndicator extension (" + EXTENSION_DIR + ")")
    return missing


class GnomeSession(DesktopUserSession):
    shell_name = "gnome-shell"
    desktop_name = "GNOME"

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


    def send_menu_event(self, pid, label, token=None):
        """Delivers the dbusmenu "clicked" event for `label` of `pid`'s item
        as the panel does, but with no activation token before it (as a
        panel that hands over none) or with `token` (one the compositor did
        not issue, as a stale token)."""
        offer = ("b._indicator._proxy.ProvideXdgActivationTokenRemote(%s, () => {});"
                 % json.dumps(token)) if token else ""
        sent = self.eval("""(b => {
            const item = b && b.menu._getMenuItems().find(i => i.label &&
                i.label.text.replace(/_/g, '') === %s && i._dbusItem);
            if (!item) return false;
            %s
            item._dbusItem.handleEvent('clicked', imports.gi.GLib.Variant.new('i', 0),
                                       global.get_current_time());
            return true; })(%s)""" % (json.dumps(label), offer, self.tray_button(pid)))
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
