# SPDX-License-Identifier: MIT
"""The RPM package that scripts/make-package builds from the build tree."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_files as pf  # noqa: E402


INDICATOR = "(libayatana-appindicator3.so.1()(64bit) or libappindicator3.so.1()(64bit))"
# Every requirement the binary RPM may have: sonames that Fedora 40-43 and
# openSUSE Tumbleweed ship under the same name (docs/RPM-REQUIREMENTS.md says
# which package provides each), without symbol versions; the tray library
# alternative; rpm's own features.
ALLOWED = {"%s()(64bit)" % soname for soname in (
    "libc.so.6", "libm.so.6", "libgcc_s.so.1", "libstdc++.so.6",
    "libglib-2.0.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0", "libgdk_pixbuf-2.0.so.0",
    "libgdk-3.so.0", "libgtk-3.so.0", "libwebkit2gtk-4.1.so.0",
    "libcurl.so.4", "libarchive.so.13", "libbrotlidec.so.1")} | {
    INDICATOR, "rtld(GNU_HASH)"}
# Symbol versions only of glibc, libgcc and libstdc++, which every
# distribution defines alike; rpm's feature requirements.
ALLOWED_TAGS = re.compile(
    r"^((libc|libm)\.so\.6\(GLIBC_2\.[0-9]+(\.[0-9]+)?\)"
    r"|libgcc_s\.so\.1\(GCC_[0-9]+(\.[0-9]+)*\)"
    r"|libstdc\+\+\.so\.6\((GLIBCXX_3\.4|CXXABI_1\.3)(\.[0-9]+)?\))\(64bit\)$"
    r"|^rpmlib\([A-Za-z]+\) <= [0-9.-]+$")


class RpmPackageTest(pf.PackageTest):
    @classmethod
    def setUpClass(cls):
        cls.rpm = pf.only_package("*.x86_64.rpm")
        cls.app = pf.identity()
        cls.tmp = tempfile.mkdtemp(prefix="orvane-rpm-test-")
        cls.root = os.path.join(cls.tmp, "root")
        os.makedirs(cls.root)
        archive = subprocess.run(["rpm2cpio", cls.rpm], check=True, capture_output=True).stdout
        subprocess.run(["cpio", "-idm", "--quiet", "--no-absolute-filenames"], input=archive,
                       cwd=cls.root, check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def query(self, *args):
        return subprocess.run(["rpm", "-qp", *args, self.rpm], check=True, capture_output=True,
                              text=True).stdout

    def test_header_describes_the_program(self):
        version = pf.package_version(self.app["version"])
        self.assertEqual(os.path.basename(self.rpm),
                         "%s-%s-1.x86_64.rpm" % (self.app["package_name"], version))
        fields = self.query("--queryformat", "%{NAME}\n%{VERSION}\n%{ARCH}\n%{LICENSE}\n")
        self.assertEqual(fields.splitlines(), [self.app["package_name"], version, "x86_64", "MIT"])
        description = self.query("--queryformat", "%{DESCRIPTION}")
        self.assertEqual(" ".join(description.split()), self.app["description"])

    def test_requires_only_what_rpm_distributions_provide(self):
        requires = self.query("--requires").splitlines()
        for needed in ("libgtk-3.so.0()(64bit)", "libwebkit2gtk-4.1.so.0()(64bit)",
                       "libcurl.so.4()(64bit)", INDICATOR):
            self.assertIn(needed, requires)
        outside = [r for r in requires if r not in ALLOWED and not ALLOWED_TAGS.match(r)]
        self.assertEqual(outside, [], "requirements that Fedora or openSUSE may not provide")
        self.assertFalse([r for r in requires if "sodium" in r], requires)

    def test_extracted_program_binds_every_symbol_here(self):
        # Binding every symbol at start proves that the references left
        # without versions still find Debian's versioned libraries. Without a
        # display the program then stops with its start-up failure.
        program = os.path.join(self.root, "usr/bin", pf.PROGRAM)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([program], env=dict(env, LD_BIND_NOW="1"), capture_output=True,
                                text=True, timeout=120, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 101, result.stderr)
        self.assertNotIn("symbol lookup error", result.stderr)
        self.assertNotIn("version information", result.stderr)

    def test_files_are_the_program_its_entries_and_license(self):
        files = set(self.query("--list").splitlines())
        self.assertEqual(files, pf.expected_files(self.app["identifier"]) |
                         {"/usr/share/licenses/%s/copyright" % self.app["package_name"]})

    def test_extracted_program_is_stripped_and_marked_rpm(self):
        program = os.path.join(self.root, "usr/bin", pf.PROGRAM)
        self.assertTrue(os.access(program, os.X_OK), program)
        self.assert_stripped(program)
        self.assertEqual(pf.package_kind_of(program), "rpm")

    def test_icons_are_in_the_hicolor_theme_at_their_sizes(self):
        self.assert_icons(self.root, self.app["identifier"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
