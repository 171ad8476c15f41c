"""System calibration files: reading, the fields a script needs, checking, writing."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Any, Callable, List, Tuple, TypeVar, Union

from . import _lib, _messages
from .errors import QxError

PathLike = Union[str, "os.PathLike[str]"]
T = TypeVar("T")

# Calibrations read here go to the last of the four slots, so that an open
# instrument's (slot 0) is left alone.
DEFAULT_SLOT = 3


def capture_messages(call: Callable[[], T]) -> Tuple[T, str]:
    """Runs call and gives its result and what the library printed meanwhile (its
    message sink goes to the package: :mod:`qx._messages`)."""
    _lib.lib()
    _messages.begin()
    result = call()
    return result, _messages.take_text()


def _read_fresh(lib: Any, slot: int, path: PathLike) -> int:
    """sb_readCal into a record as the library starts it: the members a reset keeps
    (the PIFOC's upkeep, ...) do not come from a calibration read before."""
    if slot == 0 and lib.record(0).acqReady:
        raise ValueError("slot 0 holds an open instrument's calibration")
    rc = int(lib.restart_record(slot))
    if rc != 0:
        return rc
    return int(lib.sb_readCal(slot, os.fsencode(path)))


@dataclass
class Calibration:
    """A system calibration as the library read it (``sb_readCal``).

    Each read starts from a record as the library starts it, as ``qxcheck cal`` does
    in its own process: what a reset keeps (the PIFOC's upkeep, ...) is not carried
    over from the calibration read into the slot before.  The fields are a snapshot of the record; ``path`` is the file, ``messages`` what the
    reader reported (warnings of a file it accepted)."""

    path: str
    system: str
    board: str
    camera: str
    frame_grabber: str
    light: str
    serial: int
    date: int
    instrument_link: str
    wavelengths: List[float] = field(default_factory=list)
    magnifications: List[float] = field(default_factory=list)
    system_magnifications: List[float] = field(default_factory=list)
    scan_cal: Tuple[float, float] = (0.0, 0.0)
    ramp_config: str = ""
    motion_config: str = ""
    position_instrument: str = ""
    light_range: Tuple[int, int, int, int] = (0, 0, 0, 0)
    light_target: int = 0
    wave_monitor_gain: float = 0.0
    messages: str = ""
    slot: int = DEFAULT_SLOT

    @classmethod
    def read(cls, path: PathLike, slot: int = DEFAULT_SLOT) -> "Calibration":
        """Reads a calibration file into a slot (default 3) and takes its fields.
        QxError (with the reader's messages as ``detail``) when the file is refused."""
        lib = _lib.lib()
        rc, messages = capture_messages(lambda: _read_fresh(lib, slot, path))
        if rc != 0:
            raise QxError(rc, f"read calibration {os.fspath(path)}", messages.strip())
        return cls.from_record(lib.record(slot), os.fspath(path), messages, slot)

    @classmethod
    def check(cls, path: PathLike, slot: int = DEFAULT_SLOT) -> str:
        """Checks a calibration file as ``qxcheck cal`` does: the library's reader, its
        messages returned (empty for a clean file); QxError when it refuses the file."""
        return cls.read(path, slot).messages

    @classmethod
    def from_record(cls, r: Any, path: str = "", messages: str = "", slot: int = 0) -> "Calibration":
        """The fields of a slot's record (``_lib.lib().record(slot)``)."""
        lib = _lib.lib()
        n = max(0, min(r.numMags, len(r.nomMag)))
        waves: List[float] = []
        for i in range(len(r.wavelengths) // 2):  # wavelength, bandwidth; ends at a 0
            if r.wavelengths[2 * i] == 0:
                break
            waves.append(r.wavelengths[2 * i])
        return cls(
            path=path,
            system=_lib.text(lib.sb_sys_type_name(r.sysType)),
            board=_lib.text(lib.sb_instr_board_name(r.instrBdType)),
            camera=_lib.text(lib.sb_camera_type_name(r.cameraType)),
            frame_grabber=_lib.text(lib.sb_frame_grabber_name(r.frameGrabberType)),
            light=_lib.text(lib.sb_light_type_name(r.lightType)),
            serial=r.sysSerial,
            date=r.sysDate,
            instrument_link=_lib.text(r.instrComm),
            wavelengths=waves,
            magnifications=list(r.nomMag[:n]),
            system_magnifications=list(r.sysMag[:n]),
            scan_cal=(r.scanCal[0], r.scanCal[1]),
            ramp_config=_lib.text(r.rampCfgFile),
            motion_config=_lib.text(r.motionCtrlFile[0]),
            position_instrument=_lib.text(lib.sb_pos_instr_name(r.posInstrType)),
            light_range=tuple(r.llcRange),  # type: ignore[arg-type]
            light_target=r.llcTarget,
            wave_monitor_gain=r.wmSysGain,
            messages=messages,
            slot=slot,
        )

    def write(self, target: PathLike) -> None:
        """Writes the slot's record in the normalised form (``qxcheck cal -o``); the
        record is read again from ``path`` first, so the file written is this one's."""
        lib = _lib.lib()
        rc, messages = capture_messages(lambda: _read_fresh(lib, self.slot, self.path))
        if rc != 0:
            raise QxError(rc, f"read calibration {self.path}", messages.strip())
        rc, messages = capture_messages(lambda: int(lib.sb_writeCal(self.slot, os.fsencode(target))))
        if rc != 0:
            raise QxError(rc, f"write calibration {os.fspath(target)}", messages.strip())
