# SPDX-License-Identifier: MIT
"""scripts/unversion-requirements on a small program built here: against a
library that versions its symbols and against the same soname without
versions, as Debian's and Fedora's libcurl differ."""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get("ORVANE_SOURCE_DIR", "")
TOOL = os.path.join(SOURCE_DIR, "scripts", "unversion-requirements")

LIBRARY = "int answer(void) { return 42; }\n"
PROGRAM = ('#include <stdio.h>\n#include <string.h>\nint answer(void);\n'
           'int main(void) { printf("%d %zu\\n", answer(), strlen("glibc")); return 0; }\n')


class UnversionRequirementsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orvane-unversion-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        for name, text in (("lib.c", LIBRARY), ("main.c", PROGRAM),
                           ("lib.map", "CURL_OPENSSL_4 { global: *; };\n")):
            with open(self.path(name), "w") as f:
                f.write(text)
        # Two builds of libanswer.so.4: one with a symbol version, one without.
        for directory, extra in (("versioned", ["-Wl,--version-script=" + self.path("lib.map")]),
                                 ("plain", [])):
            os.makedirs(self.path(directory))
            self.cc("-shared", "-fPIC", "-Wl,-soname,libanswer.so.4", *extra,
                    "-o", self.path(directory, "libanswer.so.4"), self.path("lib.c"))
        os.symlink("libanswer.so.4", self.path("versioned", "libanswer.so"))
        self.program = self.path("program")
        self.cc("-o", self.program, self.path("main.c"), "-L" + self.path("versioned"),
                "-lanswer")

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def cc(self, *args):
        subprocess.run(["cc", *args], check=True, capture_output=True)

    def run_with(self, directory):
        return subprocess.run([self.program], capture_output=True, text=True,
                              env=dict(os.environ, LD_LIBRARY_PATH=self.path(directory),
                                       LD_BIND_NOW="1"))

    def needed_versions(self):
        out = subprocess.run(["readelf", "-V", "-W", self.program], check=True,
                             capture_output=True, text=True).stdout
        return out[out.find(".gnu.version_r"):]

    def tool(self):
        return subprocess.run([TOOL, self.program], capture_output=True, text=True)

    def test_program_runs_with_both_builds_of_the_library_after_dropping_its_version(self):
        # The fault being fixed: glibc's loader refuses the versioned
        # reference when the library has no versions.
        self.assertNotEqual(self.run_with("plain").returncode, 0)
        self.assertEqual(self.run_with("versioned").stdout, "42 5\n")

        result = self.tool()
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, "libanswer.so.4: CURL_OPENSSL_4\n", ""))
        versions = self.needed_versions()
        self.assertNotIn("CURL_OPENSSL_4", versions)
        self.assertNotIn("libanswer", versions)
        # glibc's versions stay.
        self.assertIn("File: libc.so.6", versions)
        self.assertIn("GLIBC_2.2.5", versions)
        for directory in ("plain", "versioned"):
            run = self.run_with(directory)
            self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "42 5\n", ""),
                             directory)

    def test_second_run_changes_nothing(self):
        self.assertEqual(self.tool().returncode, 0)
        with open(self.program, "rb") as f:
            once = f.read()
        result = self.tool()
        self.assertEqual((result.returncode, result.stdout), (0, ""))
        with open(self.program, "rb") as f:
            self.assertEqual(f.read(), once)

    def test_refuses_what_is_no_elf_file_and_leaves_it_alone(self):
        with open(self.program, "rb") as f:
            head = f.read(200)
        for name, content in (("text", b"#!/bin/sh\necho hi\n"), ("empty", b""), ("cut", head)):
            target = self.path(name)
            with open(target, "wb") as f:
                f.write(content)
            result = subprocess.run([TOOL, target], capture_output=True, text=True)
            self.assertEqual(result.returncode, 1, name)
            self.assertIn(target, result.stderr)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), content, name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
