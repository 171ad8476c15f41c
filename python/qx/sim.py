"""A simulated instrument: ``qx-sim`` run from Python.

>>> with qx.sim.Instrument("xrtv") as sim, qx.Instrument() as inst:
...     frames = inst.scan(inst.find_ramp(5, 25))

``Instrument(family)`` starts ``qx-sim --family FAMILY``, exports the environment it
prints into this process (so the library, loaded here, uses its configuration
directory, ramps and frame-grabber stand-ins) and offers its control channel as
methods.  ``quit()`` (or the end of the ``with`` block) stops it, and the
environment comes back as it was.

The library keeps the configuration and ramps directories it first reads for the
life of the process; so that one process can run one simulated instrument after
another, the directories exported are a link of this process's own that points at
the running instrument's directory.
"""

from __future__ import annotations

import atexit
import os
import queue
import shutil
import subprocess
import tempfile
import threading
from types import TracebackType
from typing import IO, Dict, List, Optional, Type

from . import _lib

FAMILIES = ("xrtv", "tvr", "kst", "jif", "ftp", "tundra", "can")

# The camera lives in the host's process: a frame-read time-out is set here, in the
# environment the frame-grabber stand-in reads at the acquisition's start-up.
CAMERA_TIMEOUT = "ReadDevice:16:1000"

_link_dir: Optional[str] = None


class SimError(RuntimeError):
    """qx-sim refused a command or could not start."""


class SimUnavailable(SimError):
    """This build cannot simulate the family (qx-sim's status 3)."""


def _config_link() -> str:
    """This process's link to the running instrument's directory."""
    global _link_dir
    if _link_dir is None:
        _link_dir = tempfile.mkdtemp(prefix="qx-py-")
        atexit.register(shutil.rmtree, _link_dir, True)
    return os.path.join(_link_dir, "config")


def _point_link(link: str, target: str) -> None:
    fresh = link + ".new"
    if os.path.lexists(fresh):
        os.unlink(fresh)
    os.symlink(target, fresh)
    os.replace(fresh, link)


class Instrument:
    """A running ``qx-sim`` of one family (xrtv, tvr, kst, jif, ftp, tundra, can).

    ``environment`` holds what qx-sim printed, ``config_dir`` the directory the library
    uses (a link to it), ``calibration`` its ``system.cal``."""

    def __init__(self, family: str = "xrtv", *, program: Optional[str] = None, timeout: float = 30.0) -> None:
        if family not in FAMILIES:
            raise ValueError(f"unknown family {family!r} (one of {', '.join(FAMILIES)})")
        self.family = family
        self.timeout = timeout
        self._saved: Dict[str, Optional[str]] = {}
        self._lines: "queue.Queue[Optional[str]]" = queue.Queue()
        self._stderr: List[str] = []
        exe = program or os.environ.get("QX_SIM") or _lib.tool_path("qx-sim")
        self._proc: Optional[subprocess.Popen[str]] = subprocess.Popen(
            [exe, "--family", family], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, bufsize=1)
        threading.Thread(target=self._read, args=(self._proc.stdout, self._lines), daemon=True).start()
        threading.Thread(target=self._drain, args=(self._proc.stderr,), daemon=True).start()
        self.environment: Dict[str, str] = {}
        try:
            while True:
                line = self._next_line()
                if line == "ready":
                    break
                name, _, value = line.partition("=")
                self.environment[name] = value
        except SimError:
            status = self._proc.wait(timeout=timeout)
            self._proc = None
            why = "".join(self._stderr).strip()
            if status == 3:
                raise SimUnavailable(why or f"qx-sim cannot simulate {family}") from None
            raise SimError(f"qx-sim --family {family} ended with status {status}: {why}") from None
        self._export()

    # ---- the environment ----------------------------------------------------------------

    def _export(self) -> None:
        real = self.environment["QX_CONFIG_DIR"]
        link = _config_link()
        _point_link(link, real)
        env = dict(self.environment)
        for name, value in env.items():
            if value == real:
                env[name] = link
            elif value.startswith(real + "/"):
                env[name] = link + value[len(real):]
        for name, value in env.items():
            self._set(name, value)
        self.config_dir = env["QX_CONFIG_DIR"]
        self.calibration = os.path.join(self.config_dir, "system.cal")

    def _set(self, name: str, value: Optional[str]) -> None:
        if name not in self._saved:
            self._saved[name] = os.environ.get(name)
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value

    def _restore(self) -> None:
        for name, value in self._saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        self._saved.clear()

    # ---- the control channel ------------------------------------------------------------

    @staticmethod
    def _read(stream: IO[str], lines: "queue.Queue[Optional[str]]") -> None:
        for line in stream:
            lines.put(line.rstrip("\r\n"))
        lines.put(None)

    def _drain(self, stream: IO[str]) -> None:
        for line in stream:
            self._stderr.append(line)

    def _next_line(self) -> str:
        try:
            line = self._lines.get(timeout=self.timeout)
        except queue.Empty:
            raise SimError(f"qx-sim gave no answer in {self.timeout:g} s") from None
        if line is None:
            raise SimError("qx-sim ended")
        return line

    def command(self, line: str) -> List[str]:
        """Sends one control line and gives the answer's lines before its "ok";
        SimError with qx-sim's reason for an "error: ..." answer."""
        if self._proc is None or self._proc.stdin is None:
            raise SimError("qx-sim is not running")
        self._proc.stdin.write(line.strip() + "\n")
        self._proc.stdin.flush()
        answer: List[str] = []
        while True:
            got = self._next_line()
            if got == "ok":
                return answer
            if got.startswith("error:"):
                raise SimError(f"{line.strip()}: {got[6:].strip()}")
            answer.append(got)

    def fault(self, kind: str) -> None:
        """Injects a fault of a measurement session: "scan-silence" (the board falls
        silent at the next scan's first frame), "ramp-nak" (the next ramp download is
        refused), "wave-monitor-silent" (kst), or "camera-timeout" (frame reads time
        out; set in this process, where the camera is: it takes effect at the next
        acquisition start-up, that is the next ``qx.Instrument`` opened)."""
        if kind == "camera-timeout":
            self._set("FGSIM_FAIL", CAMERA_TIMEOUT)
            return
        self.command(kind)

    def clear(self) -> None:
        """Ends every fault injected so far (each is once, or lasts until cleared):
        qx-sim's ``clear``, and a camera time-out set in this process (its variable
        goes; the camera reads it at the next acquisition start-up, that is the next
        ``qx.Instrument`` opened)."""
        self.command("clear")
        if "FGSIM_FAIL" in self._saved:
            self._set("FGSIM_FAIL", self._saved["FGSIM_FAIL"])

    def board(self, command: str) -> List[str]:
        """A command of the board emulator (``qx-sim-board``'s): "fault silence always",
        "clear", "state", "report ...", ..."""
        return self.command(command)

    def env(self) -> Dict[str, str]:
        """The environment as qx-sim prints it now (``env``)."""
        return dict(line.partition("=")[::2] for line in self.command("env"))

    def quit(self) -> int:
        """Stops qx-sim (``quit``), waits for it to clean up and gives its exit status;
        the environment comes back as it was."""
        proc, self._proc = self._proc, None
        self._restore()
        if proc is None:
            return 0
        try:
            if proc.stdin is not None:
                proc.stdin.write("quit\n")
                proc.stdin.close()
        except OSError:
            pass
        try:
            return proc.wait(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            return proc.wait()

    @property
    def running(self) -> bool:
        return self._proc is not None and self._proc.poll() is None

    def __enter__(self) -> "Instrument":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        self.quit()

    def __del__(self) -> None:
        if getattr(self, "_proc", None) is not None:
            self.quit()
