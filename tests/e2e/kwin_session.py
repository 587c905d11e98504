# SPDX-License-Identifier: MIT
"""A real KWin Wayland session for end-to-end tests.

KWin (Plasma 5.27's compositor) runs on a virtual framebuffer as the
desktop user of desktop_user.py, with the stand-in panel of tray_panel.py
as the tray host. Tests read and change window state with KWin scripts
loaded over D-Bus (a script prints its JSON result to KWin's log), and take
screenshots through org.kde.KWin.ScreenShot2.

Debian's kwin_wayland carries a file capability (cap_sys_resource), which
an unprivileged user cannot gain inside a container; the session runs a
copy of it, which has none.
"""
import json
import os
import shutil
import subprocess
import tempfile

from desktop_user import DesktopUserSession, Unavailable
from harness import wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SOCKET = "wayland-kwin"


def missing_components():
    return [name for name in ("kwin_wayland", "dbus-daemon", "gdbus")
            if shutil.which(name) is None]


class KWinSession(DesktopUserSession):
    shell_name = "kwin"
    desktop_name = "KDE"

    def _start_shell(self):
        self.scripts = 0
        kwin = os.path.join(self.tmp, "kwin_wayland")
        shutil.copyfile(shutil.which("kwin_wayland"), kwin)
        os.chmod(kwin, 0o755)
        self.log = open(self.log_path, "w")
        env = self.env(QT_LOGGING_RULES="kwin_scripting.debug=true",
                       KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1", KDE_FULL_SESSION="true")
        self.shell = self.spawn([kwin, "--virtual", "--width", "1920", "--height", "1080",
                                 "--no-lockscreen", "--socket", SOCKET], env=env, log=self.log)
        try:
            wait_for(lambda: self.shell.poll() is not None or (
                os.path.exists(os.path.join(self.runtime_dir, SOCKET)) and
                self.name_has_owner("org.kde.KWin")), timeout=120, interval=0.5,
                message="KWin to start")
        except AssertionError:
            raise Unavailable("KWin did not start within 120 s:\n" + self.shell_log()[-3000:])
        if self.shell.poll() is not None:
            raise Unavailable("KWin exited with %s:\n%s" % (self.shell.returncode,
                                                            self.shell_log()[-3000:]))
        ready = os.path.join(self.home, "panel-ready")
        self.panel = self.spawn(["/usr/bin/python3", os.path.join(HERE, "tray_panel.py"), "serve",
                                 ready])
        wait_for(lambda: os.path.exists(ready), timeout=30, message="the stand-in panel")

    def client_env(self, **extra):
        return self.env(WAYLAND_DISPLAY=SOCKET, **extra)

    def stop_panel(self):
        self.panel.terminate()
        self.panel.wait(30)

    def choose_in_tray(self, pid, label):
        self.run_as_user(["/usr/bin/python3", os.path.join(HERE, "tray_panel.py"), "click",
                          str(pid), label])

    def run_as_user(self, args):
        result = subprocess.run(args, env=self.env(), capture_output=True, text=True, timeout=60,
                                **self.as_user())
        if result.returncode != 0:
            raise AssertionError("%s failed: %s%s" % (args, result.stdout, result.stderr))
        return result.stdout

    def script(self, body):
        """The JSON value that the KWin script function body `body` returns."""
        self.scripts += 1
        marker = "orvane-result-%d " % self.scripts
        path = os.path.join(self.tmp, "script-%d.js" % self.scripts)
        with open(path, "w") as f:
            f.write("print(%s + JSON.stringify((function () { %s })()));\n"
                    % (json.dumps(marker), body))
        os.chmod(path, 0o644)
        out = self.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting.loadScript", path,
                        "orvane-%d" % self.scripts)
        number = out.strip("(),").split(",")[0].strip()
        # KWin 5.27 exports each loaded script at /<its number>.
        self.call("org.kde.KWin", "/" + number, "org.kde.kwin.Script.run")
        line = wait_for(lambda: next((line for line in self.shell_log().splitlines()
                                      if marker in line), None),
                        timeout=30, message="the result of a KWin script")
        text = line.split(marker, 1)[1].strip()
        if text.endswith('"') and not text.startswith('"'):
            text = text[:-1]  # the log quotes the printed text
        return json.loads(text.replace('\\"', '"'))

    def windows(self, pid=None, title=None):
        """The normal windows, bottom to top, as dicts."""
        found = self.script("""var active = workspace.activeClient;
            return workspace.clientList().filter(function (c) { return c.normalWindow; })
              .map(function (c) { return {title: c.caption, pid: c.pid, focus: c === active,
                minimized: c.minimized, attention: c.demandsAttention,
                stack: c.stackingOrder, rect: [c.x, c.y, c.width, c.height]}; });""")
        found.sort(key=lambda w: w["stack"])
        return [w for w in found if (pid is None or w["pid"] == pid) and
                (title is None or w["title"] == title)]

    def act_on(self, title, pid, action):
        """Runs `action`, script text using `c`, on the window `title` of `pid`."""
        return self.script("""var c = workspace.clientList().filter(function (c) {
              return c.caption === %s && c.pid === %d; })[0];
            if (!c) return false; %s; return true;""" % (json.dumps(title), pid, action))

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shot = os.path.join(self.tmp, "shot.png")
        self.run_as_user(["/usr/bin/python3", os.path.join(HERE, "kwin_screenshot.py"), shot])
        shutil.copyfile(shot, path)
        return path


def make_session():
    missing = missing_components()
    if missing:
        raise Unavailable("missing: " + ", ".join(missing))
    tmp = tempfile.mkdtemp(prefix="orvane-kwin-")
    os.chmod(tmp, 0o755)
    return KWinSession(tmp)
