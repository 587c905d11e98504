#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Benchmarks of the program against its peers, side by side in one run.

    bench/run.py BUILD_DIR [--startup-pairs N] [--pipeline-pairs N]
                           [--only startup|pipeline] [--steps STEP,...]
                           [--results FILE]

Start-up and memory: under a private Xvfb desktop (tests/e2e/harness.py), the
program, WebKitGTK's MiniBrowser and Chromium in app mode open the same page
served on loopback, in rounds of one run each (A B C, A B C, ...). Every run
gets fresh data directories; each contender keeps one cache directory for the
whole benchmark and starts once, unmeasured, to fill it.

Update pipeline: each step of the updater is a small program in BUILD_DIR
(verify_bench, download_bench, install_bench) that does that step once; it
runs alternately with the peer tool on the same bytes, and both are timed as
whole processes under /usr/bin/time (peak resident memory). The update road
(road_bench) is the whole of it as the user waits for it: download, proof and
hand-over to root (a stand-in "pkexec" on PATH marks the moment) or the
in-place swap, against the shell commands a careful person would type.
--steps picks some of verify, download, road, install (all by default), and
writes no results file unless --results is given.

Prints a table of medians and per-round ratios with the peers' versions and
writes it to bench/RESULTS.md.
"""
import argparse
import base64
import contextlib
import http.server
import json
import os
import platform
import shutil
import signal
import socketserver
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
CHROMIUM = "chromium"
MIB = 1024 * 1024
PACKAGE_SIZE = 256 * MIB
CLK_TCK = os.sysconf("SC_CLK_TCK")


def log(message):
    sys.stderr.write("[bench %s] %s\n" % (time.strftime("%H:%M:%S"), message))
    sys.stderr.flush()


# -- process trees -----------------------------------------------------------

def read_stat(pid):
    """(ppid, cpu ticks of the process and of its reaped children)."""
    with open("/proc/%d/stat" % pid) as f:
        text = f.read()
    fields = text[text.rindex(")") + 2:].split()
    ppid = int(fields[1])
    utime, stime, cutime, cstime = (int(v) for v in fields[11:15])
    return ppid, utime + stime + cutime + cstime


def process_tree(root):
    """{pid: cpu ticks} for `root` and all its descendants."""
    parents, ticks = {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        try:
            parents[pid], ticks[pid] = read_stat(pid)
        except (OSError, ValueError, IndexError):
            continue
    children = {}
    for pid, ppid in parents.items():
        children.setdefault(ppid, []).append(pid)
    tree, todo = {}, [root]
    while todo:
        pid = todo.pop()
        if pid in ticks and pid not in tree:
            tree[pid] = ticks[pid]
            todo.extend(children.get(pid, []))
    return tree


def tree_pss_kib(pids):
    total = 0
    for pid in pids:
        with contextlib.suppress(OSError):
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
    return total


def stop_tree(proc):
    """Ends a contender: its process group, then any descendant left."""
    pids = list(process_tree(proc.pid))
    with contextlib.suppress(ProcessLookupError):
        os.killpg(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    deadline = time.monotonic() + 5
    for pid in pids:
        while time.monotonic() < deadline and os.path.exists("/proc/%d" % pid):
            time.sleep(0.05)
        if os.path.exists("/proc/%d" % pid):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)


# -- the page ------------------------------------------------------------------

def make_png(width=320, height=200):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes(((x * 255) // width, (y * 255) // height, ((x ^ y) & 0xFF)))
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


PAGE_HTML = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Orvane Network</title>
<link rel="stylesheet" href="/style.css">
<script src="/app.js" defer></script>
</head><body>
<header><h1>Orvane Network</h1><nav><a href="#faucet">Faucet</a> <a href="#nodes">Nodes</a>
<a href="#staking">Staking</a> <a href="#kyc">KYC</a> <a href="#referrals">Referrals</a></nav></header>
<main><section class="hero"><img src="/logo.png" alt="logo" width="320" height="200">
<p>Stake, run nodes and invite friends.</p><button id="connect">Connect wallet</button></section>
<section><h2>Nodes</h2><table id="nodes"><thead><tr><th>Node</th><th>Region</th><th>Stake</th>
<th>Uptime</th></tr></thead><tbody></tbody></table></section></main>
<footer>Orvane Network</footer>
<script>
window.addEventListener("load", function () {
  fetch("/loaded?at=" + Math.round(performance.now()), {cache: "no-store"});
});
</script>
</body></html>
"""

PAGE_CSS = """
:root { --accent: #3a6df0; --bg: #0f1420; --fg: #e8ecf4; }
* { box-sizing: border-box; }
body { margin: 0; font-family: sans-serif; background: var(--bg); color: var(--fg); }
header { display: flex; justify-content: space-between; align-items: center; padding: 12px 24px;
         background: linear-gradient(90deg, #18203a, #0f1420); box-shadow: 0 2px 8px #0008; }
nav a { color: var(--fg); margin-left: 16px; text-decoration: none; }
nav a:hover { text-decoration: underline; }
.hero { display: grid; grid-template-columns: 320px 1fr auto; gap: 24px; padding: 24px;
        align-items: center; }
.hero img { border-radius: 12px; }
button { background: var(--accent); color: white; border: 0; border-radius: 8px;
         padding: 10px 18px; font-size: 15px; transition: transform .2s; }
button:hover { transform: scale(1.05); }
section { padding: 0 24px 24px; }
table { width: 100%; border-collapse: collapse; }
th, td { text-align: left; padding: 6px 8px; border-bottom: 1px solid #ffffff18; }
tr:nth-child(even) td { background: #ffffff08; }
footer { padding: 24px; opacity: .6; }
@media (max-width: 700px) { .hero { grid-template-columns: 1fr; } }
"""

PAGE_JS = """
"use strict";
(function () {
  const regions = ["eu-west", "us-east", "ap-south", "sa-east", "af-north"];
  const body = document.querySelector("#nodes tbody");
  const rows = [];
  for (let i = 0; i < 400; i++) {
    const stake = ((i * 7919) % 100000) / 100;
    rows.push({name: "node-" + i.toString(16).padStart(4, "0"), region: regions[i % 5],
               stake: stake, uptime: 90 + (i % 100) / 10});
  }
  rows.sort((a, b) => b.stake - a.stake);
  const fragment = document.createDocumentFragment();
  for (const row of rows) {
    const tr = document.createElement("tr");
    for (const value of [row.name, row.region, row.stake.toFixed(2), row.uptime.toFixed(1) + "%"]) {
      const td = document.createElement("td");
      td.textContent = value;
      tr.appendChild(td);
    }
    fragment.appendChild(tr);
  }
  body.appendChild(fragment);
  document.getElementById("connect").addEventListener("click", () => {
    document.title = "Orvane Network (connecting)";
  });
})();
"""


class PageServer:
    """The page on 127.0.0.1:port. A GET of /loaded (sent by the page's
    onload) marks the armed run as loaded: the time of arrival and the CPU
    time of the run's process tree at that moment."""

    def __init__(self, port):
        self.routes = {
            "/": ("text/html; charset=utf-8", PAGE_HTML.encode()),
            "/style.css": ("text/css", PAGE_CSS.encode()),
            "/app.js": ("text/javascript", PAGE_JS.encode()),
            "/logo.png": ("image/png", make_png()),
        }
        self.lock = threading.Lock()
        self.run = None
        bench = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?")[0]
                if path == "/loaded":
                    bench.loaded()
                    self.answer(204, "text/plain", b"")
                    return
                route = bench.routes.get(path)
                if route is None:
                    self.answer(404, "text/plain", b"not found")
                else:
                    self.answer(200, *route)

            def answer(self, status, kind, body):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                # Every run loads every resource from the server.
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.httpd = Server(("127.0.0.1", port), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def arm(self, run):
        with self.lock:
            self.run = run

    def loaded(self):
        now = time.monotonic()
        with self.lock:
            run = self.run
            if run is None or run.get("loaded_at") is not None or run.get("pid") is None:
                return
            run["loaded_at"] = now
            run["cpu_at_load"] = process_tree(run["pid"])
            run["event"].set()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# -- start-up and memory -------------------------------------------------------

def contenders(build_dir, url):
    program = os.path.join(build_dir, "bench", "bin", "orvane-bench")
    return [
        ("Orvane", lambda data: [program]),
        ("MiniBrowser", lambda data: [MINIBROWSER, url]),
        ("Chromium app", lambda data: [
            CHROMIUM, "--app=" + url, "--user-data-dir=" + os.path.join(data, "chromium"),
            "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync"]),
    ]


def startup_run(desktop, server, work, name, argv_of, cache_dir, index):
    data = tempfile.mkdtemp(prefix="run-", dir=work)
    for sub in ("home", "data", "config", "state"):
        os.makedirs(os.path.join(data, sub))
    env = desktop.env(HOME=os.path.join(data, "home"),
                      XDG_DATA_HOME=os.path.join(data, "data"),
                      XDG_CONFIG_HOME=os.path.join(data, "config"),
                      XDG_STATE_HOME=os.path.join(data, "state"),
                      XDG_CACHE_HOME=cache_dir)
    run = {"event": threading.Event(), "pid": None, "loaded_at": None}
    server.arm(run)
    output = open(os.path.join(work, "%s-%d.log" % (name.split()[0].lower(), index)), "w")
    started = time.monotonic()
    proc = subprocess.Popen(argv_of(data), env=env, stdout=output, stderr=subprocess.STDOUT,
                            start_new_session=True)
    run["pid"] = proc.pid
    result = None
    try:
        if not run["event"].wait(timeout=120):
            log("%s: the page did not load within 120 s (log: %s)" % (name, output.name))
            return None
        loaded_at = run["loaded_at"]
        at_load = run["cpu_at_load"]
        time.sleep(max(0.0, loaded_at + 5 - time.monotonic()))
        pss = tree_pss_kib(process_tree(proc.pid)) / 1024
        time.sleep(max(0.0, loaded_at + 10 - time.monotonic()))
        at_end = process_tree(proc.pid)
        idle_ticks = sum(max(0, ticks - at_load.get(pid, 0)) for pid, ticks in at_end.items())
        result = {
            "startup": loaded_at - started,
            "cpu_to_load": sum(at_load.values()) / CLK_TCK,
            "pss": pss,
            "idle_cpu": idle_ticks / CLK_TCK,
            "processes": len(at_end),
        }
        return result
    finally:
        server.arm(None)
        stop_tree(proc)
        output.close()
        shutil.rmtree(data, ignore_errors=True)


def run_startup(build_dir, config, pairs, work):
    from harness import Desktop
    url = "http://127.0.0.1:%d/" % config["page_port"]
    server = PageServer(config["page_port"])
    desktop = Desktop(tray_host=True)
    results = {}
    try:
        entries = contenders(build_dir, url)
        caches = {}
        for name, argv_of in entries:
            caches[name] = os.path.join(work, "cache-" + name.split()[0].lower())
            os.makedirs(caches[name])
            log("warm-up run of %s (fills its cache, not measured)" % name)
            startup_run(desktop, server, work, name, argv_of, caches[name], 0)
        for round_index in range(1, pairs + 1):
            for name, argv_of in entries:
                result = startup_run(desktop, server, work, name, argv_of, caches[name],
                                     round_index)
                log("round %d %s: %s" % (round_index, name, result))
                results.setdefault(name, []).append(result)
    finally:
        server.stop()
        desktop.close()
    return results


# -- update pipeline -----------------------------------------------------------

def timed(argv, work, env=None):
    """Runs `argv` under /usr/bin/time; (wall seconds, peak RSS in KiB). The
    peak is the larger of the RSS high-water mark and the memory the program
    reports as held ("memory_peak_kib N" on its output: memory files filled
    by write() are resident but in no mapping, so RSS alone misses them)."""
    rusage = os.path.join(work, "rusage.txt")
    subprocess.run(["sync"], check=True)
    started = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rusage, *argv], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - started
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (argv[0], done.returncode, done.stderr[-2000:]))
    with open(rusage) as f:
        peak = int(f.read().strip().splitlines()[-1])
    for line in done.stdout.splitlines():
        if line.startswith("memory_peak_kib "):
            peak = max(peak, int(line.split()[1]))
    return wall, peak


DEB_MAGIC = b"!<arch>\ndebian-binary"


def write_random_file(path, size):
    """A real Debian package of about `size` bytes holding random data
    (stored, not compressed), so the same file passes the package-manager
    route's content test and its dependency check by the real dpkg-deb."""
    tree = path + ".tree"
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "DEBIAN"))
    os.makedirs(os.path.join(tree, "usr", "share", "orvane-bench"))
    with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
        f.write("Package: orvane-bench\nVersion: 0.2.0\nArchitecture: all\n"
                "Maintainer: Orvane <bench@orvane.invalid>\nDescription: benchmark package\n")
    with open(os.path.join(tree, "usr", "share", "orvane-bench", "data"), "wb") as f:
        for _ in range(size // MIB - 1):
            f.write(os.urandom(MIB))
        f.write(os.urandom(MIB - 16 * 1024))
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Znone", "--build", tree, path],
                   check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(tree, ignore_errors=True)
    with open(path, "rb") as f:
        if f.read(len(DEB_MAGIC)) != DEB_MAGIC:
            raise RuntimeError("dpkg-deb did not make a Debian package")


def write_appimage_like(path, size):
    """A real program (the installer installs only what can start here), then
    bytes that compress about as much as a real program does: 6-bit random
    literals (Huffman work on inflate) with runs of zeros."""
    table = bytes(b & 0x3F for b in range(256))
    block = 64 * 1024
    with open(path, "wb") as f:
        with open("/bin/true", "rb") as program:
            f.write(program.read())
        for _ in range(size // block):
            f.write(os.urandom(56 * 1024).translate(table))
            f.write(bytes(8 * 1024))


def pipeline_inputs(work, with_archive=True):
    inputs = {}
    log("making the 256 MiB package, a key pair and signatures")
    package = os.path.join(work, "package.bin")
    write_random_file(package, PACKAGE_SIZE)
    subprocess.run(["minisign", "-G", "-W", "-p", "bench.pub", "-s", "bench.key"], cwd=work,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["minisign", "-S", "-s", "bench.key", "-m", package], cwd=work, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(package + ".minisig", "rb") as f:
        signature = f.read()
    algorithm = base64.b64decode(signature.splitlines()[1])[:2]
    if algorithm != b"ED":
        raise RuntimeError("minisign did not make a hashed signature (%r)" % algorithm)
    with open(os.path.join(work, "bench.pub"), "rb") as f:
        inputs["pub64"] = base64.b64encode(f.read()).decode()
    inputs["sig64"] = base64.b64encode(signature).decode()
    inputs["package"] = package
    if not with_archive:
        return inputs

    log("making the tar.gz package (an AppImage-like file of 384 MiB)")
    staging = os.path.join(work, "archive-content")
    os.makedirs(staging)
    appimage = os.path.join(staging, "Orvane.AppImage")
    write_appimage_like(appimage, 384 * MIB)
    os.chmod(appimage, 0o755)
    archive = os.path.join(work, "package.tar.gz")
    with open(archive, "wb") as out:
        tar = subprocess.Popen(["tar", "-cf", "-", "-C", staging, "Orvane.AppImage"],
                               stdout=subprocess.PIPE)
        subprocess.run(["gzip", "-1"], stdin=tar.stdout, stdout=out, check=True)
        tar.stdout.close()
        if tar.wait() != 0:
            raise RuntimeError("tar failed")
    inputs["appimage_size"] = os.path.getsize(appimage)
    os.unlink(appimage)
    inputs["archive"] = archive
    subprocess.run(["minisign", "-S", "-s", "bench.key", "-m", archive], cwd=work, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(archive + ".minisig", "rb") as f:
        inputs["archive_sig64"] = base64.b64encode(f.read()).decode()
    return inputs


def alternate(pairs, runs):
    """Runs each (name, run) once, unmeasured, then `pairs` rounds in order."""
    for name, run in runs:
        run()
    results = {}
    for round_index in range(1, pairs + 1):
        for name, run in runs:
            wall, peak = run()
            results.setdefault(name, []).append((wall, peak))
            log("round %d %s: %.3f s, %.0f MiB peak" % (round_index, name, wall, peak / 1024))
    return results


STEPS = ("verify", "download", "road", "install")

# A stand-in for pkexec: the update road ends where root would take the
# package. It notes its arguments so the benchmark can tell the road got there.
PKEXEC_STAND_IN = """#!/bin/sh
printf '%s\\n' "$*" > "$ROAD_MARK"
exit 0
"""


def run_pipeline(build_dir, pairs, work, steps=STEPS):
    tools = os.path.join(build_dir, "bench", "bin")
    inputs = pipeline_inputs(work, with_archive="road" in steps or "install" in steps)
    package = inputs["package"]
    results = {"inputs": inputs}

    if "verify" in steps:
        log("verification")
        results["verify"] = alternate(pairs, [
            ("verify_update_signature", lambda: timed(
                [os.path.join(tools, "verify_bench"), package, inputs["sig64"], inputs["pub64"]],
                work)),
            ("minisign -V", lambda: timed(
                ["minisign", "-V", "-q", "-p", os.path.join(work, "bench.pub"), "-m", package],
                work)),
            ("b2sum", lambda: timed(["b2sum", package], work)),
        ])

    if "download" in steps or "road" in steps:
        pki = os.path.join(work, "pki")
        subprocess.run(["sh", os.path.join(SOURCE_DIR, "tests", "support", "test_pki.sh"), pki],
                       check=True)
        routes = os.path.join(work, "routes.json")
        octets = {"Content-Type": "application/octet-stream"}
        served = {
            "/package.bin": {"body_file": package, "headers": octets},
            "/unannounced.bin": {"body_file": package, "headers": octets,
                                 "behaviour": "close_delimited"},
        }
        if "archive" in inputs:
            served["/package.tar.gz"] = {"body_file": inputs["archive"], "headers": octets}
        with open(routes, "w") as f:
            json.dump({"routes": served}, f)
        server = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SOURCE_DIR, "tests", "support", "https_server.py"),
             "--cert", os.path.join(pki, "server.pem"), "--key", os.path.join(pki, "server.key"),
             "--routes", routes, "--log", os.path.join(work, "https.log")],
            stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline().split()[1])
            base = "https://127.0.0.1:%d/" % port
            ca = os.path.join(pki, "ca.pem")
            if "download" in steps:
                log("download")
                results.update(run_download(tools, work, inputs, base, ca, pairs))
            if "road" in steps:
                log("update road")
                results.update(run_road(tools, work, inputs, base, ca, pairs))
        finally:
            server.terminate()
            server.wait()

    if "install" in steps:
        log("installation")
        results["install"] = run_install(tools, work, inputs, pairs)
    return results


def run_download(tools, work, inputs, base, ca, pairs):
    env = dict(os.environ, SSL_CERT_FILE=ca)
    results = {}
    for step, path in (("download", "package.bin"), ("download, no Content-Length",
                                                     "unannounced.bin")):
        url = base + path
        results[step] = alternate(pairs, [
            ("download_update", lambda url=url: timed(
                [os.path.join(tools, "download_bench"), url, inputs["sig64"], inputs["pub64"]],
                work, env=env)),
            ("curl", lambda url=url: timed(
                ["curl", "-sS", "-o", "/dev/null", "--cacert", ca, url], work)),
        ])
    return results


def run_road(tools, work, inputs, base, ca, pairs):
    """From the first request to the package ready for root (Debian route)
    or swapped in place (AppImage route, tar.gz), against the shell commands
    a careful person would type for the same."""
    stand_in = os.path.join(work, "root-stand-in")
    os.makedirs(stand_in, exist_ok=True)
    with open(os.path.join(stand_in, "pkexec"), "w") as f:
        f.write(PKEXEC_STAND_IN)
    os.chmod(os.path.join(stand_in, "pkexec"), 0o755)
    mark = os.path.join(work, "handed-over")
    env = dict(os.environ, SSL_CERT_FILE=ca, ROAD_MARK=mark,
               PATH=stand_in + os.pathsep + os.environ.get("PATH", ""))
    pub = os.path.join(work, "bench.pub")
    downloaded = os.path.join(work, "downloaded")
    previous = os.path.join(tools, "road_bench")  # any file stands for the old program
    counter = [0]

    def ours_deb(url):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(mark)
        # The route starts /usr/bin/pkexec by its absolute path: the stand-in
        # takes its place in a private mount namespace only, so nothing is
        # ever installed on this machine (no mount, no road).
        measured = timed(["unshare", "-m", "--propagation", "private", "sh", "-ec",
                          'mount --bind "$1" /usr/bin/pkexec; shift; exec "$@"', "sh",
                          os.path.join(stand_in, "pkexec"), os.path.join(tools, "road_bench"),
                          "deb", url, inputs["sig64"], inputs["pub64"]], work, env=env)
        if not os.path.exists(mark):
            raise RuntimeError("road_bench deb never handed the package over")
        return measured

    def careful_deb(url):
        try:
            return timed(["sh", "-ec", 'curl -sS -o "$1" --cacert "$2" "$3"; '
                          'minisign -Vm "$1" -x "$5" -p "$4" -q',
                          "sh", downloaded + ".deb", ca, url, pub,
                          inputs["package"] + ".minisig"], work)
        finally:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(downloaded + ".deb")

    def ours_appimage():
        counter[0] += 1
        place = os.path.join(work, "road-installed-%d" % counter[0])
        os.makedirs(place)
        installed = os.path.join(place, "Orvane.AppImage")
        shutil.copy2(previous, installed)
        try:
            measured = timed([os.path.join(tools, "road_bench"), "appimage",
                              base + "package.tar.gz", inputs["archive_sig64"], inputs["pub64"],
                              installed], work, env=dict(env, TMPDIR=place))
            if os.path.getsize(installed) != inputs["appimage_size"]:
                raise RuntimeError("road_bench left a file of the wrong size")
            return measured
        finally:
            shutil.rmtree(place, ignore_errors=True)

    def careful_appimage():
        counter[0] += 1
        place = os.path.join(work, "road-careful-%d" % counter[0])
        os.makedirs(os.path.join(place, "new"))
        installed = os.path.join(place, "Orvane.AppImage")
        shutil.copy2(previous, installed)
        try:
            measured = timed(["sh", "-ec", 'curl -sS -o "$1/package.tar.gz" --cacert "$2" "$3"; '
                              'minisign -Vm "$1/package.tar.gz" -x "$5" -p "$4" -q; '
                              'tar -xzf "$1/package.tar.gz" -C "$1/new"; '
                              'mv "$1/new/Orvane.AppImage" "$1/Orvane.AppImage"',
                              "sh", place, ca, base + "package.tar.gz", pub,
                              inputs["archive"] + ".minisig"], work)
            if os.path.getsize(installed) != inputs["appimage_size"]:
                raise RuntimeError("the careful pipeline left a file of the wrong size")
            return measured
        finally:
            shutil.rmtree(place, ignore_errors=True)

    results = {}
    for step, path in (("road, package manager", "package.bin"),
                       ("road, package manager, no Content-Length", "unannounced.bin")):
        url = base + path
        results[step] = alternate(pairs, [
            ("update road", lambda url=url: ours_deb(url)),
            ("curl -o; minisign -Vm", lambda url=url: careful_deb(url)),
        ])
    results["road, in place"] = alternate(pairs, [
        ("update road", ours_appimage),
        ("curl -o; minisign -Vm; tar -xzf; mv", careful_appimage),
    ])
    return results


def run_install(tools, work, inputs, pairs):
    previous = os.path.join(tools, "install_bench")  # any file stands for the old program
    counter = [0]

    def ours():
        counter[0] += 1
        place = os.path.join(work, "installed-%d" % counter[0])
        os.makedirs(place)
        installed = os.path.join(place, "Orvane.AppImage")
        shutil.copy2(previous, installed)
        try:
            measured = timed([os.path.join(tools, "install_bench"), inputs["archive"], installed],
                             work, env=dict(os.environ, TMPDIR=place))
            if os.path.getsize(installed) != inputs["appimage_size"]:
                raise RuntimeError("install_bench left a file of the wrong size")
            return measured
        finally:
            shutil.rmtree(place, ignore_errors=True)

    def tar():
        counter[0] += 1
        place = os.path.join(work, "extracted-%d" % counter[0])
        os.makedirs(place)
        try:
            return timed(["tar", "-xzf", inputs["archive"], "-C", place], work)
        finally:
            shutil.rmtree(place, ignore_errors=True)

    return alternate(pairs, [("install_update", ours), ("tar -xzf", tar)])


# -- report ----------------------------------------------------------------------

def first_line(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=60)
        text = (out.stdout or out.stderr).strip()
        return text.splitlines()[0] if text else "?"
    except (OSError, subprocess.TimeoutExpired):
        return "not found"


def package_version(name):
    return first_line(["dpkg-query", "-W", "-f=${Version}", name])


def versions(config):
    head = first_line(["git", "-C", SOURCE_DIR, "rev-parse", "--short", "HEAD"])
    return [
        ("Orvane (this tree)", "%s (%s, %s build)" % (config["version"], head,
                                                      config["build_type"] or "default")),
        ("WebKitGTK (program and MiniBrowser)", package_version("libwebkit2gtk-4.1-0")),
        ("Chromium", first_line([CHROMIUM, "--version"])),
        ("minisign", first_line(["minisign", "-v"])),
        ("b2sum", first_line(["b2sum", "--version"])),
        ("curl", first_line(["curl", "--version"])),
        ("libcurl (program)", package_version("libcurl4")),
        ("libsodium (program)", package_version("libsodium23")),
        ("libarchive (program)", package_version("libarchive13")),
        ("tar", first_line(["tar", "--version"])),
        ("gzip", first_line(["gzip", "--version"])),
        ("test servers", "Python %s, %s" % (platform.python_version(),
                                            __import__("ssl").OPENSSL_VERSION)),
        ("machine", "%s, %d cores, kernel %s" % (cpu_model(), os.cpu_count(), platform.release())),
    ]


def cpu_model():
    with contextlib.suppress(OSError):
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    return platform.machine()


def ratio(a, b):
    if b == 0:
        return 1.0 if a == 0 else float("inf")
    return a / b


def median_ratio(ours, theirs):
    """Median of the per-round ratios ours/theirs (rounds where both ran)."""
    pairs = [ratio(a, b) for a, b in zip(ours, theirs) if a is not None and b is not None]
    return statistics.median(pairs) if pairs else None


def verdict(value, limit, at_most):
    if value is None:
        return "no data"
    met = value <= limit if at_most else value >= limit
    return "met" if met else "**missed**"


def fmt_ratio(value):
    if value is None:
        return "-"
    return "inf" if value == float("inf") else "%.2f×" % value


def startup_table(results, pairs):
    names = ["Orvane", "MiniBrowser", "Chromium app"]
    figures = [
        ("startup", "start-up to onload (s)", "%.2f", [("MiniBrowser", 1.00), ("Chromium app", 0.75)]),
        ("cpu_to_load", "CPU time to onload, whole tree (s)", "%.2f", []),
        ("pss", "PSS of the process tree 5 s after load (MiB)", "%.0f",
         [("MiniBrowser", 1.00), ("Chromium app", 0.80)]),
        ("idle_cpu", "CPU over 10 s idle after load (s)", "%.2f", [("MiniBrowser", 1.00)]),
    ]
    lines = [
        "### Start-up and memory (%d rounds of Orvane, MiniBrowser, Chromium app; medians)" % pairs,
        "",
        "| figure | Orvane | MiniBrowser | Chromium app | Orvane / MiniBrowser | "
        "Orvane / Chromium | target | result | MiniBrowser / Chromium (the engine alone) |",
        "| --- | ---: | ---: | ---: | ---: | ---: | --- | --- | ---: |",
    ]
    summary = []
    for key, label, form, targets in figures:
        series = {n: [r[key] if r else None for r in results.get(n, [])] for n in names}
        medians = []
        for n in names:
            values = [v for v in series[n] if v is not None]
            medians.append(form % statistics.median(values) if values else "-")
        ratios = {peer: median_ratio(series["Orvane"], series[peer])
                  for peer in ("MiniBrowser", "Chromium app")}
        target_text = " and ".join("≤ %.2f× %s" % (limit, peer) for peer, limit in targets) or "-"
        verdicts = []
        for peer, limit in targets:
            v = verdict(ratios[peer], limit, at_most=True)
            verdicts.append("%s: %s" % (peer, v))
            summary.append(("%s vs %s" % (label, peer), fmt_ratio(ratios[peer]),
                            "≤ %.2f×" % limit, v))
        engine = median_ratio(series["MiniBrowser"], series["Chromium app"])
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            label, *medians, fmt_ratio(ratios["MiniBrowser"]), fmt_ratio(ratios["Chromium app"]),
            target_text, "; ".join(verdicts) or "-", fmt_ratio(engine)))
    processes = statistics.median([r["processes"] for r in results.get("Orvane", []) if r] or [0])
    lines.append("")
    lines.append("Ratios are medians of the per-round ratios. Orvane's process tree: %d processes "
                 "(program, web and network processes)." % processes)
    return lines, summary


def pipeline_table(results, pairs):
    size_mib = PACKAGE_SIZE / MIB
    archive = results["inputs"].get("archive")
    archive_mib = os.path.getsize(archive) / MIB if archive else 0
    lines = [
        "### Update pipeline (%d rounds, whole processes timed; medians)" % pairs,
        "",
        "Package: %.0f MiB of random bytes (in a stored Debian package) with a hashed "
        "minisign signature; tar.gz: %.0f MiB holding one %.0f MiB AppImage-like file (6-bit "
        "random bytes with runs of zeros), also signed hashed." % (
            size_mib, archive_mib, results["inputs"].get("appimage_size", 0) / MIB),
        "",
        "| step | Orvane | peer | Orvane time (s) | peer time (s) | Orvane MiB/s | peer MiB/s | "
        "Orvane / peer throughput | Orvane peak RSS (MiB) | peer peak RSS (MiB) | target | result |",
        "| --- | --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- | --- |",
    ]
    summary = []
    # The memory goal of the whole road: the package once, plus 32 MiB.
    road_rss = lambda mib: 1.1 * mib + 32
    careful_deb = "curl -o; minisign -Vm"
    careful_in_place = "curl -o; minisign -Vm; tar -xzf; mv"
    rows = [
        ("verify", "verify_update_signature", "minisign -V", size_mib, ("≥", 1.5), None),
        ("verify", "verify_update_signature", "b2sum", size_mib, ("≥", 0.9), None),
        ("download", "download_update", "curl", size_mib, ("≥", 0.95), road_rss(size_mib)),
        ("download, no Content-Length", "download_update", "curl", size_mib, ("≥", 0.95),
         road_rss(size_mib)),
        ("road, package manager", "update road", careful_deb, size_mib, ("≤", 1.00),
         road_rss(size_mib)),
        ("road, package manager, no Content-Length", "update road", careful_deb, size_mib,
         ("≤", 1.00), road_rss(size_mib)),
        ("road, in place", "update road", careful_in_place, archive_mib, ("≤", 1.00),
         road_rss(archive_mib)),
        ("install", "install_update", "tar -xzf", archive_mib, ("≤", 1.00), archive_mib + 32),
    ]
    for step, ours_name, peer, mib, (sense, limit), rss_limit in rows:
        if step not in results:
            continue
        data = results[step]
        ours_t = [w for w, _ in data[ours_name]]
        peer_t = [w for w, _ in data[peer]]
        ours_rss = statistics.median(p for _, p in data[ours_name]) / 1024
        peer_rss = statistics.median(p for _, p in data[peer]) / 1024
        if sense == "≥":
            # Throughput ratio: the peer's time over ours, per round.
            value = median_ratio(peer_t, ours_t)
            target = "≥ %.2f× %s throughput" % (limit, peer)
            v = verdict(value, limit, at_most=False)
            shown = value
        else:
            value = median_ratio(ours_t, peer_t)
            target = "≤ %.2f× %s time" % (limit, peer)
            v = verdict(value, limit, at_most=True)
            shown = None if value in (None, 0) else 1 / value
        label = ours_name if step in ("verify", "download", "install") else "%s (%s)" % (
            ours_name, step.split(", ", 1)[1])
        if step == "download, no Content-Length":
            label = "download_update (no Content-Length)"
        summary.append(("%s vs %s" % (label, peer), fmt_ratio(value), target, v))
        results_text = v
        if rss_limit is not None:
            peak_max = max(p for _, p in data[ours_name]) / 1024
            rss_v = "met" if peak_max <= rss_limit else "**missed**"
            target += "; peak RSS ≤ %.0f MiB" % rss_limit
            results_text += "; RSS %s" % rss_v
            summary.append(("%s peak RSS (largest of the rounds %.0f MiB)" % (label, peak_max),
                            "%.0f MiB" % peak_max, "≤ %.0f MiB" % rss_limit, rss_v))
        lines.append("| %s | %s | %s | %.3f | %.3f | %.0f | %.0f | %s | %.0f | %.0f | %s | %s |" % (
            step, ours_name, peer, statistics.median(ours_t), statistics.median(peer_t),
            mib / statistics.median(ours_t), mib / statistics.median(peer_t), fmt_ratio(shown),
            ours_rss, peer_rss, target, results_text))
    lines.append("")
    lines.append("Times for the road and the install: the Orvane / peer time ratio is the figure "
                 "for the target (the throughput column shows its inverse). Each timed run starts "
                 "after `sync`. Orvane's peak RSS is the larger of the RSS high-water mark and the "
                 "memory it reports as held, memory files counted whole (a memory file filled by "
                 "write() is resident but in no mapping). The package-manager road ends where "
                 "root takes the package: a stand-in `pkexec` bound over /usr/bin/pkexec in a private mount namespace, which exits at once; the "
                 "careful person's road ends when `minisign -Vm` has passed (then `sudo dpkg -i`). "
                 "A hashed signature's digest runs beside the transfer; a legacy signature covers "
                 "the package itself and is checked in one pass after the last byte.")
    return lines, summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--startup-pairs", type=int, default=5)
    parser.add_argument("--pipeline-pairs", type=int, default=3)
    parser.add_argument("--only", choices=("startup", "pipeline"))
    parser.add_argument("--steps", help="comma-separated pipeline steps out of " +
                        ", ".join(STEPS) + " (default: all)")
    parser.add_argument("--results")
    args = parser.parse_args()
    steps = STEPS
    if args.steps:
        steps = tuple(step.strip() for step in args.steps.split(","))
        unknown = [step for step in steps if step not in STEPS]
        if unknown:
            parser.error("unknown steps: " + ", ".join(unknown))
    elif args.results is None:
        args.results = os.path.join(SOURCE_DIR, "bench", "RESULTS.md")

    build_dir = os.path.abspath(args.build_dir)
    with open(os.path.join(build_dir, "bench", "config.json")) as f:
        config = json.load(f)
    os.environ["ORVANE_BINARY_DIR"] = build_dir

    work = tempfile.mkdtemp(prefix="orvane-bench-")
    began = time.time()
    load_before = os.getloadavg()
    lines, summary = [], []
    try:
        if args.only in (None, "startup"):
            if config.get("desktop") not in ("ON", "1", "TRUE", "YES", "True", "true"):
                raise SystemExit("the start-up benchmark needs a build with ORVANE_DESKTOP=ON")
            startup = run_startup(build_dir, config, args.startup_pairs, work)
            more, s = startup_table(startup, args.startup_pairs)
            lines += more + [""]
            summary += s
        if args.only in (None, "pipeline"):
            pipeline = run_pipeline(build_dir, args.pipeline_pairs, work, steps)
            more, s = pipeline_table(pipeline, args.pipeline_pairs)
            lines += more + [""]
            summary += s
    finally:
        shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()

    report = [
        "## Benchmarks",
        "",
        "Measured %s UTC by `make bench` in %.0f s; load average %.1f before, %.1f after "
        "(a shared 2-core machine: figures are noisy, ratios come from runs side by side)." % (
            time.strftime("%Y-%m-%d %H:%M", time.gmtime(began)), time.time() - began,
            load_before[0], load_after[0]),
        "",
    ] + lines + [
        "### Targets",
        "",
        "| figure | value | target | result |",
        "| --- | ---: | --- | --- |",
    ] + ["| %s | %s | %s | %s |" % row for row in summary] + [
        "",
        "### Versions",
        "",
        "| what | version |",
        "| --- | --- |",
    ] + ["| %s | %s |" % row for row in versions(config)] + [""]
    text = "\n".join(report)
    print(text)
    if args.results:
        with open(args.results, "w") as f:
            f.write("<!-- SPDX-License-Identifier: MIT -->\n" + text)
        log("table written to " + args.results)


if __name__ == "__main__":
    main()
