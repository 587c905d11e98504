# SPDX-License-Identifier: MIT
"""End-to-end harness: a private desktop session for one test.

Starts Xvfb, a private D-Bus session bus, the accessibility bus, openbox (a
window manager, so close requests behave as on a desktop) and, on request, a
stand-in tray host. Launches the program under test and drives it through X
(xdotool, wmctrl) and D-Bus, the way a user and a desktop would.
"""
import contextlib
import hashlib
import http.server
import json
import os
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINARY_DIR = os.environ.get("ORVANE_BINARY_DIR", "")
ARTIFACTS = os.environ.get("ORVANE_ARTIFACTS", os.path.join(BINARY_DIR or ".", "artifacts"))


def wait_for(condition, timeout=30.0, interval=0.1, message="condition"):
    """Polls `condition` until it returns a true value; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + message)
        time.sleep(interval)


def app_errors(output):
    """The program's own error records in a diagnostic build's output."""
    return [line for line in output.splitlines() if line.startswith("ERROR app_lib: ")]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def process_running(executable, other_than):
    """(pid, argv) of a live process started from `executable`, other than
    process `other_than`, or None: how a test finds a relaunched program."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == other_than:
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % entry)
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")[:-1]
            with open("/proc/%s/stat" % entry) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if exe == executable and state != "Z":
            return int(entry), argv
    return None


def program(name):
    """Path of a build variant's executable."""
    return os.path.join(BINARY_DIR, "bin", name)


class Desktop:
    """A private X display, session bus and window manager."""

    def __init__(self, tray_host=True):
        self.processes = []
        self.tmp = tempfile.mkdtemp(prefix="orvane-e2e-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.runtime_dir = os.path.join(self.tmp, "runtime")
        os.makedirs(self.runtime_dir, mode=0o700)
        self.display = None
        self.bus_address = None
        self.tray = None
        try:
            self._start_x()
            self._start_bus()
            self._start_window_manager()
            if tray_host:
                self.start_tray_host()
        except BaseException:
            # No test owns a half-started session: end what was started.
            self.close()
            raise

    # -- session ---------------------------------------------------------
    def _spawn(self, args, env=None, **kwargs):
        proc = subprocess.Popen(args, env=env or self.env(), start_new_session=True, **kwargs)
        self.processes.append(proc)
        return proc

    def _start_x(self):
        read_fd, write_fd = os.pipe()
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.processes.append(proc)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def _start_bus(self):
        proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1", "--nopidfile"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        self.processes.append(proc)
        self.bus_address = proc.stdout.readline().strip()
        launcher = "/usr/libexec/at-spi-bus-launcher"
        if os.path.exists(launcher):
            self._spawn([launcher], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _start_window_manager(self):
        manager = [self._spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)]

        def ready():
            if subprocess.run(["wmctrl", "-m"], env=self.env(), capture_output=True).returncode == 0:
                return True
            # On a loaded machine openbox sometimes gives up while starting;
            # start it again rather than wait for a manager that is gone.
            if manager[0].poll() is not None:
                manager[0] = self._spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            return False

        wait_for(ready, timeout=90, interval=0.2, message="the window manager")

    def spawn(self, args):
        """Starts a desktop program (a panel, a tray) for the session; it ends
        with the session."""
        return self._spawn(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_tray_host(self):
        from tray_host import TrayHost
        self.tray = TrayHost(self.bus_address)
        return self.tray

    def env(self, **extra):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "DISPLAY": self.display or "",
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "0",
        }
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        for key in ("SSL_CERT_FILE", "TMPDIR"):
            if key in os.environ:
                env[key] = os.environ[key]
        env.update({k: v for k, v in extra.items() if v is not None})
        return env

    def close(self):
        if self.tray:
            self.tray.stop()
        for proc in reversed(self.processes):
            if proc.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGTERM)
        for proc in self.processes:
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # -- X helpers -------------------------------------------------------
    def x(self, *args, check=True):
        result = subprocess.run(list(args), env=self.env(), capture_output=True, text=True)
        if check and result.returncode != 0:
            raise AssertionError("%s failed: %s" % (args, result.stderr))
        return result.stdout

    def windows(self, pid=None, name=None, only_visible=True):
        # --all: a window must match every criterion, not any of them.
        args = ["xdotool", "search", "--all"]
        if only_visible:
            args.append("--onlyvisible")
        if pid is not None:
            args += ["--pid", str(pid)]
        if name is not None:
            args += ["--name", name]
        else:
            args += ["--name", "."]
        out = subprocess.run(args, env=self.env(), capture_output=True, text=True).stdout
        return [int(w) for w in out.split()]

    def window_title(self, window):
        return self.x("xdotool", "getwindowname", str(window)).strip()

    def window_size(self, window):
        info = self.x("xwininfo", "-id", str(window))
        width = int(info.split("Width:")[1].split()[0])
        height = int(info.split("Height:")[1].split()[0])
        return width, height

    def is_viewable(self, window):
        info = self.x("xwininfo", "-id", str(window), check=False)
        return "IsViewable" in info

    def window_geometry(self, window):
        """(x, y, width, height) of `window` on the screen."""
        out = self.x("xdotool", "getwindowgeometry", str(window))
        x, y = [int(v) for v in out.split("Position: ")[1].split()[0].split(",")]
        width, height = [int(v) for v in out.split("Geometry: ")[1].split()[0].split("x")]
        return x, y, width, height

    def stacking(self):
        """Managed windows from bottom to top, as the window manager stacks them."""
        out = self.x("xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING")
        return [int(w, 16) for w in out.split("#", 1)[-1].replace(",", " ").split()
                if w.startswith("0x")]

    def spawn_window(self, script, title, *args):
        """Starts a helper window program (python) and returns its mapped window."""
        self._spawn(["/usr/bin/python3", script, title, *args], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
        return wait_for(lambda: next(iter(self.windows(name="^%s$" % title)), None),
                        timeout=60, message="the window " + title)

    def menus(self, pid):
        """The menus, menu items and separators of process `pid` with their
        screen rectangles, as assistive technologies see them (see
        menu_geometry.py)."""
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "menu_geometry.py")
        out = subprocess.run(["/usr/bin/python3", script, str(pid)], env=self.env(),
                             capture_output=True, text=True, timeout=120)
        return json.loads(out.stdout) if out.returncode == 0 and out.stdout.strip() else []

    def active_window(self):
        out = self.x("xdotool", "getactivewindow", check=False).strip()
        return int(out) if out else None

    def close_window(self, window):
        """A close request, as the window's close button sends it."""
        self.x("wmctrl", "-i", "-c", hex(window))

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name + ".png")
        self.x("import", "-window", "root", path)
        return path

    def key(self, window, *keys):
        self.x("xdotool", "windowactivate", "--sync", str(window), check=False)
        self.x("xdotool", "key", "--clearmodifiers", *keys)

    def click_page(self, window, load, element):
        """Clicks the middle of `element`, whose rectangle the page reported
        in `load` (see pages.HOME_PAGE)."""
        _, height = self.window_size(window)
        top = height - load["innerHeight"]  # the menu bar above the page
        rect = load["rects"][element]
        self.x("xdotool", "windowactivate", "--sync", str(window), check=False)
        self.click(int(rect[0] + rect[2] / 2), int(top + rect[1] + rect[3] / 2), window=window)

    def click(self, x, y, window=None):
        if window is not None:
            self.x("xdotool", "mousemove", "--window", str(window), str(x), str(y))
        else:
            self.x("xdotool", "mousemove", str(x), str(y))
        self.x("xdotool", "click", "1")


def with_system_programs(executable, args, stand_ins):
    """The command line that runs `executable` with `args` in a private mount
    namespace where each system program path in `stand_ins` (a dict of
    system path to stand-in path) is the stand-in, bound over it; the machine
    is untouched. A path the machine does not have stays absent. unshare and
    the shell exec into the program, so it keeps the process id."""
    binds = "".join('mount --bind "%s" "%s" && ' % (source, target)
                    for target, source in sorted(stand_ins.items()) if os.path.exists(target))
    return "/usr/bin/unshare", ("-m", "--propagation", "private", "/bin/sh", "-c",
                                binds + 'exec "$@"', "sh", executable, *args)


class Program:
    """One run of the program under test."""

    def __init__(self, desktop, executable, args=(), env=None):
        self.desktop = desktop
        self.log_path = os.path.join(desktop.tmp, "program-%d.log" % time.monotonic_ns())
        self.log = open(self.log_path, "w+")
        self.proc = subprocess.Popen([executable, *args], env=env or desktop.env(),
                                     stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)

    @property
    def pid(self):
        return self.proc.pid

    def output(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def main_window(self, timeout=90):
        """The mapped window titled "Orvane Network" of this process."""
        return wait_for(lambda: next(iter(self.desktop.windows(pid=self.pid,
                                                               name="^Orvane Network$")), None),
                        timeout=timeout, message="the main window to map")

    def tray_item(self, timeout=90):
        """This process's item in the stand-in tray host."""
        try:
            return wait_for(lambda: self.desktop.tray.item_of(self.pid), timeout=timeout,
                            message="the tray item of process %d" % self.pid)
        except AssertionError as error:
            raise AssertionError("%s; registered: %s; program output:\n%s" % (
                error, self.desktop.tray.items(), self.output()[-2000:])) from None

    def quit_through_tray(self, timeout=30):
        """Chooses "Quit" in the tray menu; returns the exit status."""
        self.desktop.tray.click(self.tray_item(), "Quit")
        return self.wait_exit(timeout)

    def wait_exit(self, timeout=30):
        return self.proc.wait(timeout=timeout)

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        else:
            # The web engine's helper processes share the process group.
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.proc.pid, signal.SIGTERM)
        self.log.close()


class PageServer:
    """A loopback HTTP server for the page; records every request.

    `routes` maps a path to (status, headers, body); the default answer for
    an unknown path is 404. Requests are kept as (method, path, headers).
    """

    def __init__(self, port, routes):
        self.routes = dict(routes)
        self.requests = []
        self.uploads = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append(("GET", self.path, dict(self.headers)))
                route = server.routes.get(self.path.split("?")[0])
                if route is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                status, headers, body = route
                if callable(body):
                    body = body(self)
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                for key, value in headers.items():
                    self.send_header(key, value)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                data = self.rfile.read(length)
                server.requests.append(("POST", self.path, dict(self.headers)))
                server.uploads.append((self.path, data))
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.httpd = Server(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def count(self, path):
        return sum(1 for method, p, _ in self.requests if method == "GET" and p == path)

    def beacons(self, path):
        return [data.decode() for p, data in self.uploads if p == path]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class DesktopTest(unittest.TestCase):
    """Base class: a fresh desktop per test, torn down afterwards."""

    tray_host = True

    def setUp(self):
        self.desktop = Desktop(tray_host=self.tray_host)
        self.addCleanup(self.desktop.close)
        self.programs = []

    def launch(self, executable, args=(), **env):
        prog = Program(self.desktop, executable, args, env=self.desktop.env(**env))
        self.programs.append(prog)
        self.addCleanup(prog.stop)
        return prog

    def serve(self, port, routes):
        server = PageServer(port, routes)
        self.addCleanup(server.stop)
        return server

    def shot(self, name):
        return self.desktop.screenshot(self.id().split(".")[-1] + "-" + name)


def main():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    unittest.main(module="__main__", verbosity=2)


def main_reporting_skip():
    """Like main(), but ends with status 77 (CTest's skip) when every test
    was skipped, so a machine that cannot run them shows as skipped."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    result = unittest.main(module="__main__", verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.skipped and result.testsRun <= len(result.skipped) else 0)
