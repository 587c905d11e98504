# SPDX-License-Identifier: MIT
"""Files dropped onto the page from another program: what reaches the page.

One run of the program takes a row of drops, each made by a separate drag
source on the display, as any program there could make one. Pseudo files,
a FIFO, links of /proc into a process's descriptors (its own memfd, another
process's deleted file and its live one) and a drop above the limit reach
the page as nothing; a drop from a mount that never answers is given up
after ten seconds, and the large document dropped next arrives whole. After
every drop the window still takes typing. The program runs in a private
mount namespace that holds the mount which never answers (hung_fs.py)."""
import hashlib
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import pages  # noqa: E402
from harness import wait_for  # noqa: E402

PROGRAM = harness.program("orvane-e2e-0.1.0")
HERE = os.path.dirname(os.path.abspath(__file__))
SECRET = "orvane-secret-token-5f1c9e"
MIB = 1024 * 1024
REFUSED = "dropped files not handed to the page: "


def write_file(path, size):
    block = os.urandom(MIB)
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(block)
        f.write(block[:size % MIB])
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


class FileDropTest(harness.DesktopTest):
    def setUp(self):
        super().setUp()
        self.server = self.serve(pages.PAGE_PORT, pages.routes())

    def origin(self, window):
        info = self.desktop.x("xwininfo", "-id", str(window))
        return (int(info.split("Absolute upper-left X:")[1].split()[0]),
                int(info.split("Absolute upper-left Y:")[1].split()[0]))

    def drag_onto_page(self, window, load, path, name):
        """Drags `path` from a drag source window onto the page's upload
        area and releases it there once the page has accepted the drag."""
        source_log = os.path.join(self.desktop.tmp, "drag-source-%s.log" % name)
        with open(source_log, "w") as log:
            source = subprocess.Popen(
                ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "drag_source.py"),
                 path], env=self.desktop.env(), stdout=log, start_new_session=True)
        self.addCleanup(source.wait)
        self.addCleanup(source.kill)
        source_window = wait_for(lambda: next(iter(self.desktop.windows(
            pid=source.pid, name="^Drag source$")), None), message="the drag source")
        self.desktop.x("xdotool", "windowmove", str(source_window), "1300", "100")
        wait_for(lambda: self.origin(source_window)[0] >= 1300, message="the source to move")
        sx, sy = self.origin(source_window)
        start = (sx + 100, sy + 60)
        wx, wy = self.origin(window)
        _, height = self.desktop.window_size(window)
        rect = load["rects"]["drop"]
        end = (wx + int(rect[0] + rect[2] / 2),
               wy + height - load["innerHeight"] + int(rect[1] + rect[3] / 2))
        entered_before = len(pages.reports(self.server, "dragenter"))
        self.desktop.x("xdotool", "mousemove", "--sync", str(start[0]), str(start[1]))
        self.desktop.x("xdotool", "mousedown", "1")
        for step in range(1, 21):
            self.desktop.x("xdotool", "mousemove", str(start[0] + (end[0] - start[0]) * step // 20),
                           str(start[1] + (end[1] - start[1]) * step // 20))
            time.sleep(0.05)
        wiggle = [0]

        def entered():
            # A little motion keeps the drag protocol going while the engine
            # asks the source for its data.
            wiggle[0] = 1 - wiggle[0]
            self.desktop.x("xdotool", "mousemove", str(end[0] + wiggle[0]), str(end[1]))
            return len(pages.reports(self.server, "dragenter")) > entered_before

        def last_step():
            with open(source_log) as log:
                return log.read().splitlines()[-1:]

        wait_for(lambda: entered() and last_step() == ["action COPY"], timeout=90, interval=0.3,
                 message="the page to accept the drag of %s" % name)
        self.desktop.x("xdotool", "mouseup", "1")
        wait_for(lambda: last_step() == ["end"], timeout=60,
                 message="the drag of %s to end" % name)
        source.kill()

    @staticmethod
    def hung_server(pid):
        """The process id of the hung mount's server, a child of `pid`."""
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    command = f.read()
            except (OSError, ValueError):
                continue
            if parent == pid and b"hung_fs.py" in command:
                return int(entry)
        raise AssertionError("no server of the hung mount")

    @staticmethod
    def hung_mount_of(pid, path):
        """Whether process `pid` sees the hung mount at `path`."""
        with open("/proc/%d/mountinfo" % pid) as f:
            return any(line.split()[4] == path and "fuse.hungfs" in line for line in f)

    @staticmethod
    def ended(pid):
        """Process `pid` is gone or a zombie (nobody reaps the server)."""
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
        except OSError:
            return True

    @staticmethod
    def memfd_of(pid):
        """A descriptor number of process `pid` open on a memfd, or None."""
        for entry in os.listdir("/proc/%d/fd" % pid):
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, entry)).startswith("/memfd:"):
                    return int(entry)
            except OSError:
                continue
        return None

    def type_into_field(self, window, load, text):
        """The window takes input: typed text reaches the page's field."""
        self.desktop.click_page(window, load, "field")
        self.desktop.x("xdotool", "type", "--delay", "20", text)
        wait_for(lambda: any(text in r["value"] for r in pages.reports(self.server, "field")),
                 timeout=90, message="typing %r to reach the page" % text)

    def test_pseudo_files_fifos_and_oversized_drops_reach_the_page_as_nothing(self):
        fifo = os.path.join(self.desktop.tmp, "pipe")
        os.mkfifo(fifo)
        over = os.path.join(self.desktop.tmp, "over-limit.bin")
        write_file(over, 65 * MIB)
        document = os.path.join(self.desktop.tmp, "large-document.bin")
        document_digest = write_file(document, 60 * MIB)
        # Files of this process that only its descriptors reach: one whose
        # name is gone, one that still has its name.
        deleted = open(os.path.join(self.desktop.tmp, "deleted.txt"), "w+b")
        self.addCleanup(deleted.close)
        deleted.write(SECRET.encode())
        deleted.flush()
        os.unlink(deleted.name)
        named = open(os.path.join(self.desktop.tmp, "named.txt"), "w+b")
        self.addCleanup(named.close)
        named.write(SECRET.encode())
        named.flush()
        deleted_link = "/proc/%d/fd/%d" % (os.getpid(), deleted.fileno())
        named_link = "/proc/%d/fd/%d" % (os.getpid(), named.fileno())
        hung_mount = os.path.join(self.desktop.tmp, "hung")
        os.makedirs(hung_mount)

        prog = self.launch("unshare", ["-m", "--propagation", "private", "/usr/bin/python3",
                                       os.path.join(HERE, "hung_fs.py"), hung_mount, PROGRAM],
                           ORVANE_E2E_DROP_SECRET=SECRET)
        window = prog.main_window()
        memfd = wait_for(lambda: self.memfd_of(prog.pid), timeout=60,
                         message="a memfd of the program")
        memfd_link = "/proc/self/fd/%d" % memfd
        link = " leads through a process's link in /proc"
        # name, dropped path, refusal words in the record (None: delivered)
        rows = [
            ("environ", "/proc/self/environ", "/proc/self/environ lies on a pseudo file system"),
            ("pagemap", "/proc/self/pagemap", "/proc/self/pagemap lies on a pseudo file system"),
            ("own-memfd", memfd_link, memfd_link + link),
            ("deleted-file", deleted_link, deleted_link + link),
            ("other-process", named_link, named_link + link),
            ("fifo", fifo, fifo + " is not a regular file"),
            ("65-mib", over, "the dropped files hold more than 67108864 bytes"),
            ("hung-mount", os.path.join(hung_mount, "stuck.bin"),
             "reading them made no progress for 10 seconds"),
            # The drop after the hung one is read at once and whole.
            ("60-mib", document, None),
        ]
        mounted = self.hung_mount_of(prog.pid, hung_mount)
        if not mounted:
            print("skipping the hung-mount row: no FUSE mount here:", prog.output()[-300:])
            rows = [row for row in rows if row[0] != "hung-mount"]
        load = wait_for(lambda: pages.reports(self.server, "load"), timeout=60,
                        message="the page")[0]
        self.desktop.x("xdotool", "windowmove", str(window), "0", "0")
        wait_for(lambda: self.origin(window)[0] < 100, message="the window to move")
        with open("/proc/%d/environ" % prog.pid, "rb") as f:
            self.assertIn(SECRET.encode(), f.read(), "the secret is in the program's environment")

        for name, path, refusal in rows:
            with self.subTest(row=name):
                records_before = prog.output().count(REFUSED)
                self.drag_onto_page(window, load, path, name)
                self.type_into_field(window, load, " typed-after-%s" % name)
                if refusal is None:
                    drop = wait_for(lambda: pages.reports(self.server, "drop"), timeout=180,
                                    message="the page's drop handler")[-1]
                    self.assertEqual(drop["files"], [os.path.basename(path)])
                    self.assertEqual(drop["sizes"], [60 * MIB])
                    self.assertEqual(drop["sha256"], [document_digest])
                    self.shot("delivered-" + name)
                else:
                    wait_for(lambda: prog.output().count(REFUSED) > records_before, timeout=90,
                             message="the refusal record of %s" % name)
                    self.shot("refused-" + name)
                    self.assertIn(REFUSED + refusal + "\n", prog.output())
                # Exactly one record per refused drop, none for a delivered one.
                self.assertEqual(prog.output().count(REFUSED) - records_before,
                                 0 if refusal is None else 1, prog.output()[-3000:])
                self.assertEqual(len(pages.reports(self.server, "drop")),
                                 1 if refusal is None else 0)
                self.assertTrue(prog.running())

        # The environment and the files behind the links never reached the
        # page, not even in part.
        for path, data in self.server.uploads:
            self.assertNotIn(SECRET.encode(), data, path)
        self.assertNotIn(SECRET, prog.output())

        # The mount goes away: the abandoned read returns at last, and its
        # late result is dropped unseen. (While it hung, no process could
        # end: the kernel waits for the answer of a read it has sent.)
        if not mounted:
            self.assertEqual(prog.quit_through_tray(), 0)
            return
        records = prog.output().count(REFUSED)
        server = self.hung_server(prog.pid)
        os.kill(server, signal.SIGKILL)
        wait_for(lambda: self.ended(server), message="the mount's server to end")
        time.sleep(2)
        self.assertEqual(prog.output().count(REFUSED), records, prog.output()[-2000:])
        self.assertEqual(len(pages.reports(self.server, "drop")), 1)
        self.assertEqual(prog.quit_through_tray(), 0)


if __name__ == "__main__":
    harness.main()
