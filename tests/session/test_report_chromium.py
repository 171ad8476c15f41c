#!/usr/bin/env python3
"""qx-session's report.html rendered by a headless Chromium: the page loads without a
console message (a refused reference, a script error), every picture decodes, and the
screenshot shows a page, not a blank.

Environment: QX_SESSION (the program), CHROMIUM (optional: the browser; else chromium
or chromium-browser on PATH).  Status 77 (skipped) without a browser."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

SKIP = 77
TIMEOUT = 90  # seconds for each browser run


def browser():
    named = os.environ.get("CHROMIUM")
    if named:
        return named if os.access(named, os.X_OK) else None
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


def run_browser(exe, profile, extra, page):
    args = [exe, "--headless", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
            "--disable-extensions", "--disable-background-networking", "--disable-sync",
            "--disable-component-update", "--disable-default-apps", "--mute-audio",
            "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0",
            "--virtual-time-budget=10000", "--window-size=800,1000", "--hide-scrollbars"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")  # the sandbox refuses to run as root
    return subprocess.run(args + extra + ["file://" + page], capture_output=True, text=True,
                          timeout=TIMEOUT, env=dict(os.environ, HOME=profile))


def png_pixels(path):
    """Width, height, channels and the unfiltered pixel rows of an 8-bit PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    depth, colour = header[8], header[9]
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or header[12] != 0:
        raise ValueError(f"unexpected PNG kind: depth {depth}, colour {colour}")
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 255
        elif kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = line[i - channels] if i >= channels else 0
                b, c = prev[i], prev[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, channels, rows


# Written into a copy of the page: after the load, every picture's state goes into
# the document, which --dump-dom prints.
CHECKER = """<script>
window.addEventListener('load', function () {
  var imgs = document.images, bad = [];
  for (var i = 0; i < imgs.length; ++i)
    if (!imgs[i].complete || imgs[i].naturalWidth === 0) bad.push(imgs[i].alt);
  var out = document.createElement('pre');
  out.id = 'qx-check';
  out.textContent = 'images ' + imgs.length + ' broken [' + bad.join('|') + '] text ' +
                    document.body.innerText.trim().length + ' bar values ' +
                    document.querySelectorAll('.ticks span').length;
  document.body.appendChild(out);
});
</script>"""


def session(work, name, *args):
    """Runs qx-session into work/name; gives report.html's path (None on a failure to
    write it)."""
    out = os.path.join(work, name)
    subprocess.run([os.environ["QX_SESSION"], *args, "--out", out, "--quiet"], capture_output=True, text=True,
                   timeout=TIMEOUT)
    page = os.path.join(out, "report.html")
    return page if os.path.exists(page) else None


def screenshot(exe, work, name, page, size):
    shot = os.path.join(work, name + ".png")
    run_browser(exe, os.path.join(work, "profile-" + name), ["--screenshot=" + shot, "--window-size=" + size],
                page)
    if os.environ.get("QX_KEEP_SHOTS"):  # to look at them
        shutil.copy(shot, os.path.join(os.environ["QX_KEEP_SHOTS"], name + ".png"))
    return png_pixels(shot) if os.path.exists(shot) else None


def colour_is(px, rgb, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(px, rgb))


def failed_step_lines(exe, work):
    """A failed step's messages on the page: one line each.  The page is shown wide
    enough that no message wraps; the failed row (its pink background) then holds as
    many lines of text as the step printed messages."""
    page = session(work, "nak", "--sim", "xrtv", "--fault", "ramp-nak")
    if page is None:
        return ["qx-session --fault ramp-nak wrote no report"]
    with open(os.path.join(os.path.dirname(page), "session.json"), encoding="utf-8") as f:
        import json
        failed = [s for s in json.load(f)["steps"] if s["result"] != 0]
    lines = [line for line in failed[0]["detail"].splitlines() if line.strip()]
    with open(page, encoding="utf-8") as f:
        html = f.read()
    wide = os.path.join(work, "nak-wide.html")
    with open(wide, "w", encoding="utf-8") as f:
        f.write(html.replace("max-width:1100px", "max-width:none"))
    pixels = screenshot(exe, work, "failed-step", wide, "1800,1200")
    if pixels is None:
        return ["no screenshot of the failed session's page"]
    width, height, channels, rows = pixels
    pink = [y for y, row in enumerate(rows)
            if sum(colour_is(row[x:x + 3], (253, 226, 226), 3) for x in range(0, width * channels, channels))
            > width // 3]
    if not pink:
        return ["no failed row (pink) on the failed session's page"]
    top, bottom = min(pink), max(pink)
    # A line of text: rows with ink, gaps of a row or two inside it (the dot of an i).
    bands, blank = 0, 3
    for y in range(top, bottom + 1):
        row = rows[y]
        ink = any(max(row[x:x + 3]) < 140 for x in range(0, width * channels, channels))
        bands += ink and blank >= 3
        blank = 0 if ink else blank + 1
    print(f"failed row: {bottom - top + 1} px high, {bands} lines of text, {len(lines)} messages")
    if bands != len(lines) or len(lines) < 2:
        return [f"the failed step's {len(lines)} message lines show as {bands} lines of text"]
    return []


def ramp_svg(page):
    import base64
    with open(page, encoding="utf-8") as f:
        m = re.search(r'data:image/svg\+xml;base64,([^"]+)"', f.read())
    return base64.b64decode(m.group(1)) if m else None


def ramp_pictures(exe, work, page):
    """The ramp played, as drawn: the offset's label in the margin right of the plot
    (not over the curve), and a ramp the device plays itself (KST) showing the sweep."""
    failures = []
    svg = ramp_svg(page)
    if svg is None:
        return ["no ramp picture in the report"]
    path = os.path.join(work, "ramp.svg")
    with open(path, "wb") as f:
        f.write(svg)
    width, height, channels, rows = screenshot(exe, work, "ramp", path, "900,480")
    # Where the picture's plot area ends, in its own units and so on the screen.
    root = ET.fromstring(svg)
    area = next(e for e in root.iter() if e.get("class") == "plot-area")
    right = int(width * (float(area.get("x")) + float(area.get("width"))) / float(root.get("width"))) + 2
    red_beside = sum(colour_is(row[x:x + 3], (204, 51, 51), 60) for row in rows
                     for x in range(right * channels, width * channels, channels))
    print(f"ramp picture: {red_beside} red pixels of the offset label right of the plot")
    if red_beside < 20:
        failures.append("the offset's label is not beside the plot")

    kst = session(work, "kst", "--sim", "kst")
    svg = ramp_svg(kst) if kst else None
    if svg is None:
        return failures + ["no ramp picture in the KST report"]
    path = os.path.join(work, "kst-ramp.svg")
    with open(path, "wb") as f:
        f.write(svg)
    width, height, channels, rows = screenshot(exe, work, "kst-ramp", path, "900,480")
    blue = [(x // channels, y) for y, row in enumerate(rows) for x in range(0, width * channels, channels)
            if colour_is(row[x:x + 3], (31, 78, 156), 40)]
    xs = sorted({x for x, _ in blue})
    ys = sorted({y for _, y in blue})
    print(f"KST ramp picture: {len(blue)} blue pixels over x {xs[:1]}..{xs[-1:]} y {ys[:1]}..{ys[-1:]}")
    if len(blue) < 300 or xs[-1] - xs[0] < width // 2 or ys[-1] - ys[0] < height // 3:
        failures.append("the KST ramp's picture shows no sweep across the plot")
    return failures


def main():
    exe = browser()
    if not exe:
        print("skipped: no browser: CHROMIUM names none, or no chromium on PATH "
              "(install the distribution's chromium)")
        return SKIP
    work = tempfile.mkdtemp(prefix="qx-report-")
    try:
        out = os.path.join(work, "out")
        session = subprocess.run([os.environ["QX_SESSION"], "--sim", "xrtv", "--out", out, "--quiet"],
                                 capture_output=True, text=True, timeout=TIMEOUT)
        if session.returncode != 0:
            print("qx-session failed:", session.returncode, session.stdout, session.stderr)
            return 1
        page = os.path.join(out, "report.html")
        failures = []

        # The page as written: no console message at all, and a screenshot.
        shot = os.path.join(work, "shot.png")
        r = run_browser(exe, os.path.join(work, "profile1"), ["--screenshot=" + shot], page)
        console = [line for line in r.stderr.splitlines() if "CONSOLE" in line]
        if console:
            failures.append("console messages:\n  " + "\n  ".join(console))
        if not os.path.exists(shot):
            failures.append(f"no screenshot (status {r.returncode}):\n{r.stderr[-2000:]}")
        else:
            width, height, channels, rows = png_pixels(shot)
            colours, ink = set(), 0
            for line in rows:
                for x in range(0, width * channels, channels):
                    px = bytes(line[x:x + 3])
                    colours.add(px)
                    ink += px != b"\xff\xff\xff"
            share = ink / (width * height)
            print(f"screenshot {width}x{height}: {len(colours)} colours, {share:.1%} not white")
            if len(colours) < 64 or share < 0.05:
                failures.append(f"the screenshot is blank or nearly ({len(colours)} colours, {share:.1%} ink)")

        # A copy with the checker (the page's policy allows no script): every picture
        # decoded, and text on the page.
        with open(page, encoding="utf-8") as f:
            html = f.read()
        checked = html.replace("default-src 'none';", "default-src 'none'; script-src 'unsafe-inline';")
        checked = checked.replace("</body>", CHECKER + "</body>")
        copy = os.path.join(work, "checked.html")
        with open(copy, "w", encoding="utf-8") as f:
            f.write(checked)
        r = run_browser(exe, os.path.join(work, "profile2"), ["--dump-dom"], copy)
        m = re.search(r"images (\d+) broken \[([^\]]*)\] text (\d+) bar values (\d+)", r.stdout)
        if not m:
            failures.append(f"the page did not finish loading (status {r.returncode}):\n{r.stderr[-2000:]}")
        else:
            images, broken, text = int(m.group(1)), m.group(2), int(m.group(3))
            if int(m.group(4)) != 10:
                failures.append(f"{m.group(4)} values beside the colour bars; the phase and residual maps have 5 each")
            print(f"{images} images, broken: [{broken}], {text} characters of text")
            if images != 8:
                failures.append(f"{images} images on the page; five frames, phase, residual and ramp are 8")
            if broken:
                failures.append("broken images: " + broken)
            if text < 500:
                failures.append(f"only {text} characters of text")
        failures += failed_step_lines(exe, work)
        failures += ramp_pictures(exe, work, page)
        for f in failures:
            print("FAIL:", f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
