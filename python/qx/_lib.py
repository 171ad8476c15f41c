"""Loading libqx and the C records the package reads.

The library is the one named by ``QX_LIBRARY``, else the one installed beside this
package (``cmake --install``), else the one the system's loader finds, else a build
of the source tree this package sits in.  Records are laid out from ``_layout``,
which the build writes from the C headers themselves.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import threading
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple, Type

from . import _layout, _messages

_HERE = Path(__file__).resolve().parent

_SCALARS: Dict[str, Any] = {
    "i16": ctypes.c_int16,
    "i32": ctypes.c_int32,
    "u8": ctypes.c_uint8,
    "u16": ctypes.c_uint16,
    "f32": ctypes.c_float,
    "f64": ctypes.c_double,
    "char": ctypes.c_char,
    "char*": ctypes.c_char_p,
    "void*": ctypes.c_void_p,
}


def _installed_paths() -> Dict[str, str]:
    """The folders ``cmake --install`` recorded for this package (empty elsewhere)."""
    try:
        from . import _install  # type: ignore[attr-defined]
    except ImportError:
        return {}
    paths: Dict[str, str] = getattr(_install, "PATHS", {})
    return {k: str((_HERE / v).resolve()) for k, v in paths.items()}


def _source_builds() -> List[Path]:
    """Build folders of the source tree this package sits in (python/qx)."""
    build = _HERE.parent.parent / "build"
    return [build / name for name in ("plain", "release", "default")]


def library_path() -> str:
    """The path (or loader name) of libqx this package loads."""
    given = os.environ.get("QX_LIBRARY")
    if given:
        return given
    names = ("libqx.so.0", "libqx.so", "qx.dll", "libqx.dylib")
    installed = _installed_paths().get("lib")
    if installed:
        for name in names:
            if (Path(installed) / name).exists():
                return str(Path(installed) / name)
    found = ctypes.util.find_library("qx")
    if found:
        return found
    for build in _source_builds():
        for name in names:
            if (build / "lib" / name).exists():
                return str(build / "lib" / name)
    raise OSError("libqx not found: set QX_LIBRARY to its path, or install qx")


def tool_path(name: str) -> str:
    """The path of one of qx's programs (``qx-sim``, ``qxcheck``): installed beside
    the package, beside the library (``lib/../bin``), else on the PATH."""
    installed = _installed_paths().get("bin")
    candidates: List[Path] = []
    if installed:
        candidates.append(Path(installed) / name)
    lib = Path(library_path())
    if lib.is_absolute():
        candidates.append(lib.resolve().parent.parent / "bin" / name)
    for c in candidates:
        if c.exists():
            return str(c)
    import shutil

    found = shutil.which(name)
    if found:
        return found
    raise OSError(f"{name} not found beside the library ({lib}) or on the PATH")


def record_type(name: str, extra: Optional[Dict[str, Any]] = None) -> Type[ctypes.Structure]:
    """A ctypes record with the members the layout lists at their C offsets
    (padding elsewhere); nested members ("acq.measView.width") get "_" for ".".
    Members of type "void" only mark an offset (see ``offset``)."""
    size, members = _layout.RECORDS[name]
    types = dict(_SCALARS)
    types.update(extra or {})
    fields: List[Tuple[str, Any]] = []
    at = 0
    for member, offset, tag, count in sorted(members, key=lambda m: m[1]):
        if tag == "void":
            continue
        ctype = types[tag]
        if count > 1:
            ctype = ctype * count
        if offset < at:
            raise AssertionError(f"{name}.{member} overlaps the member before it")
        if offset > at:
            fields.append((f"_pad{offset}", ctypes.c_uint8 * (offset - at)))
        fields.append((member.replace(".", "_"), ctype))
        at = offset + ctypes.sizeof(ctype)
    if size > at:
        fields.append(("_tail", ctypes.c_uint8 * (size - at)))
    record = type(name, (ctypes.Structure,), {"_pack_": 1, "_fields_": fields})
    if ctypes.sizeof(record) != size:
        raise AssertionError(f"{name}: {ctypes.sizeof(record)} bytes, the C record has {size}")
    return record


def offset(record: str, member: str) -> int:
    """The C offset of a record's member."""
    for m, at, _tag, _count in _layout.RECORDS[record][1]:
        if m == member:
            return at
    raise KeyError(f"{record}.{member}")


def size(record: str) -> int:
    return _layout.RECORDS[record][0]


CONST: Dict[str, int] = dict(_layout.CONSTANTS)


class RampHeader(ctypes.Structure):
    """``rr_ramp_hdr_t``: the 328-byte ramp header, every field in host order."""

    _fields_ = [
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
        ("reserved192", ctypes.c_int32), ("spare", ctypes.c_char * 132),
    ]


for _member, _at, _tag, _count in _layout.RECORDS["rr_ramp_hdr_t"][1]:
    if getattr(RampHeader, _member).offset != _at:
        raise AssertionError(f"rr_ramp_hdr_t.{_member} is at {_at} in C")
if ctypes.sizeof(RampHeader) != size("rr_ramp_hdr_t"):
    raise AssertionError("rr_ramp_hdr_t's size differs from the C record's")

SysInfo = record_type("sys_info_t")
AcqMode = record_type("sb_acq_mode_t")
RampInfo = record_type("rr_ramp_info_t", {"rr_ramp_hdr_t": RampHeader})
McAxis = record_type("mc_axis_t")
McInfo = record_type("mc_info_t")
FrameBuffer = record_type("pl_frame_buffer_t")

_i, _d, _f, _p, _s = ctypes.c_int, ctypes.c_double, ctypes.c_float, ctypes.c_void_p, ctypes.c_char_p
_u16 = ctypes.c_uint16
# name: (result, arguments)
_PROTOTYPES: Dict[str, Tuple[Any, List[Any]]] = {
    "u_error_name": (_s, [_i]),
    "u_config_dir": (_s, []),
    "u_time_now": (_d, []),
    "u_msg_to_text": (None, [_p]),
    "rr_read_ramp_file": (_i, [_s, ctypes.POINTER(RampHeader), ctypes.POINTER(_p)]),
    "rr_write_ramp_file": (_i, [_s, ctypes.POINTER(RampHeader), _p]),
    "sb_readCal": (_i, [_i, _s]),
    "sb_writeCal": (_i, [_i, _s]),
    "sb_releaseCal": (_i, [_p]),
    "rr_ramp_type_name": (_s, [_i]),
    "sb_sys_type_name": (_s, [_i]),
    "sb_instr_board_name": (_s, [_i]),
    "sb_camera_type_name": (_s, [_i]),
    "sb_frame_grabber_name": (_s, [_i]),
    "sb_light_type_name": (_s, [_i]),
    "sb_pos_instr_name": (_s, [_i]),
    "acq_mgrinit": (_i, [_i, _s, _p]),
    "acq_mgrclose": (_i, [_p]),
    "dev_init_cntrl": (_i, [_i]),
    "dev_free_cntrl": (None, []),
    "inst_on": (_i, [_p]),
    "inst_off": (_i, [_p]),
    "inst_check_identity": (_i, [_p, _i]),
    "rr_get_ramp_info": (_i, [_p]),
    "rr_find_ramp": (_i, [_p, _i, _i, _d, _i, _d, _i]),
    "rr_ramp_fits": (_i, [_p, _i, _i, _i, _d, _i, _d, _i, _s]),
    "rr_load_ramp": (_i, [_p, _i]),
    "rr_ramp_start_index": (_i, [_p, _i]),
    "rr_wait_ramp_idle": (_i, [_p, _d]),
    "rr_setRampGain": (_i, [_p, _i]),
    "ac_llc_set_percent": (_i, [_p, _f, _i]),
    "ac_llc_get_percent": (_i, [_p, ctypes.POINTER(_f)]),
    "ac_llc_set_level_wait": (_i, [_p, _i]),
    "ac_llc_read_level": (_i, [_p, ctypes.POINTER(_i)]),
    "ac_llc_mode": (_i, [_p, _i]),
    "ac_llc_read_mode": (_i, [_p, ctypes.POINTER(_i), ctypes.POINTER(_i)]),
    "ac_llc_wait": (_i, [_p]),
    "ac_llc_value_to_counts": (_i, [_p, _d, _d, _d, ctypes.POINTER(_i)]),
    "pi_dmiCtrl_initDmi": (_i, [_p, _i]),
    "pi_dmiCtrl_getPos": (_i, [_p, _i, ctypes.POINTER(_d)]),
    "pi_qdi_close": (_i, [_p]),
    "pi_heid_close": (_i, [_p]),
    "pi_metronics_close": (_i, [_p]),
    "mc_setup": (_i, [_p, ctypes.c_uint8]),
    "mc_close": (_i, [_p, _p]),
    "mc_release_info": (None, [_p]),
    "mc_find_axis": (_u16, [_p, ctypes.c_char]),
    "mc_home_stage_axes": (_i, [_p]),
    "mc_move_axis_abs": (_i, [_p, _u16, _i, _d, ctypes.c_uint8]),
    "mc_get_pos": (_i, [_p, _u16, ctypes.POINTER(_f)]),
    "pl_grab_frames": (_i, [_p, _i, _i]),
    "pl_copy_frame": (_i, [_p, ctypes.POINTER(FrameBuffer), _i, _d]),
}


def _fresh_messages(fn: Any) -> Any:
    begin = _messages.begin

    def call(*args: Any) -> Any:
        begin()
        return fn(*args)

    call.__name__ = fn.__name__
    return call


class Library:
    """libqx with the prototypes of the functions the package calls."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.dll = ctypes.CDLL(path)
        for name, (restype, argtypes) in _PROTOTYPES.items():
            fn = getattr(self.dll, name)
            fn.restype = restype
            fn.argtypes = argtypes
            # A call that answers an error code starts its messages afresh: a failure
            # carries what it printed, not what an earlier call did.
            setattr(self, name, _fresh_messages(fn) if restype is _i else fn)
        # u_free_hook is a variable holding the release function: buffers the
        # library hands out go back through it.
        self.free = ctypes.CFUNCTYPE(None, ctypes.c_void_p).in_dll(self.dll, "u_free_hook")
        base = ctypes.addressof(ctypes.c_uint8.in_dll(self.dll, "sysInfo"))
        self.slots = [base + n * ctypes.sizeof(SysInfo) for n in range(CONST["SB_NUM_SLOTS"])]
        _messages.install(self)

    def restart_record(self, slot: int) -> int:
        """Releases everything the slot's record holds and puts it back as the library
        started it (``sb_releaseCal``), so a calibration read into it starts afresh.
        The library's code: not 0 while the record is in use (the reason printed)."""
        return int(self.sb_releaseCal(self.slots[slot]))

    def record(self, slot: int) -> Any:
        """The calibration slot's ``sys_info_t``, in place."""
        return SysInfo.from_address(self.slots[slot])

    def __getattr__(self, name: str) -> Any:  # the prototypes set in __init__
        raise AttributeError(name)


_loaded: Optional[Library] = None
_lock = threading.Lock()


def lib() -> Library:
    """The loaded library (loaded at the first call)."""
    global _loaded
    if _loaded is None:
        with _lock:
            if _loaded is None:
                _loaded = Library(library_path())
    return _loaded


def text(value: Optional[bytes]) -> str:
    return value.decode("utf-8", "replace") if value else ""
