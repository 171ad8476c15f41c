"""Request-level checks of qx-console on a simulated instrument: who gets in, what bad
input gets, and many clients at once.  Usage: test_requests.py QX_CONSOLE"""
import json
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


class Console:
    def __init__(self, exe, *args, runner=()):
        # runner: what starts the program (Wine's loader for a Windows build), or nothing
        self.p = subprocess.Popen([*runner, exe, "--port", "0", *args], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.url = self.p.stdout.readline().strip()
        u = urllib.parse.urlsplit(self.url)
        self.base = f"{u.scheme}://{u.netloc}"
        self.host = u.netloc
        self.token = urllib.parse.parse_qs(u.query)["token"][0]

    def request(self, method, path, params=None, token=True, headers=None, jobs=None):
        q = dict(params or {})
        if token is True:
            q["token"] = self.token
        elif token:
            q["token"] = token
        url = self.base + path + ("?" + urllib.parse.urlencode(q) if q else "")
        r = urllib.request.Request(url, method=method, headers=headers or {},
                                   data=b"" if method == "POST" else None)
        try:
            with urllib.request.urlopen(r, timeout=60) as f:
                if jobs is not None:  # the order the console's worker ran the job in
                    jobs.append(int(f.headers.get("X-Qx-Job", "0")))
                return f.status, f.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def json(self, method, path, params=None):
        status, body = self.request(method, path, params)
        return status, json.loads(body)

    def state(self):
        status, s = self.json("GET", "/api/state")
        assert status == 200
        return s

    def quit(self):
        self.p.stdin.write("quit\n")
        self.p.stdin.flush()
        try:
            return self.p.wait(timeout=60)
        except subprocess.TimeoutExpired:  # a hung console is a failure, not a leftover
            self.p.kill()
            self.p.wait()
            return "hung"


def axis(state, label):
    return next(a for a in state["axes"] if a["label"] == label)


def wait_until(console, pred, polls=1200):
    # Bounded by a number of polls, not by a time.
    for _ in range(polls):
        s = console.state()
        if pred(s):
            return s
        time.sleep(0.05)
    return console.state()


def test_token_and_origin(c):
    for method, path in [("GET", "/"), ("GET", "/api/state"), ("GET", "/api/events"),
                         ("POST", "/api/power"), ("GET", "/api/trace")]:
        for token in (None, "0" * 32, c.token[:-1], c.token + "0"):
            status, _ = c.request(method, path, {"on": "1"}, token=token)
            check(status == 403, f"{method} {path} with token {token!r}: {status}, not 403")
    status, body = c.request("GET", "/")
    check(status == 200 and b"<title>qx console</title>" in body, f"the page with the token: {status}")
    port = c.host.split(":")[1]
    for headers, want in [({"Origin": "http://evil.example"}, 403),
                          ({"Origin": "null"}, 403),
                          ({"Origin": f"http://{c.host}.evil.example"}, 403),
                          ({"Host": f"evil.example:{port}"}, 403),
                          ({"Host": f"127.0.0.1.evil.example:{port}"}, 403),
                          ({"Host": "127.0.0.1:1"}, 403),
                          ({"Origin": f"http://{c.host}"}, 200),
                          ({"Host": f"localhost:{port}", "Origin": f"http://localhost:{port}"}, 200)]:
        status, _ = c.request("GET", "/api/state", headers=headers)
        check(status == want, f"headers {headers}: {status}, not {want}")
    # A refused command changes nothing.
    status, _ = c.request("POST", "/api/power", {"on": "1"}, headers={"Origin": "http://evil.example"})
    check(status == 403 and not c.state()["powered"], "a foreign page powered the instrument")


def test_bad_input(c):
    status, body = c.json("POST", "/api/power", {"on": "1"})
    check(status == 200, f"power on: {status} {body}")
    before = c.state()
    ramps = len(before["ramps"])
    cases = [
        ("POST", "/api/power", {}),
        ("POST", "/api/power", {"on": "yes"}),
        ("POST", "/api/power", {"on": "2"}),
        ("POST", "/api/light", {}),
        ("POST", "/api/light", {"percent": "abc"}),
        ("POST", "/api/light", {"percent": "101"}),
        ("POST", "/api/light", {"percent": "-1"}),
        ("POST", "/api/light", {"percent": "nan"}),
        ("POST", "/api/light", {"percent": "1" * 5000}),
        ("POST", "/api/light/agc", {"on": "1"}),
        ("POST", "/api/light/agc", {"on": "1", "target": "255"}),
        ("POST", "/api/stage/move", {"axis": "X"}),
        ("POST", "/api/stage/move", {"axis": "Q", "to": "0.1"}),
        ("POST", "/api/stage/move", {"axis": "XY", "to": "0.1"}),
        ("POST", "/api/stage/move", {"axis": "X", "to": "inf"}),
        ("POST", "/api/stage/move", {"axis": "X", "to": "5"}),
        ("POST", "/api/stage/move", {"axis": "X", "to": "0.1x"}),
        ("POST", "/api/stage/jog", {"axis": "X", "by": "3"}),
        ("POST", "/api/stage/jog", {"axis": "X"}),
        ("GET", "/api/ramps/plot", {"index": str(ramps)}),
        ("GET", "/api/ramps/plot", {"index": "-1"}),
        ("POST", "/api/ramps/load", {"index": "1.5"}),
        ("POST", "/api/ramps/start", {}),
        ("POST", "/api/camera/grab", {"frames": "0"}),
        ("POST", "/api/camera/grab", {"frames": "65"}),
        ("POST", "/api/camera/grab", {"frames": "99999999999999999999"}),
        ("GET", "/api/camera/frame", {"index": "0", "format": "tiff"}),
        ("GET", "/api/camera/frame", {"index": "x", "format": "png"}),
        ("GET", "/api/camera/live.bmp", {"after": "-1"}),
        ("GET", "/api/trace", {"after": "-3"}),
        ("GET", "/api/trace", {"filter": "x" * 65}),
        ("GET", "/api/messages", {"after": "z"}),
        ("POST", "/api/sim/fault", {"kind": "can-bridge-lost"}),
        ("POST", "/api/sim/fault", {}),
    ]
    for method, path, params in cases:
        status, body = c.request(method, path, params)
        try:
            why = json.loads(body).get("error", "")
        except ValueError:
            why = ""
        check(status == 400 and len(why) > 5, f"{method} {path} {params}: {status} {body[:80]!r}")
    after = c.state()
    check(after["commands"] == before["commands"], "a bad request reached the library "
          f"({before['commands']} commands before, {after['commands']} after)")
    check(after["light"] == before["light"] and after["axes"] == before["axes"], "a bad request changed something")


def test_concurrent_polling(c):
    c.json("POST", "/api/stage/home")
    answers, errors = [], []
    done = threading.Event()

    def poller():
        n = 0
        while not done.is_set() or n < 5:
            try:
                status, body = c.request("GET", "/api/state")
                json.loads(body)
                answers.append(status)
            except Exception as e:  # every answer must arrive
                errors.append(repr(e))
            n += 1

    threads = [threading.Thread(target=poller) for _ in range(20)]
    for t in threads:
        t.start()
    status, body = c.json("POST", "/api/stage/move", {"axis": "X", "to": "0.375"})
    check(status == 200, f"move: {status} {body}")
    s = wait_until(c, lambda s: abs(axis(s, "X")["position"] - 0.375) < 1e-3)
    status, body = c.json("POST", "/api/stage/jog", {"axis": "Y", "by": "-0.25"})
    check(status == 200, f"jog: {status} {body}")
    s = wait_until(c, lambda s: abs(axis(s, "Y")["position"] + 0.25) < 1e-3)
    done.set()
    for t in threads:
        t.join()
    check(not errors, f"polls without an answer: {errors[:3]}")
    check(len(answers) >= 100 and all(a == 200 for a in answers), f"{len(answers)} polls, not all 200")
    check(abs(axis(s, "X")["position"] - 0.375) < 1e-3, f"X ended at {axis(s, 'X')['position']}, not 0.375")
    check(abs(axis(s, "Y")["position"] + 0.25) < 1e-3, f"Y ended at {axis(s, 'Y')['position']}, not -0.25")


def test_stop_first(c):
    # A ramp under a silent board holds the worker until the link gives up; jobs queue
    # behind it, and a stop sent last goes to the front of the queue.  The state shows
    # how many jobs wait: three grabs, then four with the stop, and no job taken in
    # between, prove the stop joined the queue while the ramp still held the worker.
    # How long the link takes to give up varies: a round in which the ramp ended before
    # that was seen is played again.
    def queued_or_ramp_ended(count, answered):
        for _ in range(4000):  # bounded by a number of polls, not by a time
            if "ramp" in answered:
                return False
            if c.state()["queued"] >= count:
                return True
        return False

    for attempt in range(6):
        status, body = c.json("POST", "/api/sim/fault", {"kind": "scan-silence"})
        check(status == 200, f"inject: {status} {body}")
        answered, bodies, lock = {}, {}, threading.Lock()

        def run(name, method, path, params=None):
            job = []
            status, body = c.request(method, path, params, jobs=job)
            with lock:
                answered[name] = job[0] if job else 0  # the job's place in the worker's order
                bodies[name] = (status, body)

        before = c.state()["commands"]
        slow = threading.Thread(target=run, args=("ramp", "POST", "/api/ramps/start", {"index": "0"}))
        slow.start()
        wait_until(c, lambda s: s["commands"] > before)  # the ramp's job has begun
        grabs = [threading.Thread(target=run, args=(f"grab{i}", "POST", "/api/camera/grab", {"frames": "1"}))
                 for i in range(3)]
        for t in grabs:
            t.start()
        held = queued_or_ramp_ended(3, answered)
        stop = threading.Thread(target=run, args=("stop", "POST", "/api/stage/stop"))
        stop.start()
        held = held and queued_or_ramp_ended(4, answered)
        for t in [slow, stop, *grabs]:
            t.join()
        status, _ = c.json("POST", "/api/sim/clear")
        check(status == 200, "clear")
        if not held:
            continue  # the ramp ended before the stop was seen queued: no order to see
        order = sorted(answered, key=answered.get)
        check(all(0 < answered["stop"] < answered[f"grab{i}"] for i in range(3)),
              f"the stop did not run before the queued grabs: {order} {answered} ({bodies})")
        ramps = c.state()["errors"].get("ramps")
        check(ramps is not None and ramps["error"].startswith("ERR_") and ramps["step"],
              f"the ramp panel shows no error by name and step: {ramps}")
        # The request's answer, as the panel, says what the library printed as it failed.
        answer = json.loads(bodies["ramp"][1])
        check(bodies["ramp"][0] == 409 and answer["detail"] and answer["detail"] == ramps["detail"],
              f"the failed ramp's answer {answer} and the panel's {ramps}")
        break
    else:
        check(False, "in six rounds the silent ramp never held the worker until the stop was queued")
    status, body = c.json("POST", "/api/light", {"percent": "30"})
    check(status == 200, f"the light after the fault was cleared: {status} {body}")


def test_clear_disarms(c):
    # A fault cleared before it struck is gone: the next ramp plays.
    status, body = c.json("POST", "/api/sim/fault", {"kind": "scan-silence"})
    check(status == 200, f"inject: {status} {body}")
    status, body = c.json("POST", "/api/sim/clear")
    check(status == 200, f"clear: {status} {body}")
    status, body = c.json("POST", "/api/ramps/start", {"index": "0"})
    check(status == 200, f"a ramp after an armed scan-silence was cleared: {status} {body}")


def bmp_grey(data):
    """The pixels of an 8-bit paletted BMP, top row first, and its palette."""
    check(data[:2] == b"BM" and int.from_bytes(data[2:6], "little") == len(data), "not a whole BMP")
    offset = int.from_bytes(data[10:14], "little")
    w, h = (int.from_bytes(data[18 + 4 * i:22 + 4 * i], "little", signed=True) for i in range(2))
    bpp, compression = int.from_bytes(data[28:30], "little"), int.from_bytes(data[30:34], "little")
    check(bpp == 8 and compression == 0 and h > 0, f"BMP of {bpp} bits, compression {compression}, height {h}")
    palette = [tuple(data[54 + 4 * i:57 + 4 * i]) for i in range(256)]
    row = (w + 3) // 4 * 4
    rows = [data[offset + row * y:offset + row * y + w] for y in range(h)][::-1]
    check(len(data) == offset + row * h, f"{len(data)} bytes for {w}x{h} rows of {row}")
    return w, h, rows, palette


def test_live_picture(c):
    # The live picture: the frame in grey, one byte a pixel at 8 bits; the next one
    # asked for after it is a newer frame.
    status, data = c.request("GET", "/api/camera/live.bmp")
    check(status == 200, f"live picture: {status}")
    w, h, rows, palette = bmp_grey(data)
    check((w, h) == (322, 240), f"live picture of {w}x{h}")
    check(palette == [(g, g, g) for g in range(256)], "the live picture's palette is not the grey ramp")
    mean = sum(sum(r) for r in rows) / (w * h)
    shown = c.state()["camera_live"]["mean"]
    check(abs(mean - shown) < 0.05 * shown + 1, f"the live picture's mean {mean:.1f}, the frame's {shown:.1f}")
    seqs = []
    for _ in range(3):
        q = urllib.request.urlopen(f"{c.base}/api/camera/live.bmp?token={c.token}&after={seqs[-1] if seqs else 0}",
                                   timeout=60)
        seqs.append(int(q.headers["X-Frame-Seq"]))
        q.read()
    check(seqs[0] < seqs[1] < seqs[2], f"frames after one another: {seqs}")


def main():
    exe = sys.argv[1]
    c = Console(exe, "--sim", "xrtv")
    check(c.url.startswith("http://127.0.0.1:") and len(c.token) == 32, f"first line: {c.url!r}")
    try:
        test_token_and_origin(c)
        test_bad_input(c)
        test_concurrent_polling(c)
        test_stop_first(c)
        test_clear_disarms(c)
    finally:
        rc = c.quit()
    check(rc == 0, f"quit: exit status {rc}")
    err = c.p.stderr.read()
    check("ERROR: AddressSanitizer" not in err and "runtime error" not in err, f"sanitizer: {err[-2000:]}")
    # --listen elsewhere warns.
    w = Console(exe, "--sim", "xrtv", "--listen", "0.0.0.0")
    status, _ = w.request("GET", "/api/state")
    check(status == 200, f"--listen 0.0.0.0: {status}")
    w.quit()
    check("warning" in w.p.stderr.read(), "--listen 0.0.0.0 printed no warning")
    # --camera reaches the simulated camera before it opens: the live view has its size;
    # a command the camera refuses ends the console with the camera's reason.  A width
    # that is no multiple of four shows the picture's row padding.
    k = Console(exe, "--sim", "xrtv", "--camera", "size 322 240", "--camera", "bits 8")
    k.json("POST", "/api/power", {"on": "1"})
    k.request("POST", "/api/camera/live")
    s = wait_until(k, lambda s: s["camera_live"]["seq"] > 0)
    live = s["camera_live"]
    check((live["width"], live["height"], live["bits"]) == (322, 240, 8), f"--camera: the live view is {live}")
    test_live_picture(k)
    check(k.quit() == 0, "--camera: quit")
    p = subprocess.run([exe, "--sim", "xrtv", "--camera", "size 5 5"], capture_output=True, text=True,
                       timeout=60)
    check(p.returncode != 0 and "--camera size 5 5:" in p.stderr and not p.stdout,
          f"a refused --camera: {p.returncode} {p.stderr!r}")
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("all request checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
