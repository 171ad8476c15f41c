// Browser scenarios of qx-console on a simulated XRTV, in the system's headless
// Chromium driven by puppeteer-core.  Usage: node browser.mjs QX_CONSOLE SHOT_DIR
// Exit 77 (skipped) without a browser or without the npm client (npm ci here).
import { spawn } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { createInterface } from "node:readline";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const [exe, shots] = process.argv.slice(2);
const browserPath = process.env.QX_CHROMIUM || "/usr/bin/chromium";
if (!existsSync(browserPath)) {
  console.log(`skipped: no browser at ${browserPath}`);
  process.exit(77);
}
const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, "node_modules", "puppeteer-core"))) {
  console.log(`skipped: no node_modules in ${here} (run npm ci there)`);
  process.exit(77);
}
const puppeteer = (await import("puppeteer-core")).default;
mkdirSync(shots, { recursive: true });

const failures = [];
function check(cond, what) {
  if (!cond) {
    failures.push(what);
    console.log("FAIL:", what);
  }
}

const proc = spawn(exe, ["--sim", "xrtv", "--port", "0"], { stdio: ["pipe", "pipe", "inherit"] });
const url = await new Promise((resolve, reject) => {
  createInterface({ input: proc.stdout }).once("line", resolve);
  proc.once("exit", (code) => reject(new Error(`qx-console ended with ${code}`)));
});
const token = new URL(url).searchParams.get("token");
const api = async (path) => (await fetch(new URL(`${path}?token=${token}`, url))).json();

const browser = await puppeteer.launch({
  executablePath: browserPath,
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
});
let quitCode = null;
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 1000 });
  const consoleErrors = [];
  page.on("console", (m) => {
    if (m.type() === "error") consoleErrors.push(m.text());
  });
  page.on("pageerror", (e) => consoleErrors.push(String(e)));
  let step = 0;
  const wait = async (fn, ...args) => {
    ++step;
    try {
      return await page.waitForFunction(fn, { timeout: 60000 }, ...args);
    } catch (e) {
      throw new Error(`wait ${step} (${String(fn).slice(0, 90)}): ${e.message}; console: ${consoleErrors.join(" | ")}`);
    }
  };
  const text = (sel) => page.$eval(sel, (e) => e.textContent);

  // The page loads, its event stream arrives, and nothing is logged as an error.
  await page.goto(url, { waitUntil: "load" });
  await wait(() => document.getElementById("power").textContent === "off");
  check((await text("#family")) === "xrtv", "the family is not shown");
  check(consoleErrors.length === 0, `console errors on load: ${consoleErrors.join(" | ")}`);

  // Power on shows the identity.
  await page.click("#power-on");
  await wait(() => document.getElementById("identity").textContent.includes("serial 4711"));
  check((await text("#identity")).includes("date 2310"), "the identity lacks the date");

  // A jog moves the stage, and the shown position follows the instrument's.
  await page.select("#axis", "X");
  await page.$eval("#jog-by", (e) => { e.value = "0.2"; });
  await page.click("#jog-plus");
  // Positions carry the axis's units (a linear axis: inches).
  await wait(() => document.getElementById("pos-X")?.textContent === "0.2000 in");
  const x = (await api("/api/state")).axes.find((a) => a.label === "X").position;
  check(Math.abs(x - 0.2) < 1e-3, `the stage's X is at ${x}, not 0.2`);
  await page.click("#jog-minus");
  await page.click("#jog-minus");
  await wait(() => document.getElementById("pos-X")?.textContent === "-0.2000 in");

  // Raising the light raises the live view's mean level (read from the picture shown).
  const liveMean = () =>
    page.evaluate(async () => {
      const img = document.getElementById("live");
      // The picture is replaced a few times a second: wait for one to be whole.
      for (let i = 0; i < 50; ++i) {
        try {
          await img.decode();
          if (img.naturalWidth) break;
        } catch (e) {
          await new Promise((r) => setTimeout(r, 20));
        }
      }
      if (!img.complete || !img.naturalWidth) return -1;
      const c = document.createElement("canvas");
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      let sum = 0;
      for (let i = 0; i < d.length; i += 4) sum += d[i];
      return sum / (d.length / 4);
    });
  await page.$eval("#light-set", (e) => { e.value = "10"; });
  await page.click("#light-apply");
  await wait(() => document.getElementById("light-percent").textContent === "10.0");
  // The picture read is one grabbed after the light was set (the page marks the frame it shows).
  const shownAfter = (s) => Number(document.getElementById("live").dataset.seq || 0) > s + 3;
  const seqAt = Number(await text("#seq"));
  await wait(shownAfter, seqAt);
  const dim = await liveMean();
  await page.$eval("#light-set", (e) => { e.value = "45"; });
  await page.click("#light-apply");
  await wait(() => document.getElementById("light-percent").textContent === "45.0");
  const seqAt2 = Number(await text("#seq"));
  await wait(shownAfter, seqAt2);
  const bright = await liveMean();
  check(dim > 0 && bright > dim * 1.5, `the live view's mean went from ${dim} to ${bright} as the light rose`);

  // A plot of the first ramp and a grab's phase, for the screenshots.
  await page.click("#ramp-plot");
  await wait(() => document.querySelector("#plot svg") !== null);
  // A loaded ramp is named by the data file the library read for it.
  await page.select("#ramp", "1");
  await page.click("#ramp-load");
  await wait(() => document.getElementById("ramp-loaded").textContent !== "-");
  const loaded = await text("#ramp-loaded");
  await wait((f) => document.getElementById("messages").textContent.includes(`Loaded ramp file "${f}"`), loaded);
  await page.select("#ramp", "0");
  await page.click("#grab");
  await wait(() => document.getElementById("grab-info").textContent.startsWith("5 frames"));

  // A silent board during a ramp: the ramp panel names the error and its step; once
  // the fault is cleared the console goes on working.
  await page.click('button[data-fault="scan-silence"]');
  await page.click("#ramp-start");
  await wait(() => /^ERR_[A-Z0-9_]+ at [a-z]/.test(document.getElementById("err-ramps").textContent));
  console.log("ramp panel:", await text("#err-ramps"));
  await page.screenshot({ path: join(shots, "console.png"), fullPage: true });
  await page.click("#fault-clear");
  await page.$eval("#light-set", (e) => { e.value = "30"; });
  await page.click("#light-apply");
  await wait(() => document.getElementById("light-percent").textContent === "30.0");
  await page.click("#jog-plus");
  await wait(() => Math.abs(parseFloat(document.getElementById("pos-X")?.textContent)) < 5e-4);
  check((await text("#err-light")) === "" && (await text("#err-stage")) === "", "errors after the fault was cleared");

  for (const id of ["instrument", "light", "stage", "ramps", "camera", "trace", "faults", "messages"]) {
    const el = await page.$(`#panel-${id}`);
    await el.screenshot({ path: join(shots, `panel-${id}.png`) });
  }
  check(consoleErrors.every((e) => /status of 409/.test(e)), `console errors: ${consoleErrors.join(" | ")}`);
} catch (e) {
  check(false, String(e));
} finally {
  await browser.close();
  proc.stdin.write("quit\n");
  quitCode = await new Promise((resolve) => proc.once("exit", resolve));
}
check(quitCode === 0, `qx-console ended with ${quitCode}`);
console.log(failures.length ? `${failures.length} failures` : `all browser scenarios passed; screenshots in ${shots}`);
process.exit(failures.length ? 1 : 0);
