"""qx-console on a configured instrument (no simulator): the page is served to the
token's holder only, the panels name the failure of devices that are not there, and
quit ends it.  A build without simulated instruments refuses --sim with a reason.
Usage: test_configured.py [RUNNER...] QX_CONSOLE CAL_FILE [--no-sim]"""
import subprocess
import sys

from test_requests import Console, check, failures


def main():
    args = sys.argv[1:]
    no_sim = args[-1] == "--no-sim"
    if no_sim:
        args = args[:-1]
    *runner, exe, cal = args
    c = Console(exe, "--cal", cal, runner=runner)
    try:
        check(c.url.startswith("http://127.0.0.1:"), f"the first line is not the console's URL: {c.url!r}")
        status, body = c.request("GET", "/")
        check(status == 200 and b"<title>qx console</title>" in body, f"the page with the token: {status}")
        for token in (False, "0" * 32):
            status, _ = c.request("GET", "/", token=token)
            check(status == 403, f"the page with token {token!r}: {status}, not 403")
        s = c.state()
        # No device is there: the instrument panel names the step that failed, and what
        # the library printed as it failed (the frame grabber's library is missing).
        err = s["errors"].get("instrument")
        check(s["family"] == "" and err is not None and err["error"].startswith("ERR_") and err["step"],
              f"the instrument panel's error: {err}")
        check(err is not None and "ZoDer" in err["detail"], f"the instrument panel's error has no reason: {err}")
        status, body = c.json("POST", "/api/sim/fault", {"kind": "scan-silence"})
        check(status == 400, f"a fault without a simulator: {status} {body}")
    finally:
        rc = c.quit()
    check(rc == 0, f"quit: {rc}")
    if no_sim:
        p = subprocess.run([*runner, exe, "--sim", "xrtv"], capture_output=True, text=True, timeout=120)
        check(p.returncode == 2 and "no simulated instruments" in p.stderr and not p.stdout,
              f"--sim in a build without simulators: {p.returncode} {p.stderr!r} {p.stdout!r}")
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("the configured console passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
