# SPDX-License-Identifier: MIT
"""The update check trusts each distribution family's own certificate store.

Each row runs the real program in a private mount namespace whose /etc holds
only that family's certificate files, with the release server's authority in
them, and with libcurl reporting the compiled-in default that the family's
libcurl has (a preloaded shim answers curl_version_info() as that libcurl
would; the program's own code decides what to trust). The check must reach
the server in every row but the empty store, which fails closed with one
record before anything is sent."""
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import pages  # noqa: E402
import release  # noqa: E402
from harness import app_errors, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = harness.program("orvane-e2e-0.1.0")
CHECKED = "parsed release response "
FAILED = "ERROR app_lib: update check failed: "

DEBIAN_FILE = "ssl/certs/ca-certificates.crt"
FEDORA_FILE = "pki/tls/certs/ca-bundle.crt"
FEDORA_EXTRACTED = "pki/ca-trust/extracted/pem/tls-ca-bundle.pem"
SUSE_FILE = "ssl/ca-bundle.pem"
# name, files under /etc holding the authority, directories (empty) under
# /etc, libcurl's default (file, directory), SSL_CERT_FILE, reached
ROWS = [
    ("debian", [DEBIAN_FILE], ["ssl/certs"],
     ("/etc/" + DEBIAN_FILE, "/etc/ssl/certs"), None, True),
    ("fedora", [FEDORA_FILE, FEDORA_EXTRACTED], [], ("/etc/" + FEDORA_FILE, ""), None, True),
    # openSUSE's libcurl names only the directory; the authority is in the
    # bundle file alone, not in the directory.
    ("opensuse", [SUSE_FILE], ["ssl/certs"], ("", "/etc/ssl/certs"), None, True),
    ("arch", [DEBIAN_FILE, "ssl/cert.pem"], ["ssl/certs"], ("/etc/" + DEBIAN_FILE, ""), None,
     True),
    ("missing-ssl-cert-file", [FEDORA_FILE], [], ("/etc/" + FEDORA_FILE, ""),
     "/nonexistent/ca.pem", True),
    ("empty", [], [], ("/etc/" + DEBIAN_FILE, "/etc/ssl/certs"), None, False),
]

# Runs in the new mount namespace: /etc becomes a private overlay without
# the machine's certificate stores, then gets the row's files.
NAMESPACE_SETUP = r"""
set -e
row="$1"; shift
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$row/upper,workdir=$row/work" /etc \
  || exit 77
rm -rf /etc/ssl /etc/pki
cp -a "$row/etc/." /etc/
LD_PRELOAD="$row/shim.so" exec "$@"
"""


class TrustStoreTest(harness.DesktopTest):
    tray_host = False

    def test_each_family_store_is_trusted_and_an_empty_one_fails_closed(self):
        self.page = self.serve(pages.PAGE_PORT, pages.routes())
        document = release.manifest("0.1.0", release.BASE + "/package", "unused")
        server = release.ReleaseServer(self.desktop.tmp,
                                       {"/latest.json": {"body": json.dumps(document)}})
        self.addCleanup(server.stop)
        shim = os.path.join(self.desktop.tmp, "shim.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", shim,
                        os.path.join(HERE, "curl_ca_default_shim.c"), "-ldl", "-lpthread"],
                       check=True)
        for name, files, directories, default, cert_file, reached in ROWS:
            with self.subTest(row=name):
                row = os.path.join(self.desktop.tmp, "row-" + name)
                for sub in ("upper", "work", "etc"):
                    os.makedirs(os.path.join(row, sub))
                shutil.copy(shim, os.path.join(row, "shim.so"))
                for directory in directories:
                    os.makedirs(os.path.join(row, "etc", directory), exist_ok=True)
                for path in files:
                    os.makedirs(os.path.dirname(os.path.join(row, "etc", path)), exist_ok=True)
                    shutil.copy(server.ca, os.path.join(row, "etc", path))
                env = self.desktop.env(CURL_CA_DEFAULT_FILE=default[0],
                                       CURL_CA_DEFAULT_DIR=default[1])
                env.pop("SSL_CERT_FILE", None)
                env.pop("SSL_CERT_DIR", None)
                if cert_file:
                    env["SSL_CERT_FILE"] = cert_file
                asked = len(server.requests("/latest.json"))
                prog = harness.Program(self.desktop, "unshare",
                                       ["-m", "--propagation", "private", "sh", "-c",
                                        NAMESPACE_SETUP, "sh", row, PROGRAM], env=env)
                self.addCleanup(prog.stop)
                outcome = wait_for(
                    lambda: (CHECKED in prog.output() and "reached") or
                    (app_errors(prog.output()) and "failed") or
                    (prog.proc.poll() is not None and "ended"),
                    timeout=120, message="the update check of row " + name)
                if outcome == "ended" and prog.proc.returncode == 77:
                    self.skipTest("no overlay mount in a private namespace here")
                self.assertNotEqual(outcome, "ended", prog.output()[-2000:])
                errors = app_errors(prog.output())
                if reached:
                    self.assertEqual(outcome, "reached", errors)
                    self.assertEqual(errors, [])
                    self.assertEqual(len(server.requests("/latest.json")), asked + 1)
                else:
                    self.assertEqual(len(errors), 1, errors)
                    self.assertTrue(errors[0].startswith(
                        FAILED + "cannot verify servers for url (" + release.BASE +
                        "/latest.json): no trusted certificate authorities found"), errors)
                    self.assertEqual(len(server.requests("/latest.json")), asked)
                prog.stop()


if __name__ == "__main__":
    harness.main()
