#!/usr/bin/python3
"""Python call overhead against the same calls from C.

    /usr/bin/python3 bench/python/compare_calls.py BUILD [N]

BUILD is a build with the benchmarks (the release preset: build/release), whose
libqx, qx-sim and bench_py_calls are used.  It times, best of fifteen rounds of N calls:

- a ramp read: a 16384-point ramp file read and its points released, by
  ``qx.Ramp.read`` (points into a numpy array) and by ``rr_read_ramp_file`` from C;
  target: Python within 1.5 times C;
- a frame copy on the simulated XRTV (160 x 120, 16-bit): ``inst.copy_frame(-1,
  into=frame)`` (and with a new array each time) against ``pl_copy_frame`` from C,
  and a memcpy of the frame; target: Python's overhead (Python - C) under 10 % of
  the memcpy.

Prints one line per figure and the two ratios.
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def best_of(fn, n: int, rounds: int = 15) -> float:
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter_ns()
        for _ in range(n):
            fn()
        best = min(best, (time.perf_counter_ns() - t0) / n)
    return best


def c_figures(program: Path, *args: str) -> dict:
    out = subprocess.run([str(program), *args], capture_output=True, text=True, check=True).stdout
    return {k: float(v) for k, v in (line.split() for line in out.splitlines())}


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = Path(sys.argv[1]).resolve()
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    os.environ.setdefault("QX_LIBRARY", str(build / "lib" / "libqx.so"))
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
    import qx

    program = build / "bin" / "bench_py_calls"
    source = Path(__file__).resolve().parents[2]
    with tempfile.TemporaryDirectory() as work:
        ramp = qx.Ramp.read(source / "examples/ramps/p5c25.p4711")
        count = 16384
        ramp.points = [(i * 7) % 65536 for i in range(count)]
        ramp.header.nPoints = count
        path = Path(work) / "p16k.p4711"
        ramp.write(path)
        c = c_figures(program, "ramp", str(path), str(n))
        py = best_of(lambda: qx.Ramp.read(path), n)
        print(f"ramp read, 16384 points: C {c['ramp_read'] / 1000:.2f} us, Python {py / 1000:.2f} us, "
              f"ratio {py / c['ramp_read']:.2f} (target 1.5)")

    with qx.sim.Instrument("xrtv") as sim:
        c = c_figures(program, "frame", sim.calibration, str(n))
        with qx.Instrument() as inst:
            inst.grab(1)
            frame = inst.copy_frame(0)
            into = best_of(lambda: inst.copy_frame(-1, into=frame), n)
            fresh = best_of(lambda: inst.copy_frame(-1), n)
        memcpy = c["memcpy"]
        print(f"frame copy, {int(c['frame_bytes'])} bytes: C {c['frame_copy'] / 1000:.2f} us, "
              f"Python into an array {into / 1000:.2f} us, into a new array {fresh / 1000:.2f} us, "
              f"memcpy {memcpy / 1000:.2f} us")
        if qx.have_numpy():
            import numpy as np
            src = np.ones_like(frame)
            np_copy = best_of(lambda: np.copyto(frame, src), n)
            print(f"numpy copy of the frame {np_copy / 1000:.2f} us")
        print(f"Python overhead of a frame copy: {(into - c['frame_copy']) / 1000:.2f} us, "
              f"{(into - c['frame_copy']) / memcpy * 100:.0f} % of the memcpy (target 10 %); "
              f"with a new array {(fresh - c['frame_copy']) / memcpy * 100:.0f} %")
    return 0


if __name__ == "__main__":
    sys.exit(main())
