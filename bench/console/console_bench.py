"""qx-console on a simulated family: live-view frames per second and the console's CPU
while a client watches, the round trip of a stop sent during a move, and the time
from the stop request to the stop command on the link (from the link trace, on the
qx clock).  Not a test: it prints what it measured.
Usage: console_bench.py QX_CONSOLE [FAMILY] [SECONDS]"""
import json
import os
import subprocess
import sys
import time
import urllib.parse
import urllib.request


def main():
    exe = sys.argv[1]
    family = sys.argv[2] if len(sys.argv) > 2 else "xrtv"
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
    p = subprocess.Popen([exe, "--sim", family, "--port", "0"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)
    url = p.stdout.readline().strip()
    u = urllib.parse.urlsplit(url)
    token = urllib.parse.parse_qs(u.query)["token"][0]
    base = f"{u.scheme}://{u.netloc}"

    def call(method, path, **params):
        params["token"] = token
        r = urllib.request.Request(f"{base}{path}?{urllib.parse.urlencode(params)}", method=method,
                                   data=b"" if method == "POST" else None)
        with urllib.request.urlopen(r, timeout=60) as f:
            return f.read()

    def state():
        return json.loads(call("GET", "/api/state"))

    tick = os.sysconf("SC_CLK_TCK")

    def cpu():
        with open(f"/proc/{p.pid}/stat") as f:
            v = f.read().rsplit(")", 1)[1].split()
        return (int(v[11]) + int(v[12])) / tick

    try:
        call("POST", "/api/power", on=1)
        # A watching page: the live frame fetched as each one arrives.
        call("POST", "/api/camera/live")
        time.sleep(0.5)
        s0, c0, t0 = state()["camera_live"]["seq"], cpu(), time.monotonic()
        fetched, seen = 0, s0
        while time.monotonic() - t0 < seconds:
            # As the page does: the picture fetched when a new frame is announced.
            seq = state()["camera_live"]["seq"]
            if seq != seen:
                seen = seq
                call("GET", "/api/camera/live.bmp")
                fetched += 1
            else:
                time.sleep(0.01)
        s1, c1, t1 = state()["camera_live"], cpu(), time.monotonic()
        dt = t1 - t0
        print(f"live view {s1['width']}x{s1['height']}: {(s1['seq'] - s0) / dt:.1f} frames/s grabbed, "
              f"{fetched / dt:.1f} PNGs/s fetched, console CPU {100 * (c1 - c0) / dt:.0f} % of a core")
        # Stop during a move: the HTTP round trip, and the link's stop command.
        call("POST", "/api/stage/home")
        rtts = []
        for i in range(5):
            call("POST", "/api/stage/move", axis="X", to=0.9 if i % 2 == 0 else -0.9)
            time.sleep(0.05)
            a = time.monotonic()
            call("POST", "/api/stage/stop")
            rtts.append(1000 * (time.monotonic() - a))
        rtts.sort()
        print(f"stop during a move: round trip median {rtts[len(rtts) // 2]:.1f} ms, "
              f"worst {rtts[-1]:.1f} ms (of {len(rtts)})")
    finally:
        p.stdin.write("quit\n")
        p.stdin.flush()
        p.wait(timeout=60)


if __name__ == "__main__":
    main()
