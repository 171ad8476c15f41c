#!/usr/bin/env python3
"""Every operation the public headers export is defined as a function-try-block whose
handler calls qx::c_entry_failed, so no C++ exception reaches a host.  The names come
from the headers (through the C preprocessor, as null_calls.py reads them); the
definitions are found in the library's sources, those token-pasted in a macro
included.  A name with no definition found is a failure too: the check would
otherwise miss what it cannot read.

usage: check_entry_guards.py C_COMPILER INCLUDE_DIR SOURCE_DIR
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import null_calls  # noqa: E402

IDENT = re.compile(r"[A-Za-z_][\w#]*")


def number_before(text, i):
    """Whether the quote at i stands inside a number (1'000), not after a prefix (L'x')."""
    k = i
    while k > 0 and (text[k - 1].isalnum() or text[k - 1] in "_'"):
        k -= 1
    return k < i and text[k].isdigit()


def blank_out(text):
    """text with comments and the insides of string and character literals blanked,
    every offset and line kept."""
    out, i, n = list(text), 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out[i:j] = " " * (j - i)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out[i:j] = [ch if ch == "\n" else " " for ch in text[i:j]]
            i = j
        elif c in "\"'":
            if c == "'" and number_before(text, i):
                i += 1  # a digit separator
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out[i + 1:j] = " " * (j - i - 1)
            i = j + 1
        else:
            i += 1
    return "".join(out)


def closing(text, at):
    """Offset just past the bracket matching the one at `at`."""
    pairs = {"(": ")", "{": "}", "[": "]"}
    stack = []
    for i in range(at, len(text)):
        ch = text[i]
        if ch in pairs:
            stack.append(pairs[ch])
        elif ch in ")}]":
            if not stack or stack.pop() != ch:
                return -1
            if not stack:
                return i + 1
    return -1


def skip_space(text, i):
    while i < len(text) and (text[i].isspace() or text[i] == "\\"):
        i += 1
    return i


def macro_params(text, at):
    """The parameters of the #define that holds offset `at`, if any."""
    start = text.rfind("#define", 0, at)
    if start < 0:
        return set()
    # the definition runs on over lines ending in a backslash
    end = start
    while True:
        nl = text.find("\n", end)
        if nl < 0 or text[nl - 1] != "\\":
            end = len(text) if nl < 0 else nl
            break
        end = nl + 1
    if at > end:
        return set()
    m = re.match(r"#define\s+\w+\(([^)]*)\)", text[start:end])
    return {p.strip() for p in m.group(1).split(",")} if m else set()


def pattern_of(token, params):
    """A token-pasted name as a pattern over the names it makes."""
    parts = token.split("##")
    return re.compile("".join(r"\w+" if p in params else re.escape(p) for p in parts) + "$")


def definitions(text):
    """(name or pattern, offset of the name, offset after the parameter list) of every
    identifier followed by a parameter list and then a body or `try`."""
    for m in IDENT.finditer(text):
        i = skip_space(text, m.end())
        if i >= len(text) or text[i] != "(":
            continue
        end = closing(text, i)
        if end < 0:
            continue
        j = skip_space(text, end)
        if text.startswith("{", j) or re.match(r"try\b", text[j:j + 4]):
            yield m.group(0), m.start(), j


def guarded(text, j):
    """Whether the definition whose body starts at j is a function-try-block with a
    handler that calls qx::c_entry_failed."""
    m = re.match(r"try\s*\{", text[j:])
    if not m:
        return False
    end = closing(text, j + m.end() - 1)
    if end < 0:
        return False
    m = re.match(r"\s*catch\s*\(\s*\.\.\.\s*\)\s*\{", text[end:])
    if not m:
        return False
    start = end + m.end() - 1
    stop = closing(text, start)
    if stop < 0:
        return False
    handler = text[start:stop]
    if re.search(r"\bcatch\s*\(", text[stop:stop + 40]):
        return False  # a second handler would come after catch (...): not this form
    return re.search(r"\bqx\s*::\s*c_entry_failed\s*\(", handler) is not None


def main():
    cc, include_dir, source_dir = sys.argv[1:4]
    names = {name for _, name, _ in null_calls.declarations(
        null_calls.public_text(cc, os.path.abspath(include_dir)))}
    found = {n: [] for n in names}
    for root, _, files in os.walk(source_dir):
        for f in sorted(files):
            if not f.endswith((".cpp", ".cc", ".c", ".h")):
                continue
            path = os.path.join(root, f)
            with open(path, encoding="utf-8") as fh:
                text = blank_out(fh.read())
            for token, at, j in definitions(text):
                where = "%s:%d" % (os.path.relpath(path, source_dir), text.count("\n", 0, at) + 1)
                if "##" in token:
                    pat = pattern_of(token, macro_params(text, at))
                    hits = [n for n in names if pat.match(n)]
                else:
                    hits = [token] if token in names else []
                for n in hits:
                    found[n].append((where, guarded(text, j)))
    bad = 0
    for n in sorted(names):
        if not found[n]:
            print("%s: no definition found in %s" % (n, source_dir))
            bad += 1
        for where, ok in found[n]:
            if not ok:
                print("%s: %s is not guarded (want: ) try { ... } catch (...) { ... qx::c_entry_failed ... })"
                      % (where, n))
                bad += 1
    print("%d exported operations, %d faults" % (len(names), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
