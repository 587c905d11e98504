# SPDX-License-Identifier: MIT
"""Start-up without a desktop: the fatal message and status 101."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402


class StartupTest(unittest.TestCase):
    def test_no_display_is_fatal_with_status_101(self):
        with tempfile.TemporaryDirectory() as home:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home}
            for program in ("orvane-dapp-desktop", "orvane-e2e-0.1.0"):
                with self.subTest(program):
                    result = subprocess.run([harness.program(program)], env=env,
                                            capture_output=True, text=True, timeout=60)
                    self.assertEqual(result.returncode, 101)
                    self.assertTrue(result.stderr.startswith("Failed to initialize gtk backend!"),
                                    result.stderr)
                    self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    harness.main()
