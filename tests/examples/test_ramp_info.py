"""examples/python/ramp_info.py reads ramps through libqx as ramp_test does.

Run by CTest with QX_LIBRARY (libqx.so), RAMP_TEST and QX_SOURCE (the tree)."""
import os
import re
import subprocess
import sys
import unittest

SOURCE = os.environ["QX_SOURCE"]
SCRIPT = os.path.join(SOURCE, "examples", "python", "ramp_info.py")
RAMP_TEST = os.environ["RAMP_TEST"]
# What the Python process needs to load a sanitizer-built library (the runtime
# first); the programs it starts do not get it.
PRELOAD = os.environ.get("QX_PRELOAD", "")


def ramp_info(*args):
    env = dict(os.environ)
    if PRELOAD:
        env["LD_PRELOAD"] = PRELOAD
        env["ASAN_OPTIONS"] = "detect_leaks=0"
    return subprocess.run([sys.executable, SCRIPT, "--lib", os.environ["QX_LIBRARY"], *args],
                          capture_output=True, text=True, env=env)


def listed(path, field):
    out = subprocess.run([RAMP_TEST, path], capture_output=True, text=True, check=True).stdout
    return re.search(rf"^# +\d+- *\d+  {field} += (\S+)$", out, re.M).group(1)


class RampInfo(unittest.TestCase):
    def test_summaries_agree_with_ramp_test(self):
        for name in ("p5c25.p4711", "d10s81c25.b12345"):
            with self.subTest(name=name):
                path = os.path.join(SOURCE, "examples", "ramps", name)
                run = ramp_info(path)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(f"pztID {listed(path, 'pztID')}, rampID {listed(path, 'rampID')}", run.stdout)
                self.assertIn(f"  {listed(path, 'nPoints')} points at {listed(path, 'sampleClkFreq')} kHz",
                              run.stdout)
                self.assertIn(f"offset {listed(path, 'offset')}", run.stdout)
                dump = subprocess.run([RAMP_TEST, "-d", path], capture_output=True, text=True, check=True).stdout
                values = [int(line) for line in dump.splitlines() if not line.startswith("#")]
                self.assertIn(f"points {min(values)}..{max(values)}, first {values[0]}, last {values[-1]}",
                              run.stdout)

    def test_unreadable_file_is_named_with_the_error(self):
        run = ramp_info(os.path.join(SOURCE, "no-such.ramp"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("no-such.ramp: ERR_CANT_OPEN_FILE", run.stderr)


if __name__ == "__main__":
    unittest.main()
