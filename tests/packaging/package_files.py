# SPDX-License-Identifier: MIT
"""Shared helpers of the packaging tests: the built packages, the program's
own identity and the marker reader."""
import glob
import json
import os
import struct
import subprocess
import unittest

SOURCE_DIR = os.environ.get("ORVANE_SOURCE_DIR", "")
BINARY_DIR = os.environ.get("ORVANE_BINARY_DIR", "")
PACKAGES_DIR = os.environ.get("ORVANE_PACKAGES_DIR", "")
KIND_PROBE = os.environ.get("ORVANE_KIND_PROBE", "")
INFO_PROBE = os.environ.get("ORVANE_INFO_PROBE", "")

PROGRAM = "orvane-dapp-desktop"
# Icon directory of the hicolor theme -> the source icon of that size.
ICONS = {"32x32": "32x32.png", "128x128": "128x128.png", "256x256": "128x128@2x.png"}


def identity():
    """The program's compiled-in identity (product name, identifier, version,
    description, package name, authors)."""
    out = subprocess.run([INFO_PROBE], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def package_version(version):
    """The package manager's form of a semantic version."""
    return version.replace("-", "~")


def package_kind_of(path):
    """The package kind recorded in an executable file's marker."""
    result = subprocess.run([KIND_PROBE, path], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("reading the marker of %s failed: %s" % (path, result.stderr))
    return result.stdout.strip()


def only_package(pattern):
    found = glob.glob(os.path.join(PACKAGES_DIR, pattern))
    if len(found) != 1:
        raise AssertionError("expected one %s in %s, found %s" % (pattern, PACKAGES_DIR, found))
    return found[0]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG file" % path)
    return struct.unpack(">II", head[16:24])


def expected_files(app_id):
    """Files that both package kinds install (besides their documentation)."""
    files = {
        "/usr/bin/" + PROGRAM,
        "/usr/share/applications/%s.desktop" % app_id,
        "/usr/share/metainfo/%s.metainfo.xml" % app_id,
        "/usr/share/man/man1/%s.1.gz" % PROGRAM,
    }
    files |= {"/usr/share/icons/hicolor/%s/apps/%s.png" % (size, app_id) for size in ICONS}
    return files


class PackageTest(unittest.TestCase):
    maxDiff = None

    def assert_icons(self, root, app_id):
        for size, source in ICONS.items():
            installed = os.path.join(root, "usr/share/icons/hicolor/%s/apps/%s.png" % (size, app_id))
            side = int(size.split("x")[0])
            self.assertEqual(png_size(installed), (side, side), installed)
            with open(installed, "rb") as a, open(os.path.join(SOURCE_DIR, "icons", source), "rb") as b:
                self.assertEqual(a.read(), b.read(), "%s is not icons/%s" % (installed, source))

    def assert_stripped(self, path):
        sections = subprocess.run(["readelf", "-S", "-W", path], check=True,
                                  capture_output=True, text=True).stdout
        self.assertNotIn(".symtab", sections, "%s is not stripped" % path)
        self.assertNotIn(".debug_info", sections, "%s carries debug information" % path)
