# SPDX-License-Identifier: MIT
"""A release server for end-to-end update tests: the HTTPS server of the
integration tests on the build variant's fixed release port, with a
throwaway certificate authority and packages signed with the build's test
key (made when the build was configured)."""
import base64
import json
import os
import signal
import subprocess

SUPPORT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support")
KEY_DIR = os.environ.get("ORVANE_E2E_KEY_DIR", "")
PORT = int(os.environ.get("ORVANE_E2E_RELEASE_PORT", "47812"))
BASE = "https://localhost:%d" % PORT


def sign(path, key=None):
    """base64 of the minisign signature file of `path` (hashed mode)."""
    key = key or os.path.join(KEY_DIR, "update.key")
    subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig",
                    "-t", "orvane test release"], check=True, capture_output=True,
                   input=b"")
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def manifest(version, package_url=None, signature=None):
    document = {"version": version, "notes": "test release",
                "pub_date": "2026-12-01T12:00:00Z", "platforms": {}}
    if package_url is not None:
        document["platforms"]["linux-x86_64"] = {"url": package_url, "signature": signature}
    return document


class ReleaseServer:
    """Serves `routes` ({path: route}, see tests/support/https_server.py)."""

    def __init__(self, workdir, routes, certificate="server"):
        self.dir = os.path.join(workdir, "release")
        os.makedirs(self.dir, exist_ok=True)
        subprocess.run(["sh", os.path.join(SUPPORT, "test_pki.sh"), self.dir], check=True)
        self.ca = os.path.join(self.dir, "ca.pem")
        self.log = os.path.join(self.dir, "requests.jsonl")
        routes_file = os.path.join(self.dir, "routes.json")
        with open(routes_file, "w") as f:
            json.dump({"routes": routes}, f)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SUPPORT, "https_server.py"),
             "--cert", os.path.join(self.dir, certificate + ".pem"),
             "--key", os.path.join(self.dir, certificate + ".key"),
             "--routes", routes_file, "--log", self.log, "--port", str(PORT)],
            stdout=subprocess.PIPE, text=True, start_new_session=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT"):
            raise RuntimeError("release server did not start")

    def requests(self, path=None):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [e for e in entries if e["kind"] == "request" and (path is None or
                                                                 e["path"] == path)]

    def finished(self, path):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [e for e in entries if e["kind"] == "done" and e["path"] == path]

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(10)
