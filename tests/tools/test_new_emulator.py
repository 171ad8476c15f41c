#!/usr/bin/env python3
"""sim/new_emulator.py writes a new emulator's files with the name in every place the
name goes, refuses a bad name, and writes nothing over files that exist."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "new_emulator.py")


def run(*args):
    return subprocess.run([sys.executable, SCRIPT] + list(args), capture_output=True, text=True)


class NewEmulator(unittest.TestCase):

    def test_writes_every_file_with_the_name(self):
        with tempfile.TemporaryDirectory() as root:
            r = run("--root", root, "--title", "flow meter", "flow_meter2")
            self.assertEqual(r.returncode, 0, r.stderr)
            expected = {
                "sim/flow_meter2/CMakeLists.txt": ["qx_line_device_emulator(qx_sim_flow_meter2 qx-sim-flow-meter2"],
                "sim/flow_meter2/flow_meter2_emulator.h": ["class FlowMeter2Emulator", "enum class FlowMeter2Fault"],
                "sim/flow_meter2/flow_meter2_emulator.cpp": ['#include "flow_meter2_emulator.h"'],
                "sim/flow_meter2/main.cpp": ['"qx-sim-flow-meter2"', "run_program", "word_channel"],
                "docs/man/qx-sim-flow-meter2.1": [r".TH QX\-SIM\-FLOW\-METER2 1", "flow meter"],
                "tests/serial/flow_meter2_emulator_test.cpp": ["TEST(FlowMeter2Emulator,"],
            }
            written = sorted(os.path.relpath(os.path.join(d, f), root)
                             for d, _, fs in os.walk(root) for f in fs)
            self.assertEqual(written, sorted(expected))
            for path, holds in expected.items():
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    text = f.read()
                for h in holds:
                    self.assertIn(h, text, path)
                self.assertIsNone(re.search(r"\{(name|program|klass|title|upper|program_roff)\}", text), path)

            again = run("--root", root, "flow_meter2")
            self.assertEqual(again.returncode, 1)
            self.assertIn("exists; nothing written", again.stderr)

    def test_refuses_a_bad_name(self):
        for name in ("Flow", "2flow", "flow-meter", "flow__meter", "flow_", ""):
            with self.subTest(name=name), tempfile.TemporaryDirectory() as root:
                r = run("--root", root, name)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(os.listdir(root), [], "nothing written")


if __name__ == "__main__":
    unittest.main(verbosity=2)
