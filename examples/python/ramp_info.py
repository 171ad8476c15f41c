#!/usr/bin/env python3
"""Summarise ramp data files through libqx with ctypes.

    python3 ramp_info.py [--lib PATH/libqx.so] RAMPFILE ...

The library is the one given with --lib, else $QX_LIBRARY, else the one the
system's loader finds (an installed qx), else a build in this source tree.
"""
import argparse
import ctypes
import ctypes.util
import os
import sys

_FIELDS = [
    ("magicNumber", ctypes.c_int32), ("rampType", ctypes.c_int32),
    ("pztID", ctypes.c_int32), ("rampID", ctypes.c_int32),
    ("nPoints", ctypes.c_int32), ("rampUp", ctypes.c_int32),
    ("rampStart", ctypes.c_int32), ("rampLinear", ctypes.c_int32),
    ("rampEnd", ctypes.c_int32), ("sampleClkFreq", ctypes.c_float),
    ("cameraRate", ctypes.c_float), ("updateRate", ctypes.c_int32),
    ("grabSkip", ctypes.c_int32), ("rampSlope", ctypes.c_float),
    ("trigStartAddr", ctypes.c_int32), ("trigEndAddr", ctypes.c_int32),
    ("rampGainDflt", ctypes.c_int32), ("rampTriple", ctypes.c_float * 3),
    ("scanLen", ctypes.c_float), ("polar", ctypes.c_int32),
    ("offset", ctypes.c_int32), ("nBuckets", ctypes.c_int32),
    ("rampLin", ctypes.c_float), ("rampTrim", ctypes.c_float),
    ("cameraPClock", ctypes.c_float), ("cameraHPeriod", ctypes.c_int32),
    ("cameraVPeriod", ctypes.c_int32), ("cameraInterlace", ctypes.c_int32),
    ("rampMux", ctypes.c_int32), ("instrBdType", ctypes.c_int32),
    ("compGain", ctypes.c_int32), ("compFilter", ctypes.c_int32),
    ("leakage", ctypes.c_int32), ("adcMin", ctypes.c_int32),
    ("adcMax", ctypes.c_int32), ("adcFirst", ctypes.c_int32),
    ("adcMid", ctypes.c_int32), ("adcLast", ctypes.c_int32),
    ("scanCal", ctypes.c_float), ("reserved164", ctypes.c_int32),
    # little-endian in the file from here; the library copies them as they are
    ("fringesPerFrame", ctypes.c_float), ("objMag", ctypes.c_float),
    ("wavelenSelect", ctypes.c_int32), ("reserved180", ctypes.c_int32),
    ("rampRising", ctypes.c_int32), ("reserved188", ctypes.c_int32),
    ("reserved192", ctypes.c_int32),
]


class RampHeader(ctypes.Structure):
    """rr_ramp_hdr_t: the 328-byte ramp header, every field in host order."""
    _fields_ = _FIELDS + [("spare", ctypes.c_char * 132)]


# The record must match the library's layout exactly, or every call is wrong.
RR_RAMP_HDR_SIZE = 328
assert ctypes.sizeof(RampHeader) == RR_RAMP_HDR_SIZE, ctypes.sizeof(RampHeader)
assert RampHeader.nPoints.offset == 16
assert RampHeader.fringesPerFrame.offset == 168


def find_library(given):
    if given:
        return given
    if os.environ.get("QX_LIBRARY"):
        return os.environ["QX_LIBRARY"]
    found = ctypes.util.find_library("qx")
    if found:
        return found
    here = os.path.dirname(os.path.abspath(__file__))
    for build in ("release", "default"):
        candidate = os.path.join(here, "..", "..", "build", build, "lib", "libqx.so")
        if os.path.exists(candidate):
            return candidate
    sys.exit("ramp_info: libqx.so not found (use --lib or QX_LIBRARY)")


def load(path):
    lib = ctypes.CDLL(path)
    lib.rr_read_ramp_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(RampHeader),
                                      ctypes.POINTER(ctypes.POINTER(ctypes.c_uint16))]
    lib.rr_read_ramp_file.restype = ctypes.c_int
    lib.u_error_name.argtypes = [ctypes.c_int]
    lib.u_error_name.restype = ctypes.c_char_p
    # u_free_hook is a variable holding the release function: buffers the library
    # hands out go back through it.
    free_fn = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
    lib.free_hook = free_fn.in_dll(lib, "u_free_hook")
    return lib


def summary(lib, path):
    """The summary lines of one ramp file; raises OSError naming the error."""
    hdr = RampHeader()
    points = ctypes.POINTER(ctypes.c_uint16)()
    rc = lib.rr_read_ramp_file(os.fsencode(path), ctypes.byref(hdr), ctypes.byref(points))
    if rc != 0:
        raise OSError(f"{path}: {lib.u_error_name(rc).decode()}")
    try:
        n = max(hdr.nPoints, 0)
        values = points[:n] if points else []
    finally:
        lib.free_hook(ctypes.cast(points, ctypes.c_void_p))
    clock = hdr.sampleClkFreq
    duration = f" ({n / clock:g} ms)" if clock > 0 else ""
    lines = [
        f"{path}: rampType {hdr.rampType}, pztID {hdr.pztID}, rampID {hdr.rampID}",
        f"  {n} points at {clock:g} kHz{duration}, camera {hdr.cameraRate:g} Hz, "
        f"{hdr.nBuckets} buckets",
        f"  scan {hdr.scanLen:g} um at {hdr.rampSlope:g} nm/frame, trigger {hdr.trigStartAddr}"
        f"..{hdr.trigEndAddr}, offset {hdr.offset}",
    ]
    if values:
        lines.append(f"  points {min(values)}..{max(values)}, first {values[0]}, last {values[-1]}")
    return lines


def main():
    parser = argparse.ArgumentParser(description="Summarise ramp data files through libqx.")
    parser.add_argument("--lib", help="path of libqx.so")
    parser.add_argument("files", nargs="+", metavar="RAMPFILE")
    args = parser.parse_args()
    lib = load(find_library(args.lib))
    status = 0
    for path in args.files:
        try:
            print("\n".join(summary(lib, path)))
        except OSError as e:
            print(f"ramp_info: {e}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
