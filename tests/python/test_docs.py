"""docs/python.md's worked example runs as written and prints what the page shows."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SOURCE


def blocks_after(text: str, heading: str, language: str) -> list:
    """The fenced blocks of a language (``""`` for plain fences) in a section."""
    section = text[text.index(heading) + len(heading):]
    if "\n## " in section:
        section = section[:section.index("\n## ")]
    blocks, current, kind = [], None, None
    for line in section.splitlines(keepends=True):
        if line.startswith("```"):
            if current is None:
                current, kind = [], line[3:].strip()
            else:
                if kind == language:
                    blocks.append("".join(current))
                current = None
        elif current is not None:
            current.append(line)
    return blocks


def test_worked_example_runs_as_written(tmp_path: Path) -> None:
    page = (SOURCE / "docs" / "python.md").read_text(encoding="utf-8")
    code = blocks_after(page, "## Worked example", "python")
    shown = blocks_after(page, "## Worked example", "")
    assert len(code) == 1 and shown, "the section has the example and its output"
    script = tmp_path / "example.py"
    script.write_text(code[0], encoding="utf-8")
    env = dict(os.environ, MPLBACKEND="Agg")
    if os.environ.get("QX_TEST_HIDE_NUMPY") == "1":
        env["QX_NO_NUMPY"] = "1"  # the package leaves numpy alone, as where it is missing
    run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=240, env=env,
                         cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    # The fault half's duration is measured: the page shows one run's.
    def normal(out: str) -> list:
        lines = [re.sub(r"took \d+ s$", "took N s", line) for line in out.splitlines()]
        try:
            import matplotlib  # noqa: F401  # then the pictures are drawn instead of the note
        except ImportError:
            return lines
        return [line for line in lines if not line.startswith("no matplotlib")]

    assert normal(run.stdout) == normal(shown[0])
    took = int(re.search(r"took (\d+) s", run.stdout).group(1))
    assert 15 <= took <= 60, f"the page says about half a minute; it took {took} s"
    # The progress lines the page shows while the fault half waits.
    for line in ("qx: wait ramp: still waiting after 3 s", "qx: power off: still waiting after 3 s"):
        assert line in run.stderr.splitlines(), run.stderr


@pytest.mark.parametrize("camera, low, high, says", [
    ([], 0.5, 2.0, "Camera simulated with noise and scanner errors: full well 20000 e-, read noise 12 e- RMS"),
    (["--camera", "physics 0"], 0.0, 0.02, "Camera simulated ideal (physics 0)"),
])
def test_session_page_numbers(tmp_path: Path, camera: list, low: float, high: float, says: str) -> None:
    """docs/session.md: about 1 nm RMS with the physical camera, a few thousandths of a
    nm with the physics off, and the report says which camera it was."""
    from conftest import program
    import json
    out = tmp_path / "out"
    run = subprocess.run([program("qx-session"), "--sim", "xrtv", *camera, "--out", str(out), "--quiet"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    fit = json.loads((out / "session.json").read_text())["fit"]
    assert low <= fit["residual_rms_nm"] <= high
    assert says in (out / "report.html").read_text(encoding="utf-8")
    page = (SOURCE / "docs" / "session.md").read_text(encoding="utf-8")
    assert 'qx-session --camera "physics 0"' in page


def test_session_text_output_shows_a_failed_step_s_messages_indented(tmp_path: Path) -> None:
    """docs/session.md: a failed step's messages follow its row on lines of their own,
    every one indented; the last line names the step and says what the error means."""
    from conftest import program
    run = subprocess.run([program("qx-session"), "--sim", "xrtv", "--fault", "ramp-nak", "--out",
                          str(tmp_path / "out")], capture_output=True, text=True, timeout=120)
    assert run.returncode == 1, run.stdout + run.stderr
    lines = run.stdout.splitlines()
    row = next(i for i, line in enumerate(lines) if line.startswith("load ramp ") and "ERR_UZ_RECV_FAILED" in line)
    messages = []
    for line in lines[row + 1:]:
        if not line.startswith("    "):
            break
        messages.append(line.strip())
    assert len(messages) >= 2, lines[row:row + 6]
    assert "rr_load_ramp failed: ERR_UZ_RECV_FAILED" in messages
    assert lines[row + 1 + len(messages)].startswith("close stage ")
    summary = next(line for line in lines if "report.html and session.json" in line)
    assert summary.startswith("load ramp failed: ERR_UZ_RECV_FAILED, the instrument board's answer was refused")
