"""qx-console on each simulated family: power on shows the identity, the stage homes
and moves, a ramp plays with its frames grabbed and phased, the light is set (and the
automatic control started and stopped where the family has it), a frame downloads,
and quit powers off.  Usage: test_families.py QX_CONSOLE"""
import json
import sys

from test_requests import Console, axis, check, failures, wait_until

# family: whether its light has automatic control
FAMILIES = {"xrtv": False, "tvr": True, "kst": True, "jif": False, "ftp": False, "tundra": False, "can": False}


def one(exe, family, agc):
    c = Console(exe, "--sim", family)
    try:
        status, body = c.json("POST", "/api/power", {"on": "1"})
        check(status == 200, f"{family}: power on: {status} {body}")
        s = c.state()
        check(s["powered"] and s["family"] == family and s["identity"]["serial"] == 4711,
              f"{family}: state after power on: {s['identity']}")
        check(s["light"]["agc"] == agc, f"{family}: automatic light control {s['light']['agc']}, not {agc}")
        check(len(s["ramps"]) > 0 and len(s["axes"]) > 0, f"{family}: no ramps or axes")
        status, body = c.json("POST", "/api/stage/move", {"axis": "Z", "to": "-0.125"})
        check(status == 200, f"{family}: move: {status} {body}")
        s = wait_until(c, lambda s: abs(axis(s, "Z")["position"] + 0.125) < 1e-3)
        check(abs(axis(s, "Z")["position"] + 0.125) < 1e-3, f"{family}: Z at {axis(s, 'Z')['position']}")
        status, body = c.json("POST", "/api/ramps/start", {"index": "0"})
        check(status == 200 and body["frames"] >= 5 and "five-step phase" in body["phase"],
              f"{family}: ramp start: {status} {body}")
        # A ramp with points is shown by the data file the library read for it; a
        # profile ramp (no points) has none.
        s = c.state()
        ramp = s["ramps"][s["loadedRamp"]] if s["loadedRamp"] >= 0 else None
        status, lines = c.json("GET", "/api/messages", {"after": "0"})
        read = any(l["text"] == f'Loaded ramp file "{ramp["file"]}"' for l in lines) if ramp else False
        check(ramp is not None and (read if ramp["points"] > 0 else ramp["file"] == ""),
              f"{family}: the loaded ramp {ramp} is not shown by a file the library read")
        check(all(a["units"] == "in" for a in s["axes"]), f"{family}: axis units {[a['units'] for a in s['axes']]}")
        status, pgm = c.request("GET", "/api/camera/frame", {"index": "0", "format": "pgm"})
        check(status == 200 and pgm.startswith(b"P5\n"), f"{family}: frame download: {status} {pgm[:20]!r}")
        status, body = c.json("POST", "/api/light", {"percent": "40"})
        check(status == 200, f"{family}: light: {status} {body}")
        s = wait_until(c, lambda s: abs(s["light"]["percent"] - 40) < 1)
        check(abs(s["light"]["percent"] - 40) < 1, f"{family}: the light shows {s['light']['percent']} %, not 40")
        status, body = c.json("POST", "/api/light/agc", {"on": "1", "target": "120"})
        if agc:
            check(status == 200, f"{family}: AGC on: {status} {body}")
            s = wait_until(c, lambda s: s["light"]["mode"] != 0)
            check(s["light"]["mode"] != 0 and s["light"]["target"] == 120, f"{family}: AGC state {s['light']}")
            status, body = c.json("POST", "/api/light/agc", {"on": "0"})
            check(status == 200, f"{family}: AGC off: {status} {body}")
            s = wait_until(c, lambda s: s["light"]["mode"] == 0)
            check(s["light"]["mode"] == 0, f"{family}: AGC still on: {s['light']}")
        else:
            check(status == 409 and body["error"].startswith("ERR_") and body["step"] == "automatic control",
                  f"{family}: AGC where there is none: {status} {body}")
            check(c.state()["errors"].get("light", {}).get("step") == "automatic control",
                  f"{family}: the light panel does not show the AGC's error")
        status, body = c.json("POST", "/api/power", {"on": "0"})
        check(status == 200 and not c.state()["powered"], f"{family}: power off: {status} {body}")
    finally:
        rc = c.quit()
    check(rc == 0, f"{family}: quit: {rc}")


def main():
    for family, agc in FAMILIES.items():
        one(sys.argv[1], family, agc)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("every family passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
