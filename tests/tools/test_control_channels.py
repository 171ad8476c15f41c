#!/usr/bin/env python3
"""Every program with a control channel answers each line once: complete lines that
end in "ok" or "error: ...", and nothing from an earlier line.  Each command goes
twice in a row and both answers must be its own (the same text, the expected end);
"help" ends in one "ok"; "quit" with more words is refused; a last line without a
line end is answered; the word "quit" alone ends the program with status 0 and
nothing after its "ok".

Programs come from the environment: QX_SIM, QX_SIM_BOARD, QX_SIM_SERIAL,
QX_SIM_READOUT, QX_SIM_MOTION.
"""

import os
import queue
import re
import subprocess
import sys
import tempfile
import threading
import unittest

# Seconds for one answer: generous for a sanitized build on a busy machine.
TIMEOUT = float(os.environ.get("QX_CONTROL_TIMEOUT", "60"))

OK, ERROR = "ok", "error"

# (command, how its answer ends, a line its answer must hold before the end or None)
BOARD = [
    ("fault nak", OK, None),
    ("fault slow 5 always", OK, None),
    ("clear", OK, None),
    ("set serial 5", OK, None),
    ("state", OK, "ramp idle"),
    ("fault nothing", ERROR, None),
    ("bogus", ERROR, None),
]


def instrument_commands(family):
    board = family not in ("tundra", "can")
    cases = [
        ("env", OK, "QX_CONFIG_DIR="),
        ("camera noise seed 3", OK, None),
        ("camera noise", ERROR, None),
        ("camera-timeout", OK, None),
        ("can-bridge-lost", ERROR, None),  # needs the host in this process
        ("scan-silence", OK if board else ERROR, None),
        ("ramp-nak", OK if board else ERROR, None),
        ("clear", OK, None),
        ("bogus", ERROR, None),
    ]
    if board:
        cases += BOARD
    if family == "kst":
        cases += [("wm set laser 1", OK, None), ("wave-monitor-silent", OK, None), ("wm nonsense", ERROR, None)]
    return cases


class Program:
    """A running program: its control input and its answers, line by line."""

    def __init__(self, argv, ready):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self.proc.stderr.read, daemon=True).start()
        self.start = []
        while True:
            line = self.line()
            if line is None:
                self.proc.wait()
                raise RuntimeError(f"{argv[0]} ended before it was ready ({self.proc.returncode})")
            self.start.append(line)
            if ready(line):
                break

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def line(self):
        try:
            return self.lines.get(timeout=TIMEOUT)
        except queue.Empty:
            raise AssertionError(f"no answer in {TIMEOUT:g} s") from None

    def send(self, text):
        self.proc.stdin.write(text)
        self.proc.stdin.flush()

    def answer(self):
        """The lines of one answer, its "ok" or "error: ..." line last."""
        out = []
        while True:
            line = self.line()
            if line is None:
                return out
            out.append(line)
            if line == "ok" or line.startswith("error: "):
                return out

    def rest(self):
        """Everything it writes until it ends, and its status."""
        self.proc.stdin.close()
        out = []
        while (line := self.line()) is not None:
            out.append(line)
        return out, self.proc.wait(timeout=TIMEOUT)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class ControlChannels(unittest.TestCase):

    def check(self, argv, commands, ready=lambda line: True, help_first=None):
        try:
            p = Program(argv, ready)
        except RuntimeError as e:
            if "(3)" in str(e) and "qx-sim" in argv[0]:
                return  # a family this build cannot simulate
            raise
        try:
            for command, end, holds in commands:
                with self.subTest(program=" ".join(argv[1:]), command=command):
                    p.send(command + "\n" + command + "\n")
                    first, second = p.answer(), p.answer()
                    self.assertEqual(first, second, "both answers of a repeated line are its own")
                    self.assertTrue(first, "an answer")
                    if end == OK:
                        self.assertEqual(first[-1], "ok", first)
                    else:
                        self.assertTrue(first[-1].startswith("error: "), first)
                    for line in first[:-1]:
                        self.assertNotEqual(line, "ok", f"one end an answer: {first}")
                        self.assertFalse(line.startswith("error:"), f"one end an answer: {first}")
                    if holds:
                        self.assertTrue(any(holds in line for line in first), first)
            with self.subTest(program=" ".join(argv[1:]), command="help"):
                p.send("help\nhelp\n")
                first, second = p.answer(), p.answer()
                self.assertEqual(first, second)
                self.assertEqual(first[-1], "ok")
                self.assertGreater(len(first), 3, first)
                if help_first:
                    self.assertTrue(first[0].startswith(help_first), first[0])
            with self.subTest(program=" ".join(argv[1:]), command="quit now"):
                p.send("quit now\n")
                self.assertTrue(p.answer()[-1].startswith("error: "), "only the word quit alone quits")
            # A blank line is not answered; the last line has no line end.
            p.send("\n  \nquit")
            rest, status = p.rest()
            self.assertEqual(rest, ["ok"], "quit answered, and nothing else")
            self.assertEqual(status, 0)
        finally:
            p.kill()

    def test_qx_sim_every_family(self):
        for family in ("xrtv", "tvr", "kst", "jif", "ftp", "tundra", "can"):
            self.check([os.environ["QX_SIM"], "--family", family], instrument_commands(family),
                       ready=lambda line: line == "ready", help_first="Instrument commands")

    def test_qx_sim_help_lists_each_group_under_its_heading(self):
        out = subprocess.run([os.environ["QX_SIM"], "--help"], capture_output=True, text=True, check=True).stdout
        lines = out.splitlines()
        headings = [i for i, line in enumerate(lines) if re.match(r"[A-Z][a-z]+ commands\b", line)]
        names = [re.match(r"[A-Z][a-z]+ commands", lines[i]).group(0) for i in headings]
        self.assertEqual(names, ["Instrument commands", "Camera commands", "Board commands"], out)
        board, camera = headings[2], headings[1]
        fault = next(i for i, line in enumerate(lines) if line.lstrip().startswith("fault KIND"))
        noise = next(i for i, line in enumerate(lines) if line.lstrip().startswith("noise read"))
        self.assertGreater(fault, board, "the board's commands under their heading")
        self.assertTrue(camera < noise < board, "the camera's commands under theirs")

    def test_board(self):
        self.check([os.environ["QX_SIM_BOARD"], "--family", "xrtv"], BOARD, help_first="Control commands")

    def test_serial_devices(self):
        common = [("fault nak", OK, None), ("fault slow 5", OK, None), ("clear", OK, None),
                  ("fault nothing", ERROR, None), ("bogus", ERROR, None)]
        devices = {
            "wm": [("set laser 1", OK, None), ("set silent-from RR=", OK, None)],
            "temp": [("set PV 24.5", OK, None)],
            "llc1": [("set position 3", OK, None)],
        }
        for device, own in devices.items():
            self.check([os.environ["QX_SIM_SERIAL"], "--device", device], common + own,
                       help_first="Control lines")

    def test_readout(self):
        self.check([os.environ["QX_SIM_READOUT"], "--kind", "qdi"],
                   [("count 5", OK, None), ("mm 1.5", OK, None), ("fault slow 5", OK, None), ("clear", OK, None),
                    ("count", ERROR, None), ("fault nothing", ERROR, None), ("bogus", ERROR, None)],
                   help_first="Control lines")

    def test_motion(self):
        with tempfile.TemporaryDirectory() as d:
            cfg = os.path.join(d, "stage.cfg")
            with open(cfg, "w") as f:
                f.write("AXIS 0\nNAME X\nGOT_AXIS 1\n")
            self.check([os.environ["QX_SIM_MOTION"], "--config", cfg],
                       [("pos 0 120", OK, None), ("status", OK, "axis 0 X pos 120"), ("fault nak 2", OK, None),
                        ("clear", OK, None), ("fault nothing", ERROR, None), ("bogus", ERROR, None)],
                       help_first="Control commands")


if __name__ == "__main__":
    unittest.main(verbosity=2)
