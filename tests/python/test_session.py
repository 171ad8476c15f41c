"""Whole measurement sessions on simulated instruments from Python: the frames
against the pictures qx-session writes for the same instrument, every error path
raising its error, and the instrument always closed."""

import os
import subprocess
from pathlib import Path

import pytest

import qx
from conftest import program, read_pgm

FAMILIES = ["xrtv", "tvr"]


def light_to_target(inst: qx.Instrument, waits: int = 10) -> int:
    """qx-session's light step: the automatic control run to the calibration's target
    until the level settles and stopped again, or, without one, the target's place on
    its 0..255 scale set as the level.  Gives the level."""
    inst.light_mode = 1
    if inst.light_mode != 0:
        previous = -1
        for _ in range(waits):
            inst.wait_light()
            level = inst.light_counts
            settled = previous >= 0 and abs(level - previous) < 3
            previous = level
            if settled:
                break
        inst.light_mode = 0
    else:
        inst.light_counts = inst.light_counts_of(inst.light_target, 0, 255)
    return inst.light_counts


def session_steps(inst: qx.Instrument) -> list:
    """The session's steps as qx-session runs them (without the stage move)."""
    inst.check_identity()
    index = inst.find_ramp(buckets=5, rate=25.0)
    light_to_target(inst)
    inst.open_position()
    inst.open_stage()
    inst.position("mm")
    inst.load_ramp(index)
    inst.start_ramp(index)
    frames = inst.grab(5)
    inst.wait_ramp(5.0)
    return frames


def pixels(frame) -> list:
    return [int(v) for v in (frame.ravel() if hasattr(frame, "ravel") else frame)]


@pytest.mark.parametrize("family", FAMILIES)
def test_session_frames_equal_qx_session(family: str, tmp_path: Path) -> None:
    with qx.sim.Instrument(family) as sim:
        with qx.Instrument() as inst:
            assert inst.powered
            assert inst.board == family.upper()
            assert inst.software_version > 0
            ramps = inst.ramp_set()
            assert any(r.buckets == 5 and r.kind == "PMI" for r in ramps)
            frames = session_steps(inst)
            # The TVR board's regulation holds the picture at the target with the light
            # at mid-range (the simulation's scale); elsewhere the target is the level.
            assert inst.light_mode == 0
            assert inst.light_level == pytest.approx(50 if family == "tvr" else 100 - 100 * 150 / 255, abs=1)
            width, height = inst.frame_size
            bits = inst.bits
            phase = qx.five_step_phase(frames)
        assert not inst.powered
        # The same instrument, measured by qx-session.
        out = tmp_path / "session"
        run = subprocess.run([program("qx-session"), "--config", sim.config_dir, "--out", str(out), "--quiet"],
                             capture_output=True, text=True)
        assert run.returncode == 0, run.stdout + run.stderr
    assert not sim.running
    assert not os.path.exists(sim.environment["QX_CONFIG_DIR"])

    assert (width, height, bits) == (160, 120, 12)
    assert len(frames) == 5
    for n, frame in enumerate(frames, 1):
        w, h, maxval, expected = read_pgm(out / f"frame{n}.pgm")
        assert (w, h, maxval) == (width, height, (1 << bits) - 1)
        assert pixels(frame) == expected, f"frame {n}"
        if qx.have_numpy():
            assert frame.shape == (height, width) and frame.dtype.name == "uint16"
        else:
            assert frame.typecode == "H" and len(frame) == width * height
    assert pixels(frames[0]) != pixels(frames[1])  # the scanner moved between frames
    # The phase picture qx-session wrote, -pi..pi over 0..65535.
    import math
    _w, _h, _m, written = read_pgm(out / "phase.pgm")
    flat = list(phase.ravel()) if hasattr(phase, "ravel") else list(phase)
    assert len(flat) == len(written)
    assert max(abs(round((p + math.pi) / (2 * math.pi) * 65535) - q) for p, q in zip(flat, written)) <= 1


# fault, the operation it ends, the error
FAULTS = [
    ("scan-silence", "wait ramp", "ERR_UZ_RECV_TIMEOUT"),
    ("ramp-nak", "load ramp", "ERR_UZ_RECV_FAILED"),
    ("camera-timeout", "grab frames", "ERR_ACQ_TIMEOUT"),
]


@pytest.mark.parametrize("fault, operation, error", FAULTS)
def test_session_faults_raise_their_error(fault: str, operation: str, error: str) -> None:
    with qx.sim.Instrument("xrtv") as sim:
        sim.fault(fault)
        with pytest.raises(qx.QxError) as caught:
            with qx.Instrument() as inst:
                session_steps(inst)
        assert (caught.value.operation, caught.value.name) == (operation, error)
        assert caught.value.code == qx.error_code(error)
        assert not inst.powered
        # Cleared, the fault is gone: the next scan succeeds.
        sim.clear()
        with qx.Instrument() as inst:
            session_steps(inst)
    assert os.environ.get("FGSIM_FAIL") is None  # the camera's fault went with the instrument


def test_closed_after_an_exception_and_open_again(tmp_path: Path) -> None:
    with qx.sim.Instrument("xrtv") as sim:
        with pytest.raises(RuntimeError, match="script failed"):
            with qx.Instrument() as inst:
                inst.open_stage()
                index = inst.find_ramp()
                inst.load_ramp(index)
                assert inst.powered
                raise RuntimeError("script failed")
        assert not inst.powered
        assert not inst.record.motionCtrlInfo
        # Power-off and close released the board link, the stage and the acquisition
        # lock: another host (qx-session) runs the whole session on the instrument.
        run = subprocess.run([program("qx-session"), "--config", sim.config_dir, "--out", str(tmp_path / "s"),
                              "--quiet"], capture_output=True, text=True)
        assert run.returncode == 0, run.stdout + run.stderr
        # And this process opens it again.
        with qx.Instrument() as inst:
            assert inst.powered


def test_board_silent_at_power_on_closes_everything() -> None:
    with qx.sim.Instrument("xrtv") as sim:
        assert sim.board("fault silence always") == []
        with pytest.raises(qx.QxError) as caught:
            with qx.Instrument():
                pytest.fail("power-on succeeded on a silent board")
        assert caught.value.operation == "power on"
        assert caught.value.name == "ERR_UZ_RECV_TIMEOUT"
        sim.board("clear")
        # A board that falls silent before power-off: leaving the block raises the
        # power-off's error, and the rest of the closing still ran.
        with pytest.raises(qx.QxError) as caught:
            with qx.Instrument() as inst:
                assert inst.powered
                sim.board("fault silence always")
        assert (caught.value.operation, caught.value.name) == ("power off", "ERR_UZ_RECV_TIMEOUT")
        assert not inst.powered
        sim.board("clear")
        with qx.Instrument() as inst:
            assert inst.powered


def test_errors_of_the_script() -> None:
    with qx.sim.Instrument("tvr") as sim:
        with pytest.raises(qx.sim.SimError, match="unknown command"):
            sim.board("no-such-command")
        with qx.Instrument() as inst:
            with pytest.raises(qx.QxError) as caught:
                inst.find_ramp(buckets=7, rate=25.0)
            assert caught.value.name == "ERR_NO_RAMP_INFO" and "7 buckets" in str(caught.value)
            with pytest.raises(qx.QxError) as caught:
                inst.move("X", 0.1)
            assert caught.value.name == "ERR_MC_NOT_AVAIL"
            inst.open_position()
            inst.open_stage()
            with pytest.raises(qx.QxError) as caught:
                inst.move("Q", 0.1)
            assert caught.value.name == "ERR_INVALID_PARAM"
            # The scale display follows the stage's X axis.
            if not inst.axis_homed("X"):
                inst.home_stage()
            inst.move("X", 0.25)
            assert inst.axis_homed("X")
            assert inst.stage_position("X") == pytest.approx(0.25, abs=1e-4)
            assert inst.position("mm") == pytest.approx(6.35, abs=1e-3)
            assert inst.position("in") == pytest.approx(0.25, abs=1e-4)
            assert inst.powered
        assert not inst.powered


def test_missing_calibration_leaves_nothing_open(tmp_path: Path) -> None:
    with qx.sim.Instrument("xrtv"):
        with pytest.raises(qx.QxError) as caught:
            qx.Instrument(tmp_path / "none.cal").open()
        assert caught.value.operation == "open acquisition"
        with qx.Instrument() as inst:  # the lock was released
            assert inst.powered


def test_family_that_cannot_be_simulated_is_named() -> None:
    with pytest.raises(ValueError):
        qx.sim.Instrument("nosuch")
