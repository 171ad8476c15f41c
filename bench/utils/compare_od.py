#!/usr/bin/env python3
"""u_dump_bytes (through dump_file) against od on the same 1,000,000 random bytes.

For decimal, hexadecimal and octal dumps (kinds 0, 1, 2) both print ten bytes a line;
the lines are compared without their index columns (ours "%5d" decimal, od's
zero-padded offset).  Prints the best of N wall times for each and their ratio.

Usage: compare_od.py BUILD_DIR [runs]
"""
import os
import subprocess
import sys
import tempfile
import time

KINDS = {0: "-tu1", 1: "-tx1", 2: "-to1"}


def best_time(cmd, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def values(text, drop_last_offset):
    lines = text.decode().splitlines()
    if drop_last_offset:
        lines = lines[:-1]  # od ends with the total offset on a line of its own
    return [line.split(None, 1)[1] if " " in line.strip() else "" for line in lines]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    dump = os.path.join(build, "bin", "dump_file")
    status = 0
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bytes.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(1000000))
        for kind, od_type in KINDS.items():
            ours = [dump, str(kind), path]
            od = ["od", "-Ad", "-v", od_type, "-w10", path]
            mine = values(subprocess.run(ours, capture_output=True, check=True).stdout, False)
            theirs = values(subprocess.run(od, capture_output=True, check=True).stdout, True)
            if mine != theirs:
                print(f"kind {kind}: MISMATCH between u_dump_bytes and od")
                status = 1
                continue
            t_ours = best_time(ours, runs)
            t_od = best_time(od, runs)
            print(f"kind {kind} ({od_type}): u_dump_bytes {t_ours * 1000:.1f} ms, od {t_od * 1000:.1f} ms, "
                  f"ratio {t_ours / t_od:.2f}")
    return status


if __name__ == "__main__":
    sys.exit(main())
