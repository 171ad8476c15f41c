/*
 * Serves the console's whole browser page as one HTML string, with its style and script inline and
 * no other files. The script reads the token from the page's own URL and adds it to each request
 * it makes. It keeps its panels current from the /api/events stream, fetches live frames one after
 * another from /api/camera/live.bmp, and polls the trace and messages every second. Each button
 * posts one /api/ call and shows a refusal in its panel's error line.
 */
#include "page.h"

namespace qx::tools::console {

// Builds the string on the first call as a function-local static and returns a reference to it, so
// later calls share the one copy.
const std::string &page_html()
{
    // Notes on the script: api() shows a failed answer as "error at step: detail" from the JSON
    // that bad() and the console return, and plain text, such as a 403 refusal, as its error
    // alone. update() rebuilds the axis, ramp and fault lists only when their labels, names or
    // kinds change, so a 200 ms state event does not reset the user's choice. Ramp names go in as
    // text, not markup. The live loop waits 100 ms after a 204 and 1 s after other failures, and
    // frees the previous frame's blob URL once the next is decoded.
    static const std::string page = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<title>qx console</title>
<link rel="icon" href="data:,">
<style>
body{font-family:sans-serif;margin:0;background:#eef0f3;color:#222;font-size:14px}
header{background:#234;color:#fff;padding:8px 14px;display:flex;align-items:center;gap:16px;position:sticky;top:0;z-index:2}
header h1{font-size:17px;margin:0;flex:1}
#stop{background:#c22;color:#fff;font-weight:bold;font-size:16px;border:0;border-radius:4px;padding:8px 22px;cursor:pointer}
main{display:grid;grid-template-columns:repeat(auto-fill,minmax(420px,1fr));gap:12px;padding:12px}
section{background:#fff;border-radius:6px;padding:10px 12px;box-shadow:0 1px 2px #0002}
section h2{font-size:15px;margin:0 0 8px}
.err{color:#b00;font-family:monospace;min-height:1em;white-space:pre-wrap}
.row{margin:4px 0;display:flex;gap:6px;align-items:center;flex-wrap:wrap}
table{border-collapse:collapse}td,th{padding:2px 8px;text-align:left}
input[type=number]{width:80px}
pre{background:#f6f6f6;height:160px;overflow:auto;font-size:11px;margin:4px 0}
#live{image-rendering:pixelated;width:320px;border:1px solid #999;background:#000;min-height:60px}
#hist{border:1px solid #999}
#plot svg{max-width:100%;height:auto}
.val{font-family:monospace}
</style></head><body>
<header><h1>qx console <span id="source" class="val"></span></h1><button id="stop" title="Stops every stage axis">STOP</button></header>
<main>
<section id="panel-instrument"><h2>Instrument</h2>
<table><tr><th>family</th><td id="family" class="val"></td></tr>
<tr><th>system</th><td id="system" class="val"></td></tr>
<tr><th>board / camera</th><td id="board" class="val"></td></tr>
<tr><th>power</th><td id="power" class="val"></td></tr>
<tr><th>identity</th><td id="identity" class="val"></td></tr></table>
<div class="row"><button id="power-on">Power on</button><button id="power-off">Power off</button></div>
<div class="err" id="err-instrument"></div></section>

<section id="panel-light"><h2>Light</h2>
<div class="row">level <span id="light-level" class="val"></span> counts, <span id="light-percent" class="val"></span> %, mode <span id="light-mode" class="val"></span>, target <span id="light-target" class="val"></span></div>
<div class="row"><input type="number" id="light-set" min="0" max="100" step="1" value="50"> % <button id="light-apply">Set</button></div>
<div class="row" id="agc-row">AGC target <input type="number" id="agc-target" min="1" max="254" value="150"><button id="agc-on">Start AGC</button><button id="agc-off">Stop AGC</button></div>
<div class="err" id="err-light"></div></section>

<section id="panel-stage"><h2>Stage</h2>
<table id="axes"></table>
<div class="row">axis <select id="axis"></select> to <input type="number" id="move-to" step="0.01" value="0"> <span id="move-units"></span><button id="move">Move</button></div>
<div class="row">jog <input type="number" id="jog-by" step="0.01" value="0.1"> <span id="jog-units"></span><button id="jog-minus">&minus;</button><button id="jog-plus">+</button><button id="home">Home</button></div>
<div class="row">position instrument: <span id="position" class="val">-</span></div>
<div class="err" id="err-stage"></div><div class="err" id="err-position"></div></section>

<section id="panel-ramps"><h2>Ramps</h2>
<div class="row"><select id="ramp"></select><button id="ramp-plot">Plot</button><button id="ramp-load">Load</button><button id="ramp-start">Start</button> loaded: <span id="ramp-loaded" class="val">-</span></div>
<div id="plot"></div>
<div class="err" id="err-ramps"></div></section>

<section id="panel-camera"><h2>Camera</h2>
<div class="row"><img id="live" alt="live view"><canvas id="hist" width="192" height="100"></canvas></div>
<div class="row">mean <span id="mean" class="val"></span>, saturated <span id="saturated" class="val"></span> %, frame <span id="seq" class="val"></span></div>
<div class="row">grab <input type="number" id="grab-n" min="1" max="64" value="5"> frames <button id="grab">Grab</button>
 frame <input type="number" id="dl-index" min="0" max="63" value="0"><button id="dl-png">PNG</button><button id="dl-pgm">PGM</button></div>
<div class="row">last grab: <span id="grab-info" class="val"></span></div>
<div class="err" id="err-camera"></div></section>

<section id="panel-trace"><h2>Link trace</h2>
<div class="row">filter <input id="trace-filter" placeholder="board, serial, can, text"></div>
<pre id="trace"></pre></section>

<section id="panel-faults"><h2>Simulator faults</h2>
<div class="row" id="fault-buttons"></div><div class="row"><button id="fault-clear">Clear faults</button></div>
<div class="err" id="err-faults"></div></section>

<section id="panel-messages"><h2>Messages</h2><pre id="messages"></pre></section>
</main>
<script>
"use strict";
const token = new URLSearchParams(location.search).get("token") || "";
const $ = id => document.getElementById(id);
let state = null, liveSeq = 0, histSeq = 0, traceAfter = 0, msgAfter = 0, traceLines = [];
function url(path, params) {
  const q = new URLSearchParams(params || {}); q.set("token", token);
  return path + "?" + q.toString();
}
function showError(panel, e) {
  const el = $("err-" + panel); if (!el) return;
  el.textContent = e ? (e.error + (e.step ? " at " + e.step : "") + (e.detail ? ": " + e.detail : "")) : "";
}
async function api(panel, method, path, params) {
  try {
    const r = await fetch(url(path, params), {method: method});
    const type = r.headers.get("Content-Type") || "";
    const body = type.startsWith("application/json") ? await r.json() : await r.text();
    if (!r.ok) { showError(panel, typeof body === "object" ? body : {error: String(body)}); return null; }
    return body;
  } catch (e) { showError(panel, {error: String(e)}); return null; }
}
function update(s) {
  state = s;
  $("source").textContent = s.family ? "simulated " + s.family : "";
  $("family").textContent = s.family || "(configuration)";
  $("system").textContent = s.system;
  $("board").textContent = s.board + " / " + s.camera;
  $("power").textContent = s.powered ? "on" : "off";
  $("identity").textContent = s.powered ? "serial " + s.identity.serial + ", date " + s.identity.date + ", software " + s.identity.software : "-";
  $("light-level").textContent = s.light.level; $("light-percent").textContent = Number(s.light.percent).toFixed(1);
  $("light-mode").textContent = s.light.mode ? "automatic" : "manual"; $("light-target").textContent = s.light.target;
  $("agc-row").style.display = s.light.agc ? "" : "none";
  const ax = $("axes"), sel = $("axis");
  ax.innerHTML = "<tr><th>axis</th><th>position</th><th>travel</th></tr>" + s.axes.map(a =>
    `<tr><td>${a.label}</td><td class="val" id="pos-${a.label}">${a.homed ? Number(a.position).toFixed(4) + " " + a.units : "not homed"}</td><td>${a.min} .. ${a.max} ${a.units}</td></tr>`).join("");
  const labels = s.axes.map(a => a.label).join();
  if (sel.dataset.labels !== labels) { sel.innerHTML = s.axes.map(a => `<option>${a.label}</option>`).join(""); sel.dataset.labels = labels; }
  $("position").textContent = s.position === null ? "-" : Number(s.position).toFixed(4) + " mm";
  const rs = $("ramp"), names = s.ramps.map(r => r.name).join("|");
  if (rs.dataset.names !== names) {
    rs.innerHTML = s.ramps.map((r, i) => `<option value="${i}"></option>`).join("");
    s.ramps.forEach((r, i) => { rs.options[i].textContent = `${i}: ${r.name} (${r.buckets} buckets, ${r.rate} Hz)`; });
    rs.dataset.names = names;
  }
  $("ramp-loaded").textContent = s.loadedRamp >= 0 ? s.ramps[s.loadedRamp] ? (s.ramps[s.loadedRamp].file || s.ramps[s.loadedRamp].name) : s.loadedRamp : "-";
  const unit = s.axes.find(a => a.label === sel.value);
  $("move-units").textContent = $("jog-units").textContent = unit ? unit.units : "";
  const c = s.camera_live;
  $("mean").textContent = Number(c.mean).toFixed(1); $("saturated").textContent = (100 * c.saturated).toFixed(2); $("seq").textContent = c.seq;
  if (c.seq > 0 && c.seq !== histSeq) { histSeq = c.seq; drawHist(c.histogram); }
  $("grab-info").textContent = s.grab.frames ? s.grab.frames + " frames; " + s.grab.phase : "-";
  for (const p of ["instrument", "light", "stage", "position", "ramps", "camera", "faults"]) showError(p, s.errors[p]);
  const fb = $("fault-buttons"), fl = s.faults.join();
  if (fb.dataset.faults !== fl) {
    fb.innerHTML = ""; fb.dataset.faults = fl;
    for (const f of s.faults) { const b = document.createElement("button"); b.textContent = f; b.dataset.fault = f; b.onclick = () => api("faults", "POST", "/api/sim/fault", {kind: f}); fb.appendChild(b); }
  }
  $("panel-faults").style.display = s.faults.length ? "" : "none";
}
function drawHist(h) {
  const cv = $("hist"), g = cv.getContext("2d"), max = Math.max(1, ...h);
  g.fillStyle = "#fff"; g.fillRect(0, 0, cv.width, cv.height); g.fillStyle = "#357";
  const w = cv.width / h.length;
  h.forEach((v, i) => { const y = cv.height * v / max; g.fillRect(i * w, cv.height - y, w - 1, y); });
}
const pause = ms => new Promise(r => setTimeout(r, ms));
// The live view: each frame asked for as soon as the last one is shown (the console
// answers when a newer one is there), so the page runs at the camera's rate.
async function live() {
  const img = $("live");
  for (;;) {
    if (document.hidden) { await pause(500); continue; }
    try {
      const r = await fetch(url("/api/camera/live.bmp", {after: liveSeq}));
      if (r.status !== 200) { await pause(r.status === 204 ? 100 : 1000); continue; }
      liveSeq = Number(r.headers.get("X-Frame-Seq")) || liveSeq;
      const old = img.src;
      img.src = URL.createObjectURL(await r.blob());
      await img.decode().catch(() => {});
      img.dataset.seq = liveSeq; // the frame shown
      if (old.startsWith("blob:")) URL.revokeObjectURL(old);
    } catch (e) { await pause(1000); }
  }
}
function connect() {
  const es = new EventSource(url("/api/events"));
  es.onmessage = ev => update(JSON.parse(ev.data));
  es.onerror = () => { es.close(); setTimeout(connect, 1000); };
}
async function poll() {
  const t = await api("trace", "GET", "/api/trace", {after: traceAfter});
  if (t && t.length) { traceAfter = t[t.length - 1].seq; traceLines = traceLines.concat(t.map(x => x.text)).slice(-400); }
  const f = $("trace-filter").value, tr = $("trace");
  tr.textContent = traceLines.filter(l => !f || l.includes(f)).slice(-200).join("\n"); tr.scrollTop = tr.scrollHeight;
  const m = await api("messages", "GET", "/api/messages", {after: msgAfter});
  if (m && m.length) { msgAfter = m[m.length - 1].seq; const p = $("messages"); p.textContent += m.map(x => x.text).join("\n") + "\n"; p.scrollTop = p.scrollHeight; }
}
function selectedAxis() { return $("axis").value; }
$("stop").onclick = () => api("stage", "POST", "/api/stage/stop");
$("power-on").onclick = () => api("instrument", "POST", "/api/power", {on: 1});
$("power-off").onclick = () => api("instrument", "POST", "/api/power", {on: 0});
$("light-apply").onclick = () => api("light", "POST", "/api/light", {percent: $("light-set").value});
$("agc-on").onclick = () => api("light", "POST", "/api/light/agc", {on: 1, target: $("agc-target").value});
$("agc-off").onclick = () => api("light", "POST", "/api/light/agc", {on: 0});
$("move").onclick = () => api("stage", "POST", "/api/stage/move", {axis: selectedAxis(), to: $("move-to").value});
$("jog-plus").onclick = () => api("stage", "POST", "/api/stage/jog", {axis: selectedAxis(), by: $("jog-by").value});
$("jog-minus").onclick = () => api("stage", "POST", "/api/stage/jog", {axis: selectedAxis(), by: String(-Number($("jog-by").value))});
$("home").onclick = () => api("stage", "POST", "/api/stage/home");
$("ramp-plot").onclick = async () => { const svg = await api("ramps", "GET", "/api/ramps/plot", {index: $("ramp").value}); if (svg) $("plot").innerHTML = svg; };
$("ramp-load").onclick = () => api("ramps", "POST", "/api/ramps/load", {index: $("ramp").value});
$("ramp-start").onclick = () => api("ramps", "POST", "/api/ramps/start", {index: $("ramp").value});
$("grab").onclick = () => api("camera", "POST", "/api/camera/grab", {frames: $("grab-n").value});
$("dl-png").onclick = () => { location.href = url("/api/camera/frame", {index: $("dl-index").value, format: "png"}); };
$("dl-pgm").onclick = () => { location.href = url("/api/camera/frame", {index: $("dl-index").value, format: "pgm"}); };
$("fault-clear").onclick = () => api("faults", "POST", "/api/sim/clear");
connect();
live();
setInterval(() => { if (!document.hidden) fetch(url("/api/camera/live"), {method: "POST"}).catch(() => {}); }, 1000);
fetch(url("/api/camera/live"), {method: "POST"}).catch(() => {});
setInterval(poll, 1000);
</script></body></html>
)PAGE";
    // More notes on the script: the trace keeps its last 400 lines and shows the last 200 that
    // contain the filter text. The filter is applied in the page, and no filter parameter is sent.
    // A minus jog sends the negated "by" value. PNG and PGM downloads go through location.href, so
    // the Content-Disposition header that send() sets makes the browser save the file. Posting
    // /api/camera/live once at start and every second while the page is visible keeps the
    // console's live view wanted. A broken event stream is reopened after a second.
    return page;
}

} // namespace qx::tools::console
