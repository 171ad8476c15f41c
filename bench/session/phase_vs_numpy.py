#!/usr/bin/python3
"""The five-step phase at 2048 x 2048 in numpy against qx-session's phase and its
phase, mask, unwrap and fit (phase_fit_bench), in one run.

usage: phase_vs_numpy.py PATH/TO/phase_fit_bench
"""
import json
import subprocess
import sys
import time

import numpy as np


def numpy_phase_ms(w=2048, h=2048, repeats=5):
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:h, 0:w]
    u, v = 2.0 * x / w - 1, 2.0 * y / h - 1
    surface = np.pi * (3 * u + 1.5 * v) + np.pi * 0.6 * (u * u + v * v) + (x >= 0.55 * w) * (4 * np.pi * 100 / 632.8)
    f = [np.round(30000 + 20000 * np.cos(surface + (k - 2) * np.pi / 2) + rng.uniform(-100, 100, (h, w))).astype(np.uint16)
         for k in range(5)]
    best, best_cpu = float("inf"), float("inf")
    for _ in range(repeats):
        t0, c0 = time.perf_counter(), time.process_time()
        i1, i2, i3, i4, i5 = (a.astype(np.float32) for a in f)
        phase = np.arctan2(2 * (i2 - i4), 2 * i3 - i1 - i5)
        best = min(best, time.perf_counter() - t0)
        best_cpu = min(best_cpu, time.process_time() - c0)
    assert phase.shape == (h, w)
    return best * 1e3, best_cpu * 1e3


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = subprocess.run([sys.argv[1], "--benchmark_filter=/2048/2048", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    rows = {b["name"].split("/")[0]: b for b in json.loads(out)["benchmarks"]}
    numpy_ms, numpy_cpu_ms = numpy_phase_ms()
    # On a loaded machine the wall times wander; the CPU times are the figures to compare.
    print(f"numpy five-step phase 2048x2048: {numpy_ms:.1f} ms wall, {numpy_cpu_ms:.1f} ms CPU "
          f"({numpy_cpu_ms * 1e6 / 2048 / 2048:.2f} ns/pixel)")
    for name in ("phase_only", "phase_and_fit"):
        b = rows[name]
        ms, cpu_ms = b["real_time"], b["cpu_time"]
        print(f"{name} 2048x2048: {ms:.1f} ms wall, {cpu_ms:.1f} ms CPU ({b['ns_per_pixel']:.2f} ns/pixel), "
              f"{ms / numpy_ms:.2f}x numpy's phase by wall, {cpu_ms / numpy_cpu_ms:.2f}x by CPU")


if __name__ == "__main__":
    main()
