"""Ramp data files: a 328-byte header and big-endian 16-bit points."""

from __future__ import annotations

import ctypes
import os
import subprocess
import tempfile
from typing import Any, Dict, Optional, Sequence, Union

from . import _lib, frames
from .errors import QxError, check

PathLike = Union[str, "os.PathLike[str]"]
RampHeader = _lib.RampHeader
_XML = {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;"}


class Ramp:
    """A ramp: its header (``header``, a ctypes record of ``rr_ramp_hdr_t`` whose
    fields keep their C names: ``ramp.header.nPoints``) and its points (``points``: a
    numpy uint16 array, else ``array("H")``).

    >>> ramp = Ramp.read("examples/ramps/p5c25.p4711")
    >>> ramp.header.nBuckets, len(ramp.points)
    (5, 240)
    """

    def __init__(self, header: Optional[RampHeader] = None, points: Optional[Sequence[int]] = None,
                 path: str = "") -> None:
        self.header = header if header is not None else RampHeader()
        if points is None:
            points = frames.points_array(None, 0)
        self.points: Any = points
        self.path = path  # the file it was read from or last written to

    @classmethod
    def read(cls, path: PathLike) -> "Ramp":
        """Reads a ramp data file (``rr_read_ramp_file``); QxError when it cannot."""
        lib = _lib.lib()
        header = RampHeader()
        data = ctypes.c_void_p()
        rc = lib.rr_read_ramp_file(os.fsencode(path), header, ctypes.byref(data))
        if rc != 0:
            raise QxError(rc, f"read ramp {os.fspath(path)}")
        address = data.value
        try:
            points = frames.points_array(address, header.nPoints)
        finally:
            if address:
                lib.free(address)
        return cls(header, points, os.fspath(path))

    def write(self, path: PathLike) -> None:
        """Writes the ramp as a data file (``rr_write_ramp_file``: the magic number set,
        header.nPoints points); an existing file is replaced only by a complete one."""
        count = len(self.points)
        if self.header.nPoints != count:
            raise ValueError(f"header.nPoints is {self.header.nPoints}, the ramp has {count} points")
        buf = (ctypes.c_uint16 * max(count, 1))(*[int(p) for p in self.points])
        check(_lib.lib().rr_write_ramp_file(os.fsencode(path), ctypes.byref(self.header),
                                            ctypes.addressof(buf)),
              f"write ramp {os.fspath(path)}")
        self.path = os.fspath(path)

    def fields(self) -> Dict[str, Any]:
        """The header's fields by name (``rampTriple`` as a list; not ``spare``)."""
        out: Dict[str, Any] = {}
        for name, _type in RampHeader._fields_:
            if name == "spare":
                continue
            value = getattr(self.header, name)
            out[name] = list(value) if name == "rampTriple" else value
        return out

    def to_svg(self, name: Optional[str] = None) -> str:
        """The picture ``qxcheck plot`` draws of the ramp (SVG text): the points against
        time, the trigger window, lead-in and lead-out, the offset and a caption; its
        title is name (default: the file the ramp came from)."""
        path = self.path
        with tempfile.TemporaryDirectory(prefix="qx-ramp-") as work:
            drawn = os.path.join(work, "ramp")
            self.write(drawn)
            self.path = path
            run = subprocess.run([_lib.tool_path("qxcheck"), "plot", drawn], capture_output=True)
        if run.returncode != 0:
            raise RuntimeError(f"qxcheck plot: {run.stderr.decode(errors='replace').strip()}")
        title = "".join(_XML.get(c, c) for c in (name if name is not None else (path or "ramp")))
        return run.stdout.decode().replace(f">{drawn}<", f">{title}<")

    def __len__(self) -> int:
        return len(self.points)

    def __repr__(self) -> str:
        h = self.header
        return (f"Ramp(type {h.rampType}, {h.nPoints} points at {h.sampleClkFreq:g} kHz, "
                f"{h.nBuckets} buckets, camera {h.cameraRate:g} Hz)")
