# SPDX-License-Identifier: MIT
"""The shipped build writes nothing: no log output on its streams and no
files of its own beyond the web data directory, even when its update check
fails (there is no network here)."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

PRODUCT = harness.program("orvane-dapp-desktop")


class QuietProductTest(harness.DesktopTest):
    def test_product_prints_nothing_through_a_failed_check_and_quit(self):
        prog = self.launch(PRODUCT)
        prog.main_window()
        prog.tray_item()
        # The check cannot reach the release address from here; give it time
        # to fail before looking at the streams.
        time.sleep(10)
        self.assertEqual(prog.quit_through_tray(), 0)
        self.assertEqual(prog.output(), "")
        runtime = os.listdir(self.desktop.runtime_dir)
        self.assertFalse([name for name in runtime if name.startswith("orvane-tray-")],
                         "the tray icon directory is removed at exit")


if __name__ == "__main__":
    harness.main()
