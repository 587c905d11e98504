# SPDX-License-Identifier: MIT
"""The version a package carries, read back the way the updater reads it:
scripts/make-package writes a .deb and an .rpm with a version that holds
every edge of the mapping (a pre-release with "-" inside an identifier, build
metadata with "-" and a leading zero); dpkg-deb and rpm read the version
text, and the updater's own readers must read the same text and map it back
to the semantic version that was packaged."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_files as pf  # noqa: E402

VERSION_PROBE = os.environ.get("ORVANE_VERSION_PROBE", "")
VERSION = "1.2.3-rc-2.x+build-7.01"


class PackageVersionTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orvane-package-version-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def make(self, kind):
        # A small program of this build stands in for the product: the
        # version is the package's, not the program's.
        env = dict(os.environ, ORVANE_PACKAGE_PROGRAM=pf.KIND_PROBE,
                   ORVANE_PACKAGE_VERSION=VERSION)
        made = subprocess.run([os.path.join(pf.SOURCE_DIR, "scripts", "make-package"), kind,
                               pf.BINARY_DIR, os.path.join(self.tmp, kind)],
                              env=env, capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        return made.stdout.strip().splitlines()[-1]

    def probe(self, kind, path):
        read = subprocess.run([VERSION_PROBE, kind, path], capture_output=True, text=True)
        self.assertEqual(read.returncode, 0, read.stderr)
        return read.stdout.splitlines()

    def test_updater_reads_what_the_package_managers_read_and_maps_it_back(self):
        cases = (
            ("deb", ["dpkg-deb", "--field"], ["Version"]),
            ("rpm", ["rpm", "-qp", "--queryformat", "%{VERSION}-%{RELEASE}"], []),
        )
        for kind, tool, tail in cases:
            with self.subTest(kind=kind):
                package = self.make(kind)
                held = subprocess.run(tool + [package] + tail, check=True, capture_output=True,
                                      text=True).stdout.strip()
                self.assertEqual(self.probe(kind, package), [held, VERSION])


if __name__ == "__main__":
    unittest.main(verbosity=2)
