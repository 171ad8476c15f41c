"""Errors, ramp data files and calibration files from Python, against the C names,
the sample files and the tools that read the same files."""

import re
import subprocess
from pathlib import Path

import pytest

import qx
from conftest import program


def test_error_names_are_the_c_list(source: Path) -> None:
    # The names come from the library; the header's list is what C programs see.
    header = (source / "include/qx/error_list.h").read_text()
    c_names = re.findall(r"^QX_ERROR\((\w+)\)$", header, re.M)
    assert qx.error_names() == ["NO_ERROR"] + c_names
    assert qx.error_code("ERR_ACQ_TIMEOUT") == c_names.index("ERR_ACQ_TIMEOUT") + 1
    e = qx.QxError(qx.error_code("ERR_NOT_A_RAMP_FILE"), "read ramp x")
    assert (e.code, e.name, str(e)) == (e.code, "ERR_NOT_A_RAMP_FILE", "read ramp x: ERR_NOT_A_RAMP_FILE")
    assert qx.error_name(100000) == "invalid error number 100000"


def test_ramp_read_matches_ramp_test(source: Path) -> None:
    path = source / "examples/ramps/d10s81c25.b12345"
    ramp = qx.Ramp.read(path)
    listing = subprocess.run([str(Path(program("qxcheck")).parent / "ramp_test"), "-d", str(path)],
                             capture_output=True, text=True, check=True).stdout
    values = {m[0]: m[1] for m in re.findall(r"^#\s+\d+-\s*\d+\s+(\w+)\s+=\s+(\S+)", listing, re.M)}
    fields = ramp.fields()
    for name in ("rampType", "pztID", "nPoints", "trigStartAddr", "trigEndAddr", "offset", "nBuckets"):
        assert fields[name] == int(values[name]), name
    assert fields["sampleClkFreq"] == pytest.approx(float(values["sampleClkFreq"]))
    points = [int(line) for line in listing.splitlines() if line and not line.startswith("#")]
    assert list(ramp.points) == points
    assert len(ramp) == ramp.header.nPoints == len(points) > 1000
    assert type(ramp.points).__module__ == ("numpy" if qx.have_numpy() else "array")


def test_ramp_write_round_trip_and_svg(tmp_path: Path, source: Path) -> None:
    ramp = qx.Ramp.read(source / "examples/ramps/p5c25.p4711")
    ramp.header.rampID = 9
    ramp.points[3] = 65535
    out = tmp_path / "copy.p4711"
    ramp.write(out)
    again = qx.Ramp.read(out)
    assert again.header.rampID == 9 and again.points[3] == 65535
    assert list(again.points) == list(ramp.points)
    assert again.fields() == ramp.fields()
    # The picture is qxcheck's own of the file written.
    drawn = subprocess.run([program("qxcheck"), "plot", str(out)], capture_output=True, text=True, check=True)
    assert ramp.to_svg() == drawn.stdout
    assert drawn.stdout.lstrip().startswith("<svg") or "<svg" in drawn.stdout[:200]
    ramp.header.nPoints = 7
    with pytest.raises(ValueError):
        ramp.write(out)


@pytest.mark.parametrize("content, error", [
    (None, "ERR_CANT_OPEN_FILE"),
    (b"not a ramp" * 40, "ERR_NOT_A_RAMP_FILE"),
    (b"RAMQ" + bytes(20), "ERR_PREMATURE_EOF"),
])
def test_ramp_read_errors(tmp_path: Path, source: Path, content, error) -> None:
    path = tmp_path / "ramp"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(qx.QxError) as caught:
        qx.Ramp.read(path)
    assert caught.value.name == error
    assert caught.value.code == qx.error_code(error)
    assert str(path) in str(caught.value)


def test_ramp_points_cut_short(tmp_path: Path, source: Path) -> None:
    whole = (source / "examples/ramps/p5c25.p4711").read_bytes()
    path = tmp_path / "short"
    path.write_bytes(whole[:-2])
    with pytest.raises(qx.QxError) as caught:
        qx.Ramp.read(path)
    assert caught.value.name in ("ERR_PREMATURE_EOF", "ERR_CORRUPT_RAMP_FILE")


def test_calibration_fields(source: Path) -> None:
    cal = qx.Calibration.read(source / "examples/cal/xrtv_pifoc.cal")
    assert (cal.board, cal.camera, cal.frame_grabber, cal.light) == ("XRTV", "XC7500", "Matrox", "HeNe")
    assert cal.system == "BriskXRTV"
    assert (cal.serial, cal.date) == (4711, 1105)
    assert cal.magnifications == [1.0, 2.5, 5.0]
    assert cal.scan_cal == pytest.approx((1.01, 0.99))
    assert cal.wavelengths[0] == pytest.approx(0.6328e-6)
    assert cal.instrument_link == "/dev/ttyS0"


def test_calibration_check_and_write_as_qxcheck(tmp_path: Path, source: Path) -> None:
    path = source / "examples/cal/tvr.cal"
    clean = subprocess.run([program("qxcheck"), "cal", str(path)], capture_output=True, text=True, check=True)
    assert qx.Calibration.check(path) == clean.stdout  # qxcheck's messages go to standard output
    ours, theirs = tmp_path / "ours.cal", tmp_path / "theirs.cal"
    qx.Calibration.read(path).write(ours)
    subprocess.run([program("qxcheck"), "cal", str(path), "-o", str(theirs)], check=True, capture_output=True)
    assert ours.read_text() == theirs.read_text()

    bad = tmp_path / "bad.cal"
    bad.write_text(path.read_text() + "Camera Type   NoSuchCamera\n")
    run = subprocess.run([program("qxcheck"), "cal", str(bad)], capture_output=True, text=True)
    with pytest.raises(qx.QxError) as caught:
        qx.Calibration.check(bad)
    assert run.returncode == 1
    # The same refusal with the same messages as qxcheck's (which adds its own last line).
    assert run.stderr == f"qxcheck: {bad}: {caught.value.name}\n"
    assert caught.value.name == "ERR_SB_CALFILE_INVALID"
    assert run.stdout == caught.value.detail + "\n"
    assert 'Unrecognized token "NoSuchCamera"' in caught.value.detail


def test_calibration_read_releases_what_the_slot_held(source: Path) -> None:
    # Each read starts from a released record: the blocks the slot held (the
    # calibration's texts and sub-records) go back through the memory hooks.
    import ctypes

    from qx import _lib

    lib = _lib.lib()
    qx.Calibration.read(source / "examples/cal/xrtv_pifoc.cal")
    slot = lib.slots[qx.calibration.DEFAULT_SLOT]
    held = [ctypes.c_void_p.from_address(slot + _lib.offset("sys_info_t", f)).value
            for f in ("calFileName", "instrName", "instrComm", "posInstrDevice", "wmComm")]
    held = [p for p in held if p]
    assert len(held) >= 2  # the file's name and the board's link at least
    freed = []
    libc_free = ctypes.CDLL(None).free
    libc_free.argtypes = [ctypes.c_void_p]
    hook_type = ctypes.CFUNCTYPE(None, ctypes.c_void_p)

    def tracking_free(p: int) -> None:
        freed.append(p)
        libc_free(p)

    tracking = hook_type(tracking_free)
    hook = ctypes.c_void_p.in_dll(lib.dll, "u_free_hook")
    saved = hook.value
    hook.value = ctypes.cast(tracking, ctypes.c_void_p).value
    try:
        qx.Calibration.read(source / "examples/cal/can_lyra.cal")
    finally:
        hook.value = saved
    assert set(held) <= set(freed)
