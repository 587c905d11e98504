# SPDX-License-Identifier: MIT
"""The Debian package that scripts/make-package builds from the build tree."""
import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_files as pf  # noqa: E402


class DebPackageTest(pf.PackageTest):
    @classmethod
    def setUpClass(cls):
        cls.deb = pf.only_package("*.deb")
        cls.app = pf.identity()
        cls.tmp = tempfile.mkdtemp(prefix="orvane-deb-test-")
        cls.root = os.path.join(cls.tmp, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], check=True,
                              capture_output=True, text=True).stdout.rstrip("\n")

    def test_control_fields_describe_the_program(self):
        info = subprocess.run(["dpkg-deb", "--info", self.deb], capture_output=True, text=True)
        self.assertEqual(info.returncode, 0, info.stderr)
        version = pf.package_version(self.app["version"])
        self.assertEqual(os.path.basename(self.deb),
                         "%s_%s_amd64.deb" % (self.app["package_name"], version))
        self.assertEqual(self.field("Package"), self.app["package_name"])
        self.assertEqual(self.field("Version"), version)
        self.assertEqual(self.field("Architecture"), "amd64")
        self.assertEqual(self.field("Section"), "net")
        synopsis, _, extended = self.field("Description").partition("\n")
        self.assertIn("Orvane Network", synopsis)
        self.assertEqual(" ".join(line.strip() for line in extended.splitlines()),
                         self.app["description"])

    def test_depends_names_the_libraries_and_the_run_time_loaded_parts(self):
        depends = [alt.strip() for alt in self.field("Depends").split(",")]
        names = {re.sub(r"\s*\(.*\)", "", choice.strip())
                 for alt in depends for choice in alt.split("|")}
        for needed in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4",
                       "libarchive13", "libayatana-appindicator3-1", "libgl1-mesa-dri"):
            self.assertIn(needed, names, "Depends: %s" % self.field("Depends"))
        # libsodium is linked into the program.
        self.assertFalse([name for name in names if "sodium" in name], names)
        # Every dependency is installable here, as the install test needs.
        for alt in depends:
            installed = any(
                subprocess.run(["dpkg-query", "-W", "-f=${Status}", re.sub(r"\s*\(.*\)", "",
                                                                          choice.strip())],
                               capture_output=True, text=True).stdout == "install ok installed"
                for choice in alt.split("|"))
            self.assertTrue(installed, "%s is not installed on this machine" % alt)

    def test_contents_are_the_program_its_entries_and_documentation(self):
        listing = subprocess.run(["dpkg-deb", "--contents", self.deb], check=True,
                                 capture_output=True, text=True).stdout
        files = {}
        for line in listing.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            path = path[1:]  # "./usr/..." -> "/usr/..."
            self.assertEqual(owner, "root/root", line)
            self.assertTrue(path == "/" or path.startswith("/usr/"), line)
            if mode.startswith("d"):
                self.assertEqual(mode, "drwxr-xr-x", line)
            else:
                files[path] = mode
        doc = "/usr/share/doc/%s/" % self.app["package_name"]
        self.assertEqual(set(files),
                         pf.expected_files(self.app["identifier"]) |
                         {doc + "copyright", doc + "changelog.gz"})
        for path, mode in files.items():
            expected = "-rwxr-xr-x" if path.startswith("/usr/bin/") else "-rw-r--r--"
            self.assertEqual(mode, expected, path)

    def test_program_is_stripped_and_marked_deb_while_the_build_stays_unknown(self):
        program = os.path.join(self.root, "usr/bin", pf.PROGRAM)
        self.assert_stripped(program)
        self.assertEqual(pf.package_kind_of(program), "deb")
        self.assertEqual(pf.package_kind_of(os.path.join(pf.BINARY_DIR, "bin", pf.PROGRAM)),
                         "unknown")

    def test_icons_are_in_the_hicolor_theme_at_their_sizes(self):
        self.assert_icons(self.root, self.app["identifier"])

    def test_desktop_entry_is_valid_and_names_the_program(self):
        path = os.path.join(self.root, "usr/share/applications/%s.desktop" % self.app["identifier"])
        result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("error", (result.stdout + result.stderr).lower())
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(path, encoding="utf-8")
        group = entry["Desktop Entry"]
        self.assertEqual(group["Name"], self.app["product_name"])
        self.assertEqual(group["Icon"], self.app["identifier"])
        self.assertEqual(group["Exec"].split()[0], pf.PROGRAM)
        self.assertTrue(os.path.isfile(os.path.join(self.root, "usr/bin", group["Exec"].split()[0])))
        self.assertIn("Network", group["Categories"].split(";"))

    def test_appstream_metainfo_is_valid_and_carries_the_description(self):
        app_id = self.app["identifier"]
        path = os.path.join(self.root, "usr/share/metainfo/%s.metainfo.xml" % app_id)
        result = subprocess.run(["appstreamcli", "validate", "--no-net", path],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        component = ElementTree.parse(path).getroot()
        self.assertEqual(component.findtext("id"), app_id)
        self.assertEqual(component.findtext("name"), self.app["product_name"])
        self.assertEqual(component.find("launchable").text, app_id + ".desktop")
        paragraphs = component.findall("description/p")
        self.assertEqual([" ".join(p.text.split()) for p in paragraphs], [self.app["description"]])
        self.assertEqual(component.find("releases/release").get("version"),
                         pf.package_version(self.app["version"]))

    def test_lintian_reports_no_errors(self):
        result = subprocess.run(["lintian", "--display-info", "--pedantic", self.deb],
                                capture_output=True, text=True)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
        print("\nlintian: " + ("\n  ".join([""] + tags) if tags else "no tags"), file=sys.stderr)
        errors = [line for line in tags if line.startswith("E: ")]
        self.assertEqual(errors, [])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
