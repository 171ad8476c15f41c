#!/usr/bin/env python3
"""Every emulator program answers --help (its usage, its options and its control
channel's commands), --version (the project's version), refuses an unknown option or a
bad value with the usage on standard error, and ends cleanly on SIGTERM and SIGINT.

Programs come from the environment: QX_SIM, QX_SIM_BOARD, QX_SIM_SERIAL,
QX_SIM_READOUT, QX_SIM_MOTION; the version expected in QX_VERSION.
"""

import os
import signal
import subprocess
import tempfile
import unittest

TIMEOUT = float(os.environ.get("QX_CONTROL_TIMEOUT", "60"))


def programs(config):
    """(name, variable, arguments that start it, a bad value's arguments, the heading
    of its control commands, whether "help" on the channel prints the same list)"""
    return [
        ("qx-sim-board", "QX_SIM_BOARD", ["--family", "jif"], ["--family", "abc"], "Control commands", True),
        ("qx-sim-serial", "QX_SIM_SERIAL", ["--device", "temp"], ["--device", "abc"], "Control lines", True),
        ("qx-sim-readout", "QX_SIM_READOUT", ["--kind=heid"], ["--kind", "abc"], "Control lines", True),
        ("qx-sim-motion", "QX_SIM_MOTION", ["--config", config], ["--config", config, "--fw", "x"],
         "Control commands", True),
        # The instrument's channel lists only the commands of its family.
        ("qx-sim", "QX_SIM", ["--family", "tundra"], ["--family", "abc"], "Instrument commands", False),
    ]


def run(argv, stdin=""):
    return subprocess.run(argv, input=stdin, capture_output=True, text=True, timeout=TIMEOUT)


class EmulatorPrograms(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.config = os.path.join(self.dir.name, "stage.cfg")
        with open(self.config, "w") as f:
            f.write("AXIS 0\nNAME X\nGOT_AXIS 1\n")
        self.table = programs(self.config)

    def tearDown(self):
        self.dir.cleanup()

    def test_help_lists_options_and_control_commands(self):
        for name, var, start, _, heading, same in self.table:
            with self.subTest(program=name):
                r = run([os.environ[var], "--help"])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                lines = r.stdout.splitlines()
                self.assertTrue(lines[0].startswith(f"usage: {name} "), lines[0])
                self.assertIn(start[0].split("=")[0], lines[0])
                options = lines.index("Options:")
                for option in ("--help", "--version", start[0].split("=")[0]):
                    self.assertTrue(any(line.lstrip().startswith(option) for line in lines[options:]), option)
                first = next(i for i, line in enumerate(lines) if line.startswith(heading))
                self.assertGreater(first, options)
                self.assertTrue(any(line.lstrip().startswith("quit") for line in lines[first:]), r.stdout)
                # The same list as "help" answers on the control channel.
                if same:
                    answer = run([os.environ[var]] + start, "help\nquit\n")
                    self.assertEqual(answer.returncode, 0, answer.stderr)
                    help_lines = answer.stdout.splitlines()[1:-2]  # after the port path, before two "ok"
                    self.assertEqual(help_lines, lines[first:], "--help's commands are the channel's")

    def test_version(self):
        for name, var, *_ in self.table:
            with self.subTest(program=name):
                r = run([os.environ[var], "--version"])
                expected = f"{name} (qx) {os.environ['QX_VERSION']}\n"
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, expected, ""))

    def test_refusals_print_the_usage_on_stderr(self):
        for name, var, start, bad, *_ in self.table:
            cases = [["--bogus"], start + ["--bogus"], bad, [start[0].split("=")[0]], ["--help=1"]]
            if name != "qx-sim-board":  # the one whose options all have defaults
                cases.append([])
            for argv in cases:
                with self.subTest(program=name, argv=argv):
                    r = run([os.environ[var]] + argv)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stdout, "", "nothing started")
                    self.assertIn(f"usage: {name} ", r.stderr)

    def test_signals_end_the_program_cleanly(self):
        for name, var, start, *_ in self.table:
            for sig in (signal.SIGTERM, signal.SIGINT):
                with self.subTest(program=name, signal=sig.name):
                    p = subprocess.Popen([os.environ[var]] + start, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True)
                    try:
                        first = p.stdout.readline()
                        self.assertTrue(first, "the program started")
                        if name == "qx-sim":
                            while p.stdout.readline() not in ("ready\n", ""):
                                pass
                        p.send_signal(sig)
                        out, err = p.communicate(timeout=TIMEOUT)
                        self.assertEqual(p.returncode, 0, err)
                        self.assertEqual(out, "", "no answer to anything")
                        if name != "qx-sim":
                            self.assertTrue(first.startswith("/dev/"), first)
                        else:
                            self.assertFalse(os.path.exists(first.split("=", 1)[1].strip()), "its directory removed")
                    finally:
                        if p.poll() is None:
                            p.kill()
                            p.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
