"""Frames as arrays: ``numpy`` arrays when numpy can be imported, else ``array``
objects of the standard library (row after row; ``Frame.width`` tells the rows'
length).  ``QX_NO_NUMPY=1`` in the environment makes the package leave numpy alone.
"""

from __future__ import annotations

import array
import ctypes
import math
import os
from typing import Any, Optional, Sequence, Tuple

np: Optional[Any]
if os.environ.get("QX_NO_NUMPY", "") not in ("", "0"):
    np = None
else:
    try:
        import numpy as np
    except ImportError:
        np = None


def have_numpy() -> bool:
    """True when frames come as numpy arrays."""
    return np is not None


def new_frame(width: int, height: int, bytes_per_pixel: int) -> Any:
    """A frame of zeros: a (height, width) numpy array of uint8 or uint16, else an
    ``array`` of "B" or "H" of width x height values."""
    if np is not None:
        return np.zeros((height, width), dtype=np.uint16 if bytes_per_pixel > 1 else np.uint8)
    return array.array("H" if bytes_per_pixel > 1 else "B", bytes(width * height * bytes_per_pixel))


def buffer_address(frame: Any) -> int:
    """The address of a frame's first pixel (a writable, contiguous frame)."""
    return ctypes.addressof(ctypes.c_char.from_buffer(frame))


def frame_bytes(frame: Any) -> Tuple[int, int]:
    """(bytes, bytes per pixel) of a contiguous frame."""
    if np is not None and isinstance(frame, np.ndarray):
        if not frame.flags.c_contiguous:
            return (-1, -1)
        return int(frame.nbytes), int(frame.itemsize)
    return len(frame) * frame.itemsize, frame.itemsize


def points_array(address: Optional[int], count: int) -> Any:
    """A copy of count uint16 points at address: numpy or ``array("H")``."""
    if not address or count <= 0:
        return np.zeros(0, dtype=np.uint16) if np is not None else array.array("H")
    if np is not None:
        return np.ctypeslib.as_array((ctypes.c_uint16 * count).from_address(address)).copy()
    out = array.array("H")
    out.frombytes(ctypes.string_at(address, count * 2))
    return out


def five_step_phase(frames: Sequence[Any]) -> Any:
    """The five-step wrapped phase of five frames a quarter fringe apart (the first
    five of more): atan2(2 (I2 - I4), 2 I3 - I1 - I5), in radians, per pixel; float32
    numpy array of the frames' shape, or ``array("f")``."""
    if len(frames) < 5:
        raise ValueError("the five-step phase needs five frames")
    f = frames[:5]
    if np is not None and all(isinstance(x, np.ndarray) for x in f):
        i1, i2, i3, i4, i5 = (x.astype(np.float64) for x in f)
        return np.arctan2(2.0 * (i2 - i4), 2.0 * i3 - i1 - i5).astype(np.float32)
    out = array.array("f", bytes(4 * len(f[0])))
    for n, (i1, i2, i3, i4, i5) in enumerate(zip(*(_flat(x) for x in f))):
        out[n] = math.atan2(2.0 * (i2 - i4), 2.0 * i3 - i1 - i5)
    return out


def _flat(frame: Any) -> Any:
    if np is not None and isinstance(frame, np.ndarray):
        return frame.ravel().tolist()
    return frame
