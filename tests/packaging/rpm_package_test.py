# SPDX-License-Identifier: MIT
"""The RPM package that scripts/make-package builds from the build tree."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_files as pf  # noqa: E402


class RpmPackageTest(pf.PackageTest):
    @classmethod
    def setUpClass(cls):
        cls.rpm = pf.only_package("*.rpm")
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

    def test_requires_the_libraries_and_the_tray_library(self):
        requires = self.query("--requires").splitlines()
        for needed in ("libgtk-3.so.0()(64bit)", "libwebkit2gtk-4.1.so.0()(64bit)",
                       "libcurl.so.4()(64bit)", "libsodium.so.23()(64bit)",
                       "(libayatana-appindicator3.so.1()(64bit) or "
                       "libappindicator3.so.1()(64bit))"):
            self.assertIn(needed, requires)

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
