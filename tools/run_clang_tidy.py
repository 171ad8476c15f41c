#!/usr/bin/env python3
"""Runs clang-tidy with the project's .clang-tidy over the build's C++ sources.

The compilation database is written for GCC: the flags clang does not know are
left out of a filtered copy (clang would stop at them), -Werror is dropped (the
compiler's own warnings are the GCC build's business; the check list decides what
clang-tidy reports), and every source file under the chosen folders is checked once,
several at a time.  A finding in a header is printed once however many files reach it.

Usage: run_clang_tidy.py [-j N] [--clang-tidy PATH] BUILD_DIR SOURCE_DIR [FOLDER...]
       run_clang_tidy.py --help
FOLDERs are relative to SOURCE_DIR (default: src tools sim).  Prints every finding
and exits 1 when there is one, or when clang-tidy fails on a file.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

# Flags GCC takes and clang refuses (an unknown -W option only warns, and
# -Wno-unknown-warning-option silences that).
GCC_ONLY_FLAGS = {"-fno-gnu-unique"}
DROPPED_FLAGS = {"-Werror"}

FINDING = re.compile(r"^(?P<where>.+?:\d+:\d+): (?P<kind>warning|error): (?P<text>.*)$")


def clang_arguments(entry):
    """The entry's command line with the GCC-only flags taken out."""
    if "arguments" in entry:
        args = list(entry["arguments"])
    else:
        args = shlex.split(entry["command"])
    kept = []
    for arg in args:
        if arg not in GCC_ONLY_FLAGS and arg not in DROPPED_FLAGS:
            kept.append(arg)
    return kept[:1] + ["-Wno-unknown-warning-option"] + kept[1:]


def select(database, source_dir, folders):
    """One entry per source file under the folders, in the order of the database."""
    roots = [os.path.join(os.path.realpath(source_dir), f) + os.sep for f in folders]
    seen = set()
    chosen = []
    for entry in database:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not path.endswith((".cpp", ".cc", ".c")) or path in seen:
            continue
        if any(path.startswith(root) for root in roots):
            seen.add(path)
            chosen.append({"directory": entry["directory"], "file": path,
                           "arguments": clang_arguments(entry)})
    return chosen


def run_one(clang_tidy, database_dir, path):
    proc = subprocess.run([clang_tidy, "--quiet", "-p", database_dir, path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
    return path, proc.returncode, proc.stdout, proc.stderr


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("-j", type=int, default=os.cpu_count() or 1, help="files checked at once")
    parser.add_argument("--clang-tidy", default=os.environ.get("CLANG_TIDY", "clang-tidy"))
    parser.add_argument("build_dir")
    parser.add_argument("source_dir")
    parser.add_argument("folders", nargs="*", default=["src", "tools", "sim"])
    opts = parser.parse_args(argv)

    with open(os.path.join(opts.build_dir, "compile_commands.json"), encoding="utf-8") as f:
        database = json.load(f)
    entries = select(database, opts.source_dir, opts.folders)
    if not entries:
        print("run_clang_tidy: no source file under " + " ".join(opts.folders), file=sys.stderr)
        return 1

    findings = []      # (where, kind, text, the lines that follow it), first seen first
    seen = set()
    failures = []
    with tempfile.TemporaryDirectory() as database_dir:
        with open(os.path.join(database_dir, "compile_commands.json"), "w", encoding="utf-8") as f:
            json.dump(entries, f)
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.j)) as pool:
            jobs = [pool.submit(run_one, opts.clang_tidy, database_dir, e["file"]) for e in entries]
            for job in jobs:
                path, status, out, err = job.result()
                current = None
                for line in out.splitlines():
                    m = FINDING.match(line)
                    if m:
                        key = (m["where"], m["text"])
                        current = None if key in seen else [line]
                        if current is not None:
                            seen.add(key)
                            findings.append(current)
                    elif current is not None:
                        current.append(line)
                if status != 0 and not any(FINDING.match(line) for line in out.splitlines()):
                    failures.append((path, status, err))

    for lines in findings:
        print("\n".join(lines))
    for path, status, err in failures:
        print(f"{path}: clang-tidy exited with {status}")
        print(err.strip())
    print(f"run_clang_tidy: {len(entries)} files, {len(findings)} findings, "
          f"{len(failures)} failures")
    return 1 if findings or failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
