"""check_includes.py: a small tree of src/ folders passes clean and fails, naming the
file, the line and the rule, on an include that runs up a layer, a folder cycle and
another folder's private header.

Run by CTest with QX_TOOLS (the tools folder)."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.environ["QX_TOOLS"], "check_includes.py")

# A clean tree: every include runs down or stays in its folder or layer.
CLEAN = {
    "platform/clock.h": "",
    "common/trace.h": '#include "platform/clock.h"\n',
    "devices/can/can_seams.h": '#include "common/trace.h"\n',
    "devices/can/can_nodes_internal.h": "",
    "devices/can/node_access.h": "",
    "devices/can/can_sdo.cpp": '#include "devices/can/can_nodes_internal.h"\n#include "can_seams.h"\n',
    "light/agc.cpp": '#include "devices/can/node_access.h"\n#include "qx/can.h"\n#include <vector>\n',
    "power/power_on.cpp": '#include "light/agc_state.h"\n',
    "light/agc_state.h": "",
    "wiring.cpp": '#include "light/agc_state.h"\n#include "devices/can/can_seams.h"\n',
}


def run(tree):
    with tempfile.TemporaryDirectory() as src:
        for path, text in tree.items():
            full = os.path.join(src, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        p = subprocess.run([sys.executable, SCRIPT, src], capture_output=True, text=True)
        # Faults name files under the folder given: shown here relative to it.
        return p.returncode, p.stdout.replace(src + os.sep, "")


class CheckIncludes(unittest.TestCase):
    def test_clean_tree_passes(self):
        self.assertEqual(run(CLEAN), (0, ""))

    def test_faults(self):
        cases = [
            ("up a layer", {"devices/can/can_sdo.cpp": '#include "devices/can/can_seams.h"\n\n#include "light/agc_state.h"\n'},
             "devices/can/can_sdo.cpp:3: includes light/agc_state.h: runs up from layer devices "
             "(devices/can) to layer functions (light)"),
            ("private header", {"light/agc.cpp": '#include "devices/can/can_nodes_internal.h"\n'},
             "light/agc.cpp:1: includes devices/can/can_nodes_internal.h: the private header of "
             "another folder (devices/can)"),
            ("cycle in a layer", {"light/agc_state.h": '#include "power/sleep.h"\n', "power/sleep.h": ""},
             "light/agc_state.h:1: folder cycle: light includes power, and power leads back to light "
             "(folders in the cycle: light, power)"),
            ("folder in no layer", {"misc/x.cpp": ""},
             "misc/x.cpp:1: folder misc is in no layer of the table"),
        ]
        for name, change, fault in cases:
            with self.subTest(name):
                rc, out = run({**CLEAN, **change})
                self.assertEqual(rc, 1)
                self.assertIn(fault, out.splitlines())


if __name__ == "__main__":
    unittest.main()
