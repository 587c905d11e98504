# SPDX-License-Identifier: MIT
"""scripts/release with a throwaway key: the program's own update code accepts
the manifest and the signatures it writes, and a key that does not match the
program's built-in key is refused before any manifest is written."""
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_files as pf  # noqa: E402

RELEASE = os.path.join(pf.SOURCE_DIR, "scripts", "release")
CHECK = os.environ.get("ORVANE_RELEASE_CHECK", "")
VERSION = "0.2.0-rc.1"
BASE_URL = "https://downloads.example.invalid/orvane/v0.2.0-rc.1"


def make_key(directory, name):
    subprocess.run(["minisign", "-G", "-W", "-p", name + ".pub", "-s", name + ".key"],
                   cwd=directory, check=True, capture_output=True)
    with open(os.path.join(directory, name + ".pub"), "rb") as pub:
        return os.path.join(directory, name + ".key"), base64.b64encode(pub.read()).decode()


class ReleaseTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orvane-release-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.key, self.pubkey = make_key(self.tmp, "release")

    def build_tree(self, pubkey):
        """A build tree as scripts/release reads it: the cache settings it
        needs and the build's own program (packaged as it is; the test is
        about the release files, not about a second build)."""
        tree = os.path.join(self.tmp, "build")
        os.makedirs(os.path.join(tree, "bin"))
        os.symlink(os.path.join(pf.BINARY_DIR, "bin", pf.PROGRAM),
                   os.path.join(tree, "bin", pf.PROGRAM))
        with open(os.path.join(tree, "CMakeCache.txt"), "w") as cache:
            cache.write("ORVANE_VERSION:STRING=%s\n" % VERSION)
            cache.write("ORVANE_HOME_URL:STRING=https://app.orvane.network/\n")
            cache.write("ORVANE_UPDATE_PUBKEY:STRING=%s\n" % pubkey)
            cache.write("ORVANE_UPDATE_ENDPOINTS:STRING=https://releases.example/latest.json\n")
        return tree

    def release(self, tree, key, out, env=None):
        return subprocess.run([RELEASE, VERSION, "--key", key, "--base-url", BASE_URL + "/",
                               "--notes", "Release candidate \"one\"\nwith two lines",
                               "--build-dir", tree, "--out", out],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, env=env)

    def test_release_files_pass_the_programs_own_reader_and_verifier(self):
        out = os.path.join(self.tmp, "out")
        made = self.release(self.build_tree(self.pubkey), self.key, out)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        self.assertEqual(sorted(os.listdir(out)), sorted([
            "latest.json",
            "orvane-dapp-desktop_0.2.0~rc.1_amd64.deb",
            "orvane-dapp-desktop_0.2.0~rc.1_amd64.deb.minisig",
            "orvane-dapp-desktop-0.2.0~rc.1-1.x86_64.rpm",
            "orvane-dapp-desktop-0.2.0~rc.1-1.x86_64.rpm.minisig",
            "orvane-dapp-desktop-0.2.0~rc.1-1.src.rpm",
            "orvane-dapp-desktop-0.2.0~rc.1-1.src.rpm.minisig",
        ]))
        env = dict(os.environ, ORVANE_RELEASE_DIR=out, ORVANE_RELEASE_PUBKEY=self.pubkey,
                   ORVANE_RELEASE_VERSION=VERSION, ORVANE_RELEASE_BASE_URL=BASE_URL)
        check = subprocess.run([CHECK], env=env, capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_key_that_does_not_match_the_built_in_key_writes_no_manifest(self):
        other_key, _ = make_key(self.tmp, "other")
        out = os.path.join(self.tmp, "out")
        made = self.release(self.build_tree(self.pubkey), other_key, out)
        self.assertNotEqual(made.returncode, 0, made.stdout)
        self.assertIn("does not verify with the public key built into the program", made.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "latest.json")))

    def test_package_holding_another_version_writes_no_manifest(self):
        # make-package takes its version from the environment when it is set
        # there: the packages then say 0.1.9 while the manifest would say
        # 0.2.0-rc.1, and the updater would refuse them on every machine.
        out = os.path.join(self.tmp, "out")
        made = self.release(self.build_tree(self.pubkey), self.key, out,
                            env=dict(os.environ, ORVANE_PACKAGE_VERSION="0.1.9"))
        self.assertNotEqual(made.returncode, 0, made.stdout)
        self.assertIn("holds version 0.1.9, not the release version %s" % VERSION, made.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "latest.json")))

    def test_version_other_than_the_build_is_refused(self):
        tree = self.build_tree(self.pubkey)
        made = subprocess.run([RELEASE, "0.3.0", "--key", self.key, "--base-url", BASE_URL,
                               "--build-dir", tree, "--out", os.path.join(self.tmp, "out")],
                              capture_output=True, text=True)
        self.assertNotEqual(made.returncode, 0)
        self.assertIn("was built as version %s, not 0.3.0" % VERSION, made.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
