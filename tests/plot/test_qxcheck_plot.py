"""qxcheck plot: the SVG is well-formed and its curve holds the ramp's points.

Run by CTest with QXCHECK (the program) and QX_EXAMPLES (the examples folder)."""
import math
import os
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
QXCHECK = os.environ["QXCHECK"]
EXAMPLES = os.environ["QX_EXAMPLES"]
MAX_POINTS = 4096


def ramp_bytes(points, trig=(0, 0), offset=0, clock=12.5):
    """A ramp file: the big-endian header fields that matter, then the points."""
    fields = [0x52414D51, 0, 4711, 1, len(points), 0, 0, 0, 0]
    head = struct.pack(">9i", *fields) + struct.pack(">ff", clock, 25.0)
    head += struct.pack(">ii f ii", 0, 0, 81.0, trig[0], trig[1])
    head += b"\0" * (88 - len(head)) + struct.pack(">i", offset)
    head += b"\0" * (328 - len(head))
    return head + struct.pack(f">{len(points)}H", *points)


def polyline_points(root):
    lines = root.findall(f"{SVG}polyline")
    assert len(lines) == 1, len(lines)
    text = lines[0].get("points").split()
    return [tuple(float(v) for v in p.split(",")) for p in text]


class Plot(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def plot(self, ramp_path):
        out = os.path.join(self.dir.name, "out.svg")
        run = subprocess.run([QXCHECK, "plot", ramp_path, "-o", out], capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(out, "rb") as f:
            data = f.read()
        # The picture on standard output is the same document.
        run = subprocess.run([QXCHECK, "plot", ramp_path], capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, data)
        return ET.fromstring(data)  # raises on malformed XML

    def write(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def check_curve(self, root, points):
        """Every point up to MAX_POINTS, else a decimation that keeps the extremes."""
        pts = polyline_points(root)
        if len(points) <= MAX_POINTS:
            self.assertEqual(len(pts), len(points))
        else:
            self.assertLessEqual(len(pts), MAX_POINTS)
            self.assertGreaterEqual(len(pts), MAX_POINTS // 2)
        xs = [x for x, _ in pts]
        self.assertEqual(xs, sorted(xs))
        area = next(e for e in root.iter(f"{SVG}rect") if e.get("class") == "plot-area")
        top, height = float(area.get("y")), float(area.get("height"))
        v_top, v_bottom = float(area.get("data-value-top")), float(area.get("data-value-bottom"))

        def y(v):
            return top + (v_top - v) / (v_top - v_bottom) * height

        ys = [p[1] for p in pts]
        self.assertAlmostEqual(min(ys), y(max(points)), delta=0.01)
        self.assertAlmostEqual(max(ys), y(min(points)), delta=0.01)

    def test_sample_ramps_with_trigger_window_offset_and_caption(self):
        for name in ("p5c25.p4711", "d10s81c25.b12345"):
            with self.subTest(name=name):
                path = os.path.join(EXAMPLES, "ramps", name)
                with open(path, "rb") as f:
                    data = f.read()
                n, = struct.unpack(">i", data[16:20])
                points = struct.unpack(f">{n}H", data[328:328 + 2 * n])
                root = self.plot(path)
                self.check_curve(root, points)
                classes = {e.get("class") for e in root.iter()}
                self.assertIn("trigger-window", classes)
                self.assertIn("offset", classes)
                caption = " ".join(e.text or "" for e in root.iter(f"{SVG}text") if e.get("class") == "caption")
                self.assertIn(name, caption)
                self.assertIn(f"nPoints {n}", caption)

    def test_zero_and_one_point_ramps(self):
        one = self.plot(self.write("r1.b1", ramp_bytes([30000], offset=30000)))
        self.assertEqual(len(polyline_points(one)), 1)
        # No points (a ramp the device plays itself): a note, not an empty chart.
        none = self.plot(self.write("r0.b1", ramp_bytes([], offset=30000)))
        classes = [e.get("class") for e in none.iter()]
        self.assertIn("no-points", classes)
        self.assertNotIn("y-tick", classes)
        self.assertEqual(none.findall(f"{SVG}polyline"), [])
        texts = " ".join(e.text or "" for e in none.iter(f"{SVG}text"))
        self.assertIn("the device plays this ramp itself", texts)

    def test_ticks_are_round_and_the_offset_label_is_beside_the_curve(self):
        cases = [  # points, offset
            ([0, 16000, 32000, 16000, 0], 16000),
            ([1000 + 7 * i for i in range(300)], 1500),
            ([30001, 30003, 30002], 30002),
        ]
        for points, offset in cases:
            with self.subTest(points=points[:3], offset=offset):
                root = self.plot(self.write("t.b1", ramp_bytes(points, offset=offset)))
                for axis in ("y-tick", "x-tick"):
                    values = [float(e.text) for e in root.iter(f"{SVG}text") if e.get("class") == axis]
                    self.assertGreaterEqual(len(values), 2, axis)
                    self.assertLessEqual(len(values), 6, axis)
                    steps = {round(b - a, 9) for a, b in zip(values, values[1:])}
                    self.assertEqual(len(steps), 1, (axis, values))
                    step = steps.pop()
                    mantissa = step / 10 ** math.floor(math.log10(step))
                    self.assertIn(round(mantissa, 6), (1.0, 2.0, 5.0), (axis, values))
                    for v in values:
                        self.assertAlmostEqual(v / step, round(v / step), places=6)
                area = next(e for e in root.iter(f"{SVG}rect") if e.get("class") == "plot-area")
                right = float(area.get("x")) + float(area.get("width"))
                label = next(e for e in root.iter(f"{SVG}text") if e.get("class") == "offset-label")
                self.assertGreater(float(label.get("x")), right)
                self.assertEqual(label.text, f"offset {offset}")

    def test_long_ramp_is_decimated_keeping_its_peak_and_dip(self):
        n = 100_000
        points = [1000 + (i % 2) * 1000 for i in range(n)]
        points[33_333] = 10
        points[77_777] = 60_000
        root = self.plot(self.write("long.b1", ramp_bytes(points, trig=(100, n - 100), offset=1500)))
        self.check_curve(root, points)

    def test_unreadable_ramp_fails_and_leaves_the_target_alone(self):
        out = self.write("keep.svg", b"old")
        bad = self.write("bad.b1", b"RAMQ")
        run = subprocess.run([QXCHECK, "plot", bad, "-o", out], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("ERR_PREMATURE_EOF", run.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"old")


if __name__ == "__main__":
    unittest.main()
