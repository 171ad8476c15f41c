"""check_calls.py: objects of a small library pass when their calls run down, and
fail, naming the object, the function and the rule, on a call up a layer and on a
cycle of calls between folders; a call into wiring.cpp is allowed from any layer.

Run by CTest with QX_TOOLS (the tools folder) and QX_CXX (the C++ compiler)."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.environ["QX_TOOLS"], "check_calls.py")
CXX = os.environ["QX_CXX"]

# Each source: what it defines and what it calls (declared extern "C" by name).
CLEAN = {
    "common/sink.cpp": ([], ["sink"]),
    "devices/can/can_sdo.cpp": (["sink", "seams"], ["sdo"]),
    "light/agc.cpp": (["sdo"], ["agc_running"]),
    "wiring.cpp": (["agc_running"], ["seams"]),
}


def source(calls, defines):
    decls = "".join(f'extern "C" int {c}();\n' for c in calls)
    body = " + ".join(f"{c}()" for c in calls) or "0"
    return decls + "".join(f'extern "C" int {d}() {{ return {body}; }}\n' for d in defines)


def run(tree):
    with tempfile.TemporaryDirectory() as top:
        objects = []
        for path, (calls, defines) in tree.items():
            src = os.path.join(top, "src", path)
            obj = os.path.join(top, "qx_objects.dir", path + ".o")
            for f in (src, obj):
                os.makedirs(os.path.dirname(f), exist_ok=True)
            with open(src, "w") as f:
                f.write(source(calls, defines))
            subprocess.run([CXX, "-c", src, "-o", obj], check=True)
            objects.append(obj)
        p = subprocess.run([sys.executable, SCRIPT, *objects], capture_output=True, text=True)
        return p.returncode, p.stdout.replace(os.path.join(top, "qx_objects.dir") + os.sep, "")


class CheckCalls(unittest.TestCase):
    def test_calls_down_and_into_the_wiring_pass(self):
        self.assertEqual(run(CLEAN), (0, ""))

    def test_faults(self):
        cases = [
            ("up a layer", {"devices/can/can_sdo.cpp": (["sink", "seams", "agc_running_now"], ["sdo"]),
                            "light/agc_state.cpp": ([], ["agc_running_now"])},
             "devices/can/can_sdo.cpp.o: calls agc_running_now, defined in light/agc_state.cpp.o: "
             "runs up from layer devices (devices/can) to layer functions (light)"),
            ("cycle in a layer", {"light/agc.cpp": (["sdo", "sleep"], ["wake"]),
                                  "power/sleep.cpp": (["wake"], ["sleep"])},
             "light/agc.cpp.o: calls sleep: folder cycle: light calls power, and power leads back "
             "to light (folders in the cycle: light, power)"),
        ]
        for name, change, fault in cases:
            with self.subTest(name):
                rc, out = run({**CLEAN, **change})
                self.assertEqual(rc, 1, out)
                self.assertIn(fault, out.splitlines())


if __name__ == "__main__":
    unittest.main()
