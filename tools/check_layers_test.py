#!/usr/bin/env python3
"""Tests of the layer check on small trees: what it refuses, what it lets through, the allow-list."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# Every tree gets these modules (a CMakeLists.txt marks a module's folder).
BASE = {
    "core_libs/lib/orvo/core/CMakeLists.txt": "",
    "core_libs/lib/orvo/core/kernel.h": "#pragma once\n",
    "targets/k21/orvo_hal/CMakeLists.txt": "",
    "targets/k21/orvo_hal/orvo_hal_gpio.h": "#pragma once\n",
    "targets/k21/sim/CMakeLists.txt": "",
    "targets/k21/sim/sim_board.h": "#pragma once\n",
    "targets/k21/src/CMakeLists.txt": "",
    "lib/toolbox/CMakeLists.txt": "",
    "lib/toolbox/path.h": "#pragma once\n",
    "lib/toolbox/path_internal.h": "#pragma once\n",
    "applications/services/storage/CMakeLists.txt": "",
    "applications/services/storage/storage_srv.h": "#pragma once\n",
    "applications/services/storage/storage_internal.h": "#pragma once\n",
    "applications/main/clock/CMakeLists.txt": "",
    "applications/main/clock/clock.h": "#pragma once\n",
    "tests/support/eventually.h": "#pragma once\n",
}


def run_check(files, allow=None):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**BASE, **files}.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        allow_path = os.path.join(root, "allow.txt")
        with open(allow_path, "w", encoding="utf-8") as f:
            f.write(allow or "")
        result = subprocess.run([sys.executable, CHECK, root, allow_path], capture_output=True, text=True)
        return result.returncode, result.stdout


class LayerCheck(unittest.TestCase):
    def test_refused_includes(self):
        cases = [
            ("a service reaches the board model",
             "applications/services/storage/storage.cpp", "#include <sim_board.h>\n", "reaches the board model"),
            ("a library includes a service",
             "lib/toolbox/path.cpp", '#include "storage_srv.h"\n', "the library layer includes the higher service"),
            ("the core includes the hardware layer",
             "core_libs/lib/orvo/core/kernel.cpp", "#include <orvo_hal_gpio.h>\n", "the core layer includes the higher hardware"),
            ("the hardware layer includes a service",
             "targets/k21/orvo_hal/orvo_hal_gpio.cpp", "#include <storage_srv.h>\n", "includes the higher service"),
            ("a service includes an application",
             "applications/services/storage/storage.cpp", "#include <clock.h>\n", "includes the higher application"),
            ("the board model includes a library",
             "targets/k21/sim/sim_board.cpp", "#include <toolbox/path.h>\n", "the board model includes the library"),
            ("another module's private header",
             "applications/services/storage/storage.cpp", "#include <path_internal.h>\n", "private header"),
            ("production code includes test code",
             "lib/toolbox/path.cpp", "#include <eventually.h>\n", "includes test code"),
            ("a weak symbol",
             "lib/toolbox/path.cpp", 'extern "C" void power_off(void) __attribute__((weak));\n', "weak symbol"),
        ]
        for name, path, text, message in cases:
            with self.subTest(name):
                rc, out = run_check({path: text})
                self.assertEqual(rc, 1, out)
                self.assertIn(path + ":1: ", out)
                self.assertIn(message, out)

    def test_private_header_under_the_old_name(self):
        # Refused wherever it sits and whoever includes it; a name that only ends in "i" passes.
        for path in ("applications/main/clock/clock_app_i.h", "lib/toolbox/path_i.hpp"):
            with self.subTest(path):
                rc, out = run_check({path: "#pragma once\n"})
                self.assertEqual(rc, 1, out)
                self.assertIn(path + ":1: a private header under the old name", out)
        rc, out = run_check({"lib/toolbox/multi.h": "#pragma once\n", "lib/toolbox/ui.h": "#pragma once\n"})
        self.assertEqual(rc, 0, out)

    def test_allowed_includes(self):
        cases = [
            ("the hardware layer reaches the board model", "targets/k21/orvo_hal/orvo_hal_gpio.cpp", "#include <sim_board.h>\n"),
            ("the program reaches everything", "targets/k21/src/main.cpp",
             "#include <sim_board.h>\n#include <clock.h>\n#include <storage_srv.h>\n"),
            ("a library uses the hardware layer and the core", "lib/toolbox/path.cpp",
             "#include <orvo_hal_gpio.h>\n#include <core/kernel.h>\n"),
            ("the hardware layer uses a library", "targets/k21/orvo_hal/orvo_hal_gpio.cpp", "#include <toolbox/path.h>\n"),
            ("a module's own private header", "lib/toolbox/sub/path.cpp", "#include <path_internal.h>\n"),
            ("a test reaches the board, a service and another module's internals", "lib/toolbox/path_test.cpp",
             "#include <sim_board.h>\n#include <storage_srv.h>\n#include <storage_internal.h>\n#include <eventually.h>\n"),
            ("a test folder", "lib/toolbox/tests/helpers.h", "#include <sim_board.h>\n"),
            ("a test's weak stand-in", "lib/toolbox/path_test.cpp", "__attribute__((weak)) void hook() {}\n"),
            ("system and generated headers are not ours", "applications/services/storage/storage.cpp",
             "#include <vector>\n#include <version_build_info.h>\n"),
        ]
        for name, path, text in cases:
            with self.subTest(name):
                rc, out = run_check({path: text})
                self.assertEqual(rc, 0, out)
                self.assertEqual(out, "")

    def test_allow_list(self):
        files = {"applications/services/storage/storage.cpp": "#include <sim_board.h>\n"}
        rc, out = run_check(files, "# why\napplications/services/storage/storage.cpp targets/k21/sim/sim_board.h\n")
        self.assertEqual(rc, 0, out)
        # A line no longer needed is reported, so the list only shrinks.
        rc, out = run_check({}, "applications/services/storage/storage.cpp targets/k21/sim/sim_board.h\n")
        self.assertEqual(rc, 1)
        self.assertIn("no longer needed", out)
        rc, out = run_check({"lib/toolbox/path.cpp": "int x __attribute__((weak));\n"}, "lib/toolbox/path.cpp weak\n")
        self.assertEqual(rc, 0, out)
        rc, out = run_check({}, "just-one-path\n")
        self.assertEqual(rc, 1)


if __name__ == "__main__":
    unittest.main()
