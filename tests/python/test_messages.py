"""What a script meets: the library's messages in ``logging`` and in a failure's
detail, progress lines while a call waits, and the errors of a script's own
mistakes, each at once and saying what is wrong."""

import logging
import subprocess
import sys

import pytest

import qx
from qx import _messages


def test_start_up_chatter_goes_to_logging_not_to_standard_error(caplog) -> None:
    caplog.set_level(logging.DEBUG, logger="qx")
    with qx.sim.Instrument("xrtv"):
        with qx.Instrument() as inst:
            assert inst.powered
    debug = [r.getMessage() for r in caplog.records if r.name == "qx" and r.levelno == logging.DEBUG]
    info = [r.getMessage() for r in caplog.records if r.name == "qx" and r.levelno == logging.INFO]
    # The ramp set's loading is start-up chatter, one record a line.
    assert any(m.startswith("Loaded ramp file ") for m in debug), debug[:20]
    assert all("\n" not in m for m in debug)
    assert any("board XRTV" in m and "software version" in m for m in info), info
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING]


def test_a_script_prints_nothing_of_the_library_by_default(tmp_path) -> None:
    # A whole instrument opened and closed in a fresh interpreter: standard error
    # stays empty (the library printed ~50 lines there before).
    script = tmp_path / "quiet.py"
    script.write_text("import qx\n"
                      "with qx.sim.Instrument('xrtv'):\n"
                      "    with qx.Instrument() as inst:\n"
                      "        inst.find_ramp(5, 25.0)\n"
                      "print('ok')\n")
    run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "ok\n"
    assert run.stderr == ""


def test_a_device_fault_carries_the_library_messages_as_detail(caplog) -> None:
    caplog.set_level(logging.INFO, logger="qx")
    with qx.sim.Instrument("xrtv") as sim:
        sim.board("fault silence always")
        with pytest.raises(qx.QxError) as caught:
            with qx.Instrument():
                pytest.fail("power-on succeeded on a silent board")
        sim.board("clear")
    e = caught.value
    assert (e.operation, e.name) == ("power on", "ERR_UZ_RECV_TIMEOUT")
    assert e.detail, "the reason the library printed"
    assert len(e.detail.splitlines()) >= 1
    # Only what the failed call printed: nothing of acquisition start-up before it.
    assert "Loaded ramp file" not in e.detail
    assert "ZoDer" not in e.detail
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert any(w.startswith("power on: ERR_UZ_RECV_TIMEOUT") and e.detail.splitlines()[0] in w for w in warnings)
    # Power-on waits seconds on the silent board's time-outs: a progress line said so.
    assert "power on: still waiting after 3 s" in [r.getMessage() for r in caplog.records
                                                   if r.levelno == logging.INFO]


def test_messages_of_a_thread_stay_with_it() -> None:
    qx.error_names()  # the library loaded and its sink installed
    _messages.begin()
    _messages._receive(b"first part ")
    _messages._receive(b"of a line\nsecond\n")
    _messages._receive(b"unfinished")
    assert _messages.take_text() == "first part of a line\nsecond\nunfinished"
    assert _messages.take() == []
    _messages._receive(b"left by a call that succeeded\n")
    qx.errors.check(0, "fine")
    with pytest.raises(qx.QxError) as caught:
        qx.errors.check(qx.error_code("ERR_IO"), "next", "its own word")
    assert caught.value.detail == "its own word"


def test_the_script_mistakes_say_what_is_wrong_at_once() -> None:
    with qx.sim.Instrument("xrtv"):
        inst = qx.Instrument()
        with pytest.raises(qx.QxError, match="the instrument is not open"):
            inst.find_ramp()
        with inst:
            with pytest.raises(qx.QxError, match="not open") as caught:
                inst.position("mm")
            assert caught.value.operation == "read position"
            for bad in (-0.5, 100.5, float("nan"), 1e9):
                with pytest.raises(ValueError, match="0 to 100"):
                    inst.light_level = bad
            inst.light_level = 100
            assert inst.light_level == pytest.approx(100, abs=1)
            inst.open_position()
            with pytest.raises(ValueError, match="mm, m, um, nm, in") as unit:
                inst.position("furlong")
            assert "furlong" in str(unit.value)
        # Every call after the block ends says so, before any library call.
        for call in (lambda: inst.find_ramp(), lambda: inst.scan(0), lambda: inst.light_level,
                     lambda: inst.position("mm"), lambda: inst.move("X", 0.1), lambda: inst.grab(1)):
            with pytest.raises(qx.QxError, match="the instrument is closed"):
                call()
        assert not inst.powered


@pytest.mark.parametrize("second", ["can", "tundra"])
def test_software_version_is_the_open_instrument_s(second: str) -> None:
    with qx.sim.Instrument("xrtv"):
        with qx.Instrument() as inst:
            assert inst.software_version > 0
    # These boards' power-on reads no software version: none is shown, not the XRTV's.
    with qx.sim.Instrument(second):
        with qx.Instrument() as inst:
            assert inst.board.upper() == second.upper()
            assert inst.software_version == 0
