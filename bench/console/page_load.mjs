// The console's page in the system's headless Chromium (puppeteer-core from
// tests/console, npm ci there): time from navigation start to the load event and to
// the first live frame shown, over several fresh loads; then the live pictures the
// page shows in a second, over five.  Not a test: it prints what it measured.  Usage: node page_load.mjs QX_CONSOLE [LOADS] [--camera COMMAND]...
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { createInterface } from "node:readline";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "..", "..", "tests", "console", "package.json"));
const puppeteer = require("puppeteer-core");

const [exe, ...rest] = process.argv.slice(2);
const camera = [];
let loads = 5;
for (let i = 0; i < rest.length; ++i) {
  if (rest[i] === "--camera") camera.push("--camera", rest[++i]);
  else loads = Number(rest[i]);
}
const proc = spawn(exe, ["--sim", "xrtv", "--port", "0", ...camera], { stdio: ["pipe", "pipe", "ignore"] });
const url = await new Promise((resolve) => createInterface({ input: proc.stdout }).once("line", resolve));
const token = new URL(url).searchParams.get("token");
await fetch(new URL(`/api/power?token=${token}&on=1`, url), { method: "POST" });

const browser = await puppeteer.launch({
  executablePath: process.env.QX_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
});
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
try {
  const toLoad = [], toFrame = [];
  for (let i = 0; i < loads; ++i) {
    const page = await browser.newPage();
    // The first live picture decoded, on the page's clock (0 = navigation start).
    await page.evaluateOnNewDocument(() => {
      window.qxFrames = 0;
      document.addEventListener("load", (e) => {
        if (e.target.id !== "live") return;
        ++window.qxFrames;
        if (window.qxFirstFrame === undefined) window.qxFirstFrame = performance.now();
      }, true);
    });
    await page.goto(url, { waitUntil: "load" });
    await page.waitForFunction(() => window.qxFirstFrame !== undefined, { timeout: 60000 });
    const t = await page.evaluate(() => ({
      load: performance.getEntriesByType("navigation")[0].loadEventStart,
      frame: window.qxFirstFrame,
    }));
    toLoad.push(t.load);
    toFrame.push(t.frame);
    if (i + 1 < loads) {
      await page.close();
      continue;
    }
    const n0 = await page.evaluate(() => window.qxFrames);
    const t0 = Date.now();
    await new Promise((r) => setTimeout(r, 5000));
    const n1 = await page.evaluate(() => window.qxFrames);
    console.log(`live view in the page: ${((n1 - n0) / ((Date.now() - t0) / 1000)).toFixed(1)} pictures/s shown`);
  }
  console.log(`page load (${loads} fresh loads): load event median ${median(toLoad).toFixed(1)} ms ` +
              `(worst ${Math.max(...toLoad).toFixed(1)}), first live frame median ${median(toFrame).toFixed(1)} ms ` +
              `(worst ${Math.max(...toFrame).toFixed(1)})`);
} finally {
  await browser.close();
  proc.stdin.write("quit\n");
}
