#!/usr/bin/env python3
"""ramp_test -d against od on the same 1,000,000-point ramp, in one run.

Both print every point as an unsigned decimal, one per line (od's columns are
stripped of their padding for the comparison of contents).  Prints the best of N
wall times for each, their ratio and ramp_test's peak resident memory.

Usage: compare_od.py BUILD_DIR [runs]
"""
import os
import resource
import subprocess
import sys
import tempfile
import time


def best_time(cmd, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def peak_rss_kib(launcher, cmd):
    # Python's own memory would count in the child's peak: a small launcher forks.
    out = subprocess.run([launcher] + cmd, capture_output=True, text=True, check=True)
    return int(out.stdout.strip())


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    ramp_test = os.path.join(build, "bin", "ramp_test")
    make_big = os.path.join(build, "bin", "make_big_ramp")
    launcher = os.path.join(build, "bin", "peak_rss")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "big.ramp")
        subprocess.run([make_big, path, "1000000"], check=True)
        size = os.path.getsize(path)
        ours = [ramp_test, "-d", path]
        od = ["od", "-An", "-v", "-j328", "-tu2", "--endian=big", "-w2", path]

        # Same values, same order.
        mine = subprocess.run(ours, capture_output=True, check=True).stdout.decode().splitlines()
        values = [line for line in mine if not line.startswith("#")]
        theirs = [line.strip() for line in subprocess.run(od, capture_output=True, check=True).stdout.decode().splitlines()]
        if values != theirs:
            print("MISMATCH: ramp_test -d and od disagree on the points")
            return 1

        t_ours = best_time(ours, runs)
        t_od = best_time(od, runs)
        rss = peak_rss_kib(launcher, ours)
        base = peak_rss_kib(launcher, ["/bin/true"])
        limit_kib = (2 * size + 4 * 1024 * 1024) // 1024
        ratio = t_ours / t_od
        print(f"file: {size} bytes, 1000000 points")
        print(f"ramp_test -d: {t_ours * 1000:.1f} ms (best of {runs})")
        print(f"od:           {t_od * 1000:.1f} ms (best of {runs})")
        print(f"ratio ramp_test/od: {ratio:.3f} (target <= 0.2): {'met' if ratio <= 0.2 else 'NOT met'}")
        print(f"ramp_test peak memory: {rss} KiB (target < {limit_kib} KiB): {'met' if rss < limit_kib else 'NOT met'}"
              f" [the launcher alone: {base} KiB]")
    return 0


if __name__ == "__main__":
    sys.exit(main())
