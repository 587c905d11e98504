# SPDX-License-Identifier: MIT
"""The source RPM that scripts/make-package builds: rebuilt with rpmbuild as a
distribution would (without checking the build requirements, which Debian
cannot resolve), its binary RPM holds the program marked "RPM", and that
program starts on a private desktop."""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import harness  # noqa: E402
import package_files as pf  # noqa: E402

# Build requirements by the RPM distributions' package names (Fedora's; the
# spec file names openSUSE's by pkg-config module).
BUILD_REQUIRES = ("cmake", "gcc-c++", "gtk3-devel", "webkit2gtk4.1-devel", "libcurl-devel",
                  "libsodium-devel", "libarchive-devel", "brotli-devel", "json-devel",
                  "libicu-devel")


def rpm_query(path, *args):
    return subprocess.run(["rpm", "-qp", *args, path], check=True, capture_output=True,
                          text=True).stdout


class Rebuilt:
    """The source RPM rebuilt once for every test of this file."""
    srpm = tmp = log = rpm = root = None
    rpms = []


def setUpModule():
    Rebuilt.srpm = pf.only_package("*.src.rpm")
    Rebuilt.tmp = tempfile.mkdtemp(prefix="orvane-srpm-test-")
    top = os.path.join(Rebuilt.tmp, "top")
    # Only the program is compiled, with every core; ccache (when the build
    # finds it) hits across runs because paths under the throwaway top
    # directory are hashed relative to it.
    env = dict(os.environ, CCACHE_BASEDIR=top, CCACHE_NOHASHDIR="1")
    result = subprocess.run(
        ["rpmbuild", "--rebuild", "--nodeps", "--define", "_topdir " + top,
         "--define", "_smp_mflags -j%d" % os.cpu_count(), Rebuilt.srpm],
        env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=2400)
    Rebuilt.log = result.stdout + result.stderr
    if result.returncode != 0:
        raise AssertionError("rpmbuild --rebuild failed:\n" + Rebuilt.log[-6000:])
    made = os.path.join(top, "RPMS", "x86_64")
    Rebuilt.rpms = sorted(os.listdir(made)) if os.path.isdir(made) else []
    Rebuilt.root = os.path.join(Rebuilt.tmp, "root")
    os.makedirs(Rebuilt.root)
    if len(Rebuilt.rpms) == 1:
        Rebuilt.rpm = os.path.join(made, Rebuilt.rpms[0])
        archive = subprocess.run(["rpm2cpio", Rebuilt.rpm], check=True,
                                 capture_output=True).stdout
        subprocess.run(["cpio", "-idm", "--quiet", "--no-absolute-filenames"],
                       input=archive, cwd=Rebuilt.root, check=True)


def tearDownModule():
    if Rebuilt.tmp:
        shutil.rmtree(Rebuilt.tmp, ignore_errors=True)


class SrpmPackageTest(pf.PackageTest):
    def setUp(self):
        self.app = pf.identity()

    def test_source_rpm_holds_the_tarball_and_the_spec_with_rpm_build_requirements(self):
        version = pf.package_version(self.app["version"])
        release = "%s-%s" % (self.app["package_name"], version)
        self.assertEqual(os.path.basename(Rebuilt.srpm), release + "-1.src.rpm")
        self.assertEqual(set(rpm_query(Rebuilt.srpm, "--list").split()),
                         {release + ".tar.gz", self.app["package_name"] + ".spec"})
        requires = rpm_query(Rebuilt.srpm, "--requires").splitlines()
        for needed in BUILD_REQUIRES:
            self.assertIn(needed, requires)
        # Debian's names have no place in it.
        self.assertFalse([r for r in requires if r.endswith("-dev")], requires)

    def test_rebuilt_package_is_the_program_marked_rpm(self):
        self.assertEqual(Rebuilt.rpms, ["%s-%s-1.x86_64.rpm" % (
            self.app["package_name"], pf.package_version(self.app["version"]))])
        # rpmbuild adds the links from the program's build id, as in every
        # natively built package.
        files = {path for path in rpm_query(Rebuilt.rpm, "--list").splitlines()
                 if not path.startswith("/usr/lib/.build-id")}
        self.assertEqual(files, pf.expected_files(self.app["identifier"]) |
                         {"/usr/share/licenses/%s/copyright" % self.app["package_name"]})
        self.assertIn("(libayatana-appindicator3.so.1()(64bit) or "
                      "libappindicator3.so.1()(64bit))",
                      rpm_query(Rebuilt.rpm, "--requires").splitlines())
        program = os.path.join(Rebuilt.root, "usr/bin", pf.PROGRAM)
        self.assertEqual(pf.package_kind_of(program), "rpm")
        self.assert_icons(Rebuilt.root, self.app["identifier"])


class SrpmProgramTest(harness.DesktopTest):
    def test_rebuilt_program_starts_and_quits_through_the_tray(self):
        program = self.launch(os.path.join(Rebuilt.root, "usr/bin", pf.PROGRAM))
        window = program.main_window()
        self.assertTrue(self.desktop.is_viewable(window))
        self.shot("srpm-rebuilt-program")
        self.assertEqual(program.quit_through_tray(), 0, program.output()[-2000:])


if __name__ == "__main__":
    with contextlib.suppress(AttributeError):
        sys.stdout.reconfigure(line_buffering=True)
    unittest.main(verbosity=2)
