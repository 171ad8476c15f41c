"""qx-console on a simulated family: live-view frames per second and the console's CPU
while a client watches as the page does, then, for stops sent during moves, the
request's round trip and the time from the request to the stop command on the
motion controller's link (the link trace's stamps are the monotonic clock's, as
Python's time.monotonic() on Linux).  Not a test: it prints what it measured.
Usage: console_bench.py QX_CONSOLE [FAMILY] [SECONDS] [--camera COMMAND]..."""
import json
import os
import subprocess
import sys
import time
import urllib.parse
import urllib.request


def main():
    args, camera = [], []
    argv = sys.argv[1:]
    while argv:
        a = argv.pop(0)
        if a == "--camera":
            camera += ["--camera", argv.pop(0)]
        else:
            args.append(a)
    exe = args[0]
    family = args[1] if len(args) > 1 else "xrtv"
    seconds = float(args[2]) if len(args) > 2 else 5.0
    p = subprocess.Popen([exe, "--sim", family, "--port", "0", *camera], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)
    url = p.stdout.readline().strip()
    u = urllib.parse.urlsplit(url)
    token = urllib.parse.parse_qs(u.query)["token"][0]
    base = f"{u.scheme}://{u.netloc}"

    def call(method, path, headers=False, **params):
        params["token"] = token
        r = urllib.request.Request(f"{base}{path}?{urllib.parse.urlencode(params)}", method=method,
                                   data=b"" if method == "POST" else None)
        with urllib.request.urlopen(r, timeout=60) as f:
            return (f.read(), f.headers) if headers else f.read()

    def state():
        return json.loads(call("GET", "/api/state"))

    tick = os.sysconf("SC_CLK_TCK")

    def cpu():
        with open(f"/proc/{p.pid}/stat") as f:
            v = f.read().rsplit(")", 1)[1].split()
        return (int(v[11]) + int(v[12])) / tick

    try:
        call("POST", "/api/power", on=1)
        # A watching page: each frame asked for as soon as the last one arrived.
        call("POST", "/api/camera/live")
        time.sleep(0.5)
        s0, c0, t0 = state()["camera_live"]["seq"], cpu(), time.monotonic()
        shown, seq = 0, s0
        while time.monotonic() - t0 < seconds:
            body, h = call("GET", "/api/camera/live.bmp", headers=True, after=seq)
            if h.get("X-Frame-Seq"):
                seq = int(h["X-Frame-Seq"])
                shown += 1
        s1, c1, t1 = state()["camera_live"], cpu(), time.monotonic()
        dt = t1 - t0
        print(f"live view {s1['width']}x{s1['height']}: {(s1['seq'] - s0) / dt:.1f} frames/s grabbed, "
              f"{shown / dt:.1f} pictures/s fetched ({len(body)} bytes each), "
              f"console CPU {100 * (c1 - c0) / dt:.0f} % of a core")
        # Stops during moves: the HTTP round trip, and the stop command ("ST") on the link.
        call("POST", "/api/stage/home")
        rtts, links = [], []
        for i in range(5):
            call("POST", "/api/stage/move", axis="X", to=0.9 if i % 2 == 0 else -0.9)
            time.sleep(0.05)
            last = json.loads(call("GET", "/api/trace"))
            after = last[-1]["seq"] if last else 0
            a = time.monotonic()
            call("POST", "/api/stage/stop")
            rtts.append(1000 * (time.monotonic() - a))
            for line in json.loads(call("GET", "/api/trace", after=after, filter="> 53 54 20")):
                links.append(1000 * (float(line["text"].split()[1]) - a))
                break
        rtts.sort()
        links.sort()
        print(f"stop during a move: round trip median {rtts[len(rtts) // 2]:.1f} ms, "
              f"worst {rtts[-1]:.1f} ms (of {len(rtts)})")
        if links:
            print(f"stop request to the stop command on the link: median {links[len(links) // 2]:.1f} ms, "
                  f"worst {links[-1]:.1f} ms (of {len(links)})")
        else:
            print("stop request to the stop command on the link: no stop command in the trace")
    finally:
        p.stdin.write("quit\n")
        p.stdin.flush()
        p.wait(timeout=60)


if __name__ == "__main__":
    main()
