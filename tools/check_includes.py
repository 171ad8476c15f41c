#!/usr/bin/env python3
"""Checks that the library's folders include one another only downwards.

Every folder of src/ sits in one layer of LAYERS.  A file may include headers of its
own folder, of another folder of its layer, or of a lower layer; it fails the check
when it includes a higher layer, when the includes between folders make a cycle, or
when it includes another folder's private header (one named *_internal.h).  The
public headers (include/qx/, reached as "qx/...") are the API and are not counted.

Usage: check_includes.py [--graph] [SRC]     (SRC: the library's source folder)
       check_includes.py --help | --version
Prints every fault as "file:line: rule" and exits 1 when there is one; --graph
prints the include arrows between folders as well.
"""

import os
import re
import sys

# The layers, lowest first: a folder's code calls only into its own layer or below;
# a call upwards, or sideways against the includes, goes through a table declared
# beside the caller and filled in wiring.cpp.
LAYERS = [
    ("platform", {
        "platform": "the only code that calls the operating system",
    }),
    ("base", {
        "common": "error names, message sink, memory hooks, directories, file helpers",
        "utils": "platform utilities, console prompts, byte dumps",
        "devthread": "the device event thread and its polls",
    }),
    ("records", {
        "calibration": "the system information record, the calibration file and the auxiliary files",
    }),
    ("devices", {
        "devices/serial": "serial ports, the instrument board protocol, serial device protocols",
        "devices/can": "the CAN bridge library, node access, CAN events and sequences",
        "devices/tundra": "the Tundra board's registers over the real-time I/O driver",
    }),
    ("functions", {
        "ramps": "ramp files, configuration, ramp set, slots and gain",
        "light": "light level control over every light path, automatic gain control",
        "power": "power-up entry, board-family power-up, sleep mode, scanner upkeep, Tundra operations",
        "acquisition": "acquisition manager, camera views, bad-pixel file",
        "motion": "motion core, configuration file, backends",
        "position": "position instrument dispatch and drivers",
    }),
    ("wiring", {
        ".": "wiring.cpp: fills every table through which a layer calls up or sideways",
    }),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of_folder():
    table = {}
    for rank, (layer, folders) in enumerate(LAYERS):
        for folder in folders:
            table[folder] = (rank, layer)
    return table


def folder_of(path, table):
    """The table's folder holding path (relative to src), or None."""
    d = os.path.dirname(path) or "."
    best = None
    for folder in table:
        if folder == "." and d == ".":
            return folder
        if folder != "." and (d == folder or d.startswith(folder + "/")):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def includes(src, path):
    """(line, resolved path relative to src) of each quoted include of a src header."""
    full = os.path.join(src, path)
    with open(full, encoding="utf-8", errors="replace") as f:
        for number, text in enumerate(f, 1):
            m = INCLUDE.match(text)
            if not m:
                continue
            name = m.group(1)
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if os.path.isfile(os.path.join(src, beside)) and not beside.startswith(".."):
                yield number, beside
            elif os.path.isfile(os.path.join(src, name)):
                yield number, os.path.normpath(name)
            # anything else is a public or system header


def strongly_connected(nodes, edges):
    """Tarjan's components of the folder graph, as a dict folder -> component id."""
    index, low, on_stack, stack, comp = {}, {}, set(), [], {}
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp[w] = v
                if w == v:
                    break

    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return comp


def check(src, shown=""):
    """The faults (each "file:line: rule", file as shown/path) and the arrows."""
    table = layer_of_folder()
    faults = []
    arrows = {}  # (from folder, to folder) -> [(file, line)]
    for d, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.relpath(os.path.join(d, name), src)
            here = folder_of(path, table)
            if here is None:
                faults.append(f"{os.path.join(shown, path)}:1: folder {os.path.dirname(path)} is in no "
                              f"layer of the table")
                continue
            for line, target in includes(src, path):
                there = folder_of(target, table)
                if there is None or there == here:
                    continue
                arrows.setdefault((here, there), []).append((path, line))
                if table[there][0] > table[here][0]:
                    faults.append(f"{os.path.join(shown, path)}:{line}: includes {target}: runs up from layer "
                                  f"{table[here][1]} ({here}) to layer {table[there][1]} ({there})")
                if os.path.basename(target).endswith("_internal.h"):
                    faults.append(f"{os.path.join(shown, path)}:{line}: includes {target}: the private header of "
                                  f"another folder ({there})")
    edges = {}
    for a, b in arrows:
        edges.setdefault(a, set()).add(b)
    comp = strongly_connected({f for arrow in arrows for f in arrow}, edges)
    members = {}
    for folder, c in comp.items():
        members.setdefault(c, []).append(folder)
    for (a, b), sites in sorted(arrows.items()):
        if comp[a] == comp[b]:
            ring = ", ".join(sorted(members[comp[a]]))
            for path, line in sites:
                faults.append(f"{os.path.join(shown, path)}:{line}: folder cycle: {a} includes {b}, and {b} leads back "
                              f"to {a} (folders in the cycle: {ring})")
    return faults, arrows


def answer(argv, doc, tool):
    """The exit status for --help, --version or a bad option; None for anything else."""
    if argv in (["--help"], ["-h"]):
        print(doc.strip())
        return 0
    if argv == ["--version"]:
        print(f"{tool} 1.0")
        return 0
    if any(a.startswith("-") for a in argv):
        print(doc.strip(), file=sys.stderr)
        return 2
    return None


def report(faults, tool):
    """Prints the faults; the exit status."""
    for fault in faults:
        print(fault)
    if faults:
        print(f"{tool}: {len(faults)} fault(s)", file=sys.stderr)
        return 1
    return 0


def main(argv):
    graph = "--graph" in argv
    args = [a for a in argv if a != "--graph"]
    status = answer(args, __doc__, "check_includes")
    if status is not None:
        return status
    if len(args) > 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    src = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    faults, arrows = check(src, src)
    if graph:
        for (a, b), sites in sorted(arrows.items()):
            print(f"{a if a != '.' else 'wiring.cpp'} -> {b} ({len(sites)})")
    return report(faults, "check_includes")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
