"""An instrument, driven the way a host application drives it."""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from types import TracebackType
from typing import Any, List, Optional, Sequence, Type, Union

from . import _lib, _messages, frames
from .errors import QxError, check, error_code

PathLike = Union[str, "os.PathLike[str]"]

_MAX_MODES = _lib.CONST["SB_ACQ_MAX_MODES"]
_MODES_AT = _lib.offset("sys_info_t", "acq.modes")
_MODE_SIZE = _lib.size("sb_acq_mode_t")

PMI = 1  # ramp types of rr_find_ramp
SWLI = 0

_UNITS = {
    "mm": "PI_UNIT_MILLIMETER",
    "m": "PI_UNIT_METER",
    "um": "PI_UNIT_MICROMETER",
    "nm": "PI_UNIT_NANOMETER",
    "in": "PI_UNIT_INCH",
}


@dataclass
class RampEntry:
    """One ramp of the instrument's ramp set."""

    index: int
    name: str
    ramp_type: int  # the header's rampType
    kind: str  # "PMI", "SWLI", "BTW", "FR" or "?"
    buckets: int
    points: int
    camera_rate: float
    play_ms: int
    slot: Optional[int]  # the instrument slot that holds it, None when none


class Instrument:
    """An instrument: acquisition start-up, the device thread and power-on on entry
    (``open``), power-off, the device thread stopped and the acquisition closed on
    exit (``close``), also when the block ends with an exception.

    >>> with Instrument("/path/to/system.cal") as inst:
    ...     index = inst.find_ramp(buckets=5, rate=25)
    ...     frames = inst.scan(index)

    ``calibration`` is the system calibration file; without it,
    ``$QX_CONFIG_DIR/system.cal``.  Every failing call raises :class:`QxError`.
    """

    def __init__(self, calibration: Optional[PathLike] = None, *, slot: int = 0) -> None:
        if calibration is None:
            config = os.environ.get("QX_CONFIG_DIR")
            if not config:
                raise ValueError("no calibration file given and QX_CONFIG_DIR is not set")
            calibration = os.path.join(config, "system.cal")
        self.calibration = os.fspath(calibration)
        self.slot = slot
        self._lib = _lib.lib()
        self._si = self._lib.slots[slot]
        self.record: Any = self._lib.record(slot)
        self._acq = self._thread = self._power = self._stage = self._pos = False
        self._open = False  # open() succeeded and close() has not run
        self._closed = False  # close() ran after a successful open()
        self._buffer = _lib.FrameBuffer()
        self._buffer_ref = ctypes.byref(self._buffer)
        self._copy = self._lib.pl_copy_frame
        self._mode = (-1, 1)  # mode index, bytes per pixel

    # ---- start-up and shut-down -----------------------------------------------------

    def open(self) -> "Instrument":
        """Acquisition start-up (the calibration read into the slot), the device thread,
        power-on with its identity and camera checks.  On a failure everything begun is
        closed again before QxError is raised."""
        lib = self._lib
        # What power-on reads from the board starts afresh: an earlier instrument's
        # values in the slot's record are not this one's.
        self.record.instrSwVersion = 0
        try:
            self._acq = True
            check(lib.acq_mgrinit(self.slot, os.fsencode(self.calibration), None), "open acquisition")
            check(lib.dev_init_cntrl(1), "start device thread")
            self._thread = True
            self._power = True
            with _messages.progress("power on"):
                check(lib.inst_on(self._si), "power on")
        except BaseException:
            self._close_quietly()
            raise
        self._open, self._closed = True, False
        _messages.log.info("%s: %s, board %s, camera %s, software version %d", self.calibration, self.system,
                           self.board, self.camera, self.software_version)
        return self

    def close(self) -> None:
        """Closes what is open: stage, position instrument, power-off (once power-on was
        tried), the device thread, the acquisition.  Every step runs; the first failure
        is raised after the last step."""
        failures = self._close_quietly()
        if failures:
            raise failures[0]

    def _close_quietly(self) -> List[QxError]:
        """Runs every closing step; gives the failures."""
        if self._open:
            self._open = False
            self._closed = True
        failures = []
        for step in (self.close_stage, self.close_position, self._power_off, self._stop_thread, self._close_acq):
            try:
                step()
            except QxError as e:
                failures.append(e)
        return failures

    def _power_off(self) -> None:
        if self._power:
            self._power = False
            with _messages.progress("power off"):
                check(self._lib.inst_off(self._si), "power off")

    def _stop_thread(self) -> None:
        if self._thread:
            self._thread = False
            self._lib.dev_free_cntrl()

    def _close_acq(self) -> None:
        if self._acq:
            self._acq = False
            check(self._lib.acq_mgrclose(self._si), "close acquisition")

    def __enter__(self) -> "Instrument":
        return self.open()

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        if error is None:
            self.close()
            return
        # The block's exception goes on; failures of the shut-down are noted on it.
        for failure in self._close_quietly():
            if hasattr(error, "add_note"):
                error.add_note(f"while closing: {failure}")

    # ---- what the instrument is -----------------------------------------------------

    @property
    def powered(self) -> bool:
        """The power-up entry succeeded and power-off has not run (``instrOn``)."""
        return bool(self.record.instrOn)

    @property
    def system(self) -> str:
        return _lib.text(self._lib.sb_sys_type_name(self.record.sysType))

    @property
    def board(self) -> str:
        return _lib.text(self._lib.sb_instr_board_name(self.record.instrBdType))

    @property
    def camera(self) -> str:
        return _lib.text(self._lib.sb_camera_type_name(self.record.cameraType))

    @property
    def frame_grabber(self) -> str:
        return _lib.text(self._lib.sb_frame_grabber_name(self.record.frameGrabberType))

    @property
    def software_version(self) -> int:
        """The board's software version read at power-on."""
        return int(self.record.instrSwVersion)

    @property
    def tuning(self) -> bool:
        """The system measures by tuning its laser (KST): its ramps are the wave
        monitor's tuning ramps."""
        return self.record.sysType in (_lib.CONST["SB_SYS_KST"], _lib.CONST["SB_SYS_KST_CAN"])

    def _ready(self, operation: str) -> None:
        """Refuses at once an operation on an instrument not open (before ``open`` or
        after the ``with`` block ended): the library would find nothing, or another
        instrument, in the slot."""
        if not self._open:
            state = "closed" if self._closed else "not open"
            raise QxError(error_code("ERR_SYS_INFO_NOT_AVAIL"), operation, f"the instrument is {state}")

    def check_identity(self, compare: bool = True) -> None:
        """The board's stored identity against the calibration (``inst_check_identity``)."""
        self._ready("identity")
        check(self._lib.inst_check_identity(self._si, 1 if compare else 0), "identity")

    # ---- ramps ------------------------------------------------------------------------

    def ramp_set(self) -> List[RampEntry]:
        """The ramp set power-on loaded (read with ``rr_get_ramp_info`` when empty)."""
        self._ready("ramp set")
        r = self.record
        if r.numRamps <= 0:
            check(self._lib.rr_get_ramp_info(self._si), "ramp set")
        size = _lib.size("rr_ramp_info_t")
        out = []
        for n in range(max(r.numRamps, 0)):
            info = _lib.RampInfo.from_address(r.rampInfo + n * size)
            h = info.hdr
            out.append(RampEntry(n, info.name.decode("utf-8", "replace"), h.rampType,
                                 _lib.text(self._lib.rr_ramp_type_name(h.rampType)), h.nBuckets, h.nPoints,
                                 h.cameraRate, info.rampTime, None if info.instrSlot == 255 else info.instrSlot))
        return out

    def find_ramp(self, buckets: int = 5, rate: float = 25.0, *, ramp_type: int = PMI, scan_len: float = 0.0,
                  mux: int = -1, grab_skip: int = -1) -> int:
        """The index of the first ramp of the set of that type, buckets and camera rate
        (``rr_find_ramp``); QxError ERR_NO_RAMP_INFO, with the first ramp's reason for
        not fitting, when there is none."""
        self._ready("find ramp")
        if self.record.numRamps <= 0:
            self.ramp_set()
        index = self._lib.rr_find_ramp(self._si, ramp_type, buckets, scan_len, mux, rate, grab_skip)
        if index < 0:
            why = ctypes.create_string_buffer(_lib.CONST["RR_FIT_MSG_SIZE"])
            if self.record.numRamps > 0:
                self._lib.rr_ramp_fits(self._si, 0, ramp_type, buckets, scan_len, mux, rate, grab_skip, why)
            raise QxError(_lib.CONST["ERR_NO_RAMP_INFO"], "find ramp",
                          f"no ramp of type {ramp_type}, {buckets} buckets at {rate:g} Hz ({_lib.text(why.value)})")
        return int(index)

    def load_ramp(self, index: int) -> None:
        """Puts the ramp into an instrument slot (``rr_load_ramp``)."""
        self._ready("load ramp")
        with _messages.progress("load ramp"):
            check(self._lib.rr_load_ramp(self._si, index), "load ramp")

    def start_ramp(self, index: int) -> None:
        """Starts the ramp (``rr_ramp_start_index``); the next grab is triggered by it."""
        self._ready("start ramp")
        check(self._lib.rr_ramp_start_index(self._si, index), "start ramp")

    def wait_ramp(self, seconds: float = 5.0) -> None:
        """Waits until no ramp plays (``rr_wait_ramp_idle``)."""
        self._ready("wait ramp")
        with _messages.progress("wait ramp"):
            check(self._lib.rr_wait_ramp_idle(self._si, seconds), "wait ramp")

    def set_ramp_gain(self, index: int, gain: int) -> None:
        """Sets the drive gain of a ramp (``rr_setRampGain`` on it as the current ramp);
        on a tuning system the tuning range in units of ``wmSysGain``."""
        self._ready("ramp gain")
        self.record.curRampIndex = index
        check(self._lib.rr_setRampGain(self._si, gain), "ramp gain")

    # ---- light, position instrument, stage --------------------------------------------

    @property
    def light_level(self) -> float:
        """The light level in percent of the light's range (``ac_llc_get_percent``);
        setting it sets the level (``ac_llc_set_percent``)."""
        self._ready("light level")
        value = ctypes.c_float()
        check(self._lib.ac_llc_get_percent(self._si, ctypes.byref(value)), "light level")
        return float(value.value)

    @light_level.setter
    def light_level(self, percent: float) -> None:
        self._ready("light level")
        if not 0.0 <= percent <= 100.0:  # also refuses NaN
            raise ValueError(f"light level {percent!r}: the level is a percentage, 0 to 100")
        check(self._lib.ac_llc_set_percent(self._si, percent, 1), "light level")

    @property
    def light_counts(self) -> int:
        """The light level in counts as the hardware reads it back (``ac_llc_read_level``);
        setting it sets the level and waits for the light (``ac_llc_set_level_wait``)."""
        self._ready("light level")
        value = ctypes.c_int()
        check(self._lib.ac_llc_read_level(self._si, ctypes.byref(value)), "light level")
        return int(value.value)

    @light_counts.setter
    def light_counts(self, level: int) -> None:
        self._ready("light level")
        with _messages.progress("light level"):
            check(self._lib.ac_llc_set_level_wait(self._si, level), "light level")

    @property
    def light_mode(self) -> int:
        """The light's control mode, 0 manual, 1 or 2 automatic (``ac_llc_read_mode``);
        setting it switches the control (``ac_llc_mode``; a light without automatic
        control stays manual)."""
        self._ready("light mode")
        level, mode = ctypes.c_int(), ctypes.c_int()
        check(self._lib.ac_llc_read_mode(self._si, ctypes.byref(level), ctypes.byref(mode)), "light mode")
        return int(mode.value)

    @light_mode.setter
    def light_mode(self, mode: int) -> None:
        self._ready("light mode")
        check(self._lib.ac_llc_mode(self._si, mode), "light mode")

    def wait_light(self) -> None:
        """Waits until the light has settled (``ac_llc_wait``)."""
        self._ready("light wait")
        with _messages.progress("light wait"):
            check(self._lib.ac_llc_wait(self._si), "light wait")

    @property
    def light_target(self) -> int:
        """The calibration's light target, 0..255 (``llcTarget``)."""
        return int(self.record.llcTarget)

    def light_counts_of(self, value: float, low: float, high: float) -> int:
        """The level in counts of value on the scale low..high (``ac_llc_value_to_counts``)."""
        self._ready("light level")
        counts = ctypes.c_int()
        check(self._lib.ac_llc_value_to_counts(self._si, value, low, high, ctypes.byref(counts)), "light level")
        return int(counts.value)

    def open_position(self, option: int = 0) -> str:
        """Opens and initialises the position instrument (``pi_dmiCtrl_initDmi``; a
        zeroing kind takes this reading as its zero); gives its kind's name."""
        self._ready("position instrument")
        if self.record.posInstrType == _lib.CONST["PI_NONE"]:
            raise QxError(_lib.CONST["ERR_INVALID_PARAM"], "position instrument", "none in the calibration")
        self._pos = True
        check(self._lib.pi_dmiCtrl_initDmi(self._si, option), "position instrument")
        return _lib.text(self._lib.sb_pos_instr_name(self.record.posInstrType))

    def position(self, unit: str = "mm") -> float:
        """The position instrument's reading in unit: mm, m, um, nm or in."""
        self._ready("read position")
        if unit not in _UNITS:
            raise ValueError(f"unknown unit {unit!r}: one of {', '.join(_UNITS)}")
        if not self._pos:
            raise QxError(error_code("ERR_POS_INSTR_INIT"), "read position",
                          "the position instrument is not open (open_position() first)")
        value = ctypes.c_double()
        check(self._lib.pi_dmiCtrl_getPos(self._si, _lib.CONST[_UNITS[unit]], ctypes.byref(value)),
              "read position")
        return float(value.value)

    def close_position(self) -> None:
        """Closes the position instrument's connection (its kind's close)."""
        if not self._pos:
            return
        self._pos = False
        kind = self.record.posInstrType
        close = {_lib.CONST["PI_QDI"]: self._lib.pi_qdi_close, _lib.CONST["PI_HEID"]: self._lib.pi_heid_close,
                 _lib.CONST["PI_METRONICS"]: self._lib.pi_metronics_close}.get(kind)
        if close is not None:
            check(close(self._si), "close position instrument")

    def open_stage(self) -> str:
        """The host's start-up of motion: the controller of the calibration's motion
        configuration, with its homing at set-up (``mc_setup``).  Gives the
        configuration's name."""
        self._ready("stage")
        if not (self.record.motionCtrlFile[0] or b""):
            raise QxError(_lib.CONST["ERR_MC_NOT_AVAIL"], "stage", "no motion controller in the calibration")
        self._stage = True
        with _messages.progress("stage"):
            check(self._lib.mc_setup(self._si, 0), "stage")
        name: bytes = self._mc().config_name
        return name.split(b"\0")[0].decode("utf-8", "replace")

    def _mc(self) -> Any:
        self._ready("stage")
        if not self.record.motionCtrlInfo:
            raise QxError(_lib.CONST["ERR_MC_NOT_AVAIL"], "stage", "the stage is not open")
        return _lib.McInfo.from_address(self.record.motionCtrlInfo)

    def _axis(self, axis: str) -> int:
        self._mc()
        index = self._lib.mc_find_axis(self.record.motionCtrlInfo, axis.encode()[:1])
        if index == _lib.CONST["MC_AXIS_NOT_FOUND"]:
            raise QxError(_lib.CONST["ERR_INVALID_PARAM"], "stage", f"no axis {axis}")
        return int(index)

    def axis_homed(self, axis: str = "X") -> bool:
        """The axis's home has been found."""
        index = self._axis(axis)
        at = self.record.motionCtrlInfo + _lib.offset("mc_info_t", "axis") + index * _lib.size("mc_axis_t")
        return bool(_lib.McAxis.from_address(at).home)

    def home_stage(self) -> None:
        """Finds the stage axes' homes (``mc_home_stage_axes``)."""
        self._mc()
        with _messages.progress("home stage"):
            check(self._lib.mc_home_stage_axes(self.record.motionCtrlInfo), "home stage")

    def move(self, axis: str, value: float, wait: bool = True) -> None:
        """Moves an axis to value in its units (``mc_move_axis_abs``)."""
        index = self._axis(axis)
        with _messages.progress(f"move {axis}"):
            check(self._lib.mc_move_axis_abs(self.record.motionCtrlInfo, index, 0, value, 1 if wait else 0),
                  f"move {axis}")

    def stage_position(self, axis: str = "X") -> float:
        """The axis's position in its units (``mc_get_pos``)."""
        index = self._axis(axis)
        value = ctypes.c_float()
        check(self._lib.mc_get_pos(self.record.motionCtrlInfo, index, ctypes.byref(value)), f"{axis} position")
        return float(value.value)

    def close_stage(self) -> None:
        """Closes the motion controller and releases its description."""
        if not self._stage:
            return
        self._stage = False
        mc = self.record.motionCtrlInfo
        if mc:
            rc = self._lib.mc_close(self._si, mc)
            self._lib.mc_release_info(mc)
            self._lib.free(mc)
            self.record.motionCtrlInfo = None
            check(rc, "close stage")

    # ---- frames -----------------------------------------------------------------------

    @property
    def frame_size(self) -> tuple[int, int]:
        """(width, height) of the measurement view."""
        v = self.record
        return int(v.acq_measView_width), int(v.acq_measView_height)

    @property
    def bits(self) -> int:
        """Bits per pixel of the measurement view's camera mode (8 when unknown)."""
        mode = self.record.acq_measView_modeIndex
        if not 0 <= mode < _MAX_MODES:
            return 8
        return int(_lib.AcqMode.from_address(self._si + _MODES_AT + mode * _MODE_SIZE).bitsPerPixel)

    def _pixel_bytes(self) -> int:
        mode = self.record.acq_measView_modeIndex
        if self._mode[0] != mode:
            self._mode = (mode, 2 if self.bits > 8 else 1)
        return self._mode[1]

    def grab(self, count: int, timeout: float = 2.0) -> List[Any]:
        """Grabs count frames (``pl_grab_frames``; triggered by a ramp started just
        before) and copies each (``pl_copy_frame``): a list of (height, width) numpy
        arrays (uint16 above 8 bits, else uint8), or of ``array`` objects without numpy."""
        self._ready("grab frames")
        with _messages.progress("grab frames"):
            check(self._lib.pl_grab_frames(self._si, count, 0), "grab frames")
            return [self.copy_frame(n, timeout) for n in range(count)]

    def copy_frame(self, number: int = -1, timeout: float = 2.0, into: Any = None) -> Any:
        """Copies frame number of the last grab (-1: the latest) into a new frame, or
        into the frame given (of the view's size and pixel width: a frame this returned
        before), straight into the array's memory."""
        self._ready("grab frames")
        r = self.record
        width, height = r.acq_measView_width, r.acq_measView_height
        pixel = self._pixel_bytes()
        if into is None:
            into = frames.new_frame(width, height, pixel)
        elif frames.frame_bytes(into) != (width * height * pixel, pixel):
            raise ValueError(f"the frame does not hold {width} x {height} pixels of {pixel} bytes")
        b = self._buffer
        b.width = width
        b.height = height
        b.data = frames.buffer_address(into)
        check(self._copy(self._si, self._buffer_ref, number, timeout), "grab frames")
        return into

    def scan(self, index: int, buckets: Optional[int] = None, *, timeout: float = 2.0,
             wait: float = 5.0) -> List[Any]:
        """One phase-shifting scan with the ramp at index: loaded, started, its buckets'
        frames grabbed in step, then the wait until it has played (a tuning sweep's
        length allowed for).  Gives the frames."""
        self._ready("scan")
        entry = self.ramp_set()[index]
        count = buckets if buckets is not None else entry.buckets
        self.load_ramp(index)
        self.start_ramp(index)
        grabbed = self.grab(count, timeout)
        self.wait_ramp(wait + (entry.play_ms / 1000.0 if self.tuning else 0.0))
        return grabbed


def five_step_phase(frames_: Sequence[Any]) -> Any:
    """The five-step wrapped phase of five frames a quarter fringe apart."""
    return frames.five_step_phase(frames_)
