#!/usr/bin/env python3
"""Checks that the library's compiled folders call one another only downwards.

The includes alone do not show every call: a function declared in a public header
(include/qx/) is called from anywhere.  This check reads the symbols of the library's
objects (with nm) and fails when an object calls a function defined in a folder of a
higher layer, or when the calls between folders make a cycle.  The layers are those
of check_includes.py; a call into wiring.cpp (a table's accessor) is allowed from
every layer, since the tables are declared beside their callers.

Usage: check_calls.py OBJECT...     (the objects of the library, as CMake names them:
                                     .../qx_objects.dir/<folder>/<file>.cpp.o)
Prints every fault as "object: rule" and exits 1 when there is one.  The symbols are
read with the nm named in the environment variable NM, else with nm.
"""

import os
import posixpath
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402

OBJECT = re.compile(r"qx_objects\.dir[/\\](.+?)\.(?:o|obj)$")
STRONG = set("TDBR")  # defined here and nowhere else (weak and local symbols are not)


def symbols(obj):
    """(defined strong symbols, undefined symbols) of one object, demangled."""
    out = subprocess.run([os.environ.get("NM") or "nm", "-C", obj], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        if line[:1] == " " and " U " in line:
            undefined.add(line.split(" U ", 1)[1].strip())
            continue
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in STRONG:
            defined.add(parts[2])
    return defined, undefined


def check(objects):
    table = check_includes.layer_of_folder()
    folder, defined_in, uses = {}, {}, {}
    faults = []
    for obj in objects:
        m = OBJECT.search(obj.replace("\\", "/"))
        if not m:
            faults.append(f"{obj}: not an object of the library")
            continue
        path = posixpath.normpath(m.group(1))
        here = check_includes.folder_of(path, table)
        if here is None:
            faults.append(f"{obj}: folder of {path} is in no layer of the table")
            continue
        folder[obj] = here
        defined, uses[obj] = symbols(obj)
        for name in defined:
            defined_in.setdefault(name, obj)
    arrows = {}  # (caller folder, callee folder) -> first (object, symbol)
    for obj, names in sorted(uses.items()):
        here = folder[obj]
        for name in sorted(names):
            callee = defined_in.get(name)
            if callee is None or folder[callee] in (here, "."):
                continue
            there = folder[callee]
            arrows.setdefault((here, there), (obj, name))
            if table[there][0] > table[here][0]:
                faults.append(f"{obj}: calls {name}, defined in {callee}: runs up from layer "
                              f"{table[here][1]} ({here}) to layer {table[there][1]} ({there})")
    edges = {}
    for a, b in arrows:
        edges.setdefault(a, set()).add(b)
    comp = check_includes.strongly_connected({f for arrow in arrows for f in arrow}, edges)
    for (a, b), (obj, name) in sorted(arrows.items()):
        if comp[a] == comp[b]:
            ring = ", ".join(sorted(f for f in comp if comp[f] == comp[a]))
            faults.append(f"{obj}: calls {name}: folder cycle: {a} calls {b}, and {b} leads back "
                          f"to {a} (folders in the cycle: {ring})")
    return faults


def main(argv):
    status = check_includes.answer(argv, __doc__, "check_calls")
    if status is not None:
        return status
    if not argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return check_includes.report(check(argv), "check_calls")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
