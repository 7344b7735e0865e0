// app.js -- the viewer's page: the list of runs, traces with zoom and pan,
// heat maps with their spectra, records, overlays and downloads.  Every
// number comes from the server's API; nothing here reads files.
"use strict";

const PALETTE = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f"];
const VALUE_LABEL = "Signal (stored counts, unscaled)";
const UNIT_WORDS = { s: "seconds", min: "minutes" };

const main = document.getElementById("main");
const where = document.getElementById("where");
const axisSelect = document.getElementById("axis");
// The time axis starts in the server's --axis-unit, unless this browser
// chose another while the server had that same unit.
let serverAxis = "min";
function chooseAxis() {
  let saved = null;
  try { saved = JSON.parse(localStorage.getItem("vantor-axis")); } catch (e) { saved = null; }
  axisSelect.value = saved && saved.server === serverAxis && UNIT_WORDS[saved.choice] ? saved.choice : serverAxis;
}
axisSelect.addEventListener("change", () => {
  localStorage.setItem("vantor-axis", JSON.stringify({ choice: axisSelect.value, server: serverAxis }));
  route();
});

function axis() { return axisSelect.value; }

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "class") e.className = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c);
  return e;
}

function api(name, params) {
  const q = new URLSearchParams(params);
  return "/api/" + name + "?" + q.toString();
}

// {ok, body}: body is the JSON answer, or {error: ...} for a failure.
async function getJSON(url) {
  try {
    const r = await fetch(url);
    const body = await r.json();
    return { ok: r.ok, body };
  } catch (e) {
    return { ok: false, body: { error: { name: "no answer", message: String(e) } } };
  }
}

// The panel a failure shows: the result's name, what failed, what the read found.
function errorPanel(err) {
  const e = err.error || err;
  const box = el("div", { class: "error", id: "error" },
    el("div", { class: "error-name" }, e.name || "error"),
    el("p", { class: "error-message" }, e.message || ""));
  if (e.meaning) box.append(el("p", {}, e.meaning));
  if (e.file) box.append(el("p", {}, "File: ", el("code", {}, e.file), e.kind ? " (" + e.kind + ")" : ""));
  for (const [title, list] of [["Damaged", e.damaged], ["Notes", e.notes]])
    if (list && list.length) box.append(el("p", {}, title + ":"), el("ul", {}, ...list.map(x => el("li", {}, x))));
  return box;
}

function fmt(x, digits = 4) {
  if (typeof x !== "number") return String(x);
  if (x === 0) return "0";
  return Math.abs(x) >= 1e5 || Math.abs(x) < 1e-3 ? x.toExponential(2) : String(+x.toPrecision(digits));
}

// ---------------------------------------------------------------- run list

const runState = { sort: "path", dir: 1, filter: "", selected: new Set() };

const RUN_COLUMNS = [
  ["path", "File"], ["kind", "Kind"], ["created", "Created"], ["duration", "Duration"], ["verdict", "Verdict"],
  ["bytes", "Bytes"],
];

// What a catalogued file is now, where it is not as it was indexed.
const ON_DISK = {
  changed: "(changed since it was indexed)", missing: "(missing now)", outside: "(leads out of the folder: not served)",
};

async function runList() {
  where.textContent = "runs";
  const r = await getJSON(api("runs", { axis: axis() }));
  main.replaceChildren();
  if (!r.ok) return main.append(errorPanel(r.body));
  const runs = r.body.runs;
  const filter = el("input", { type: "text", id: "filter", placeholder: "filter (any column)" });
  filter.value = runState.filter;
  const overlayButton = el("button", { id: "overlay-selected" }, "Overlay selected");
  const table = el("table", { class: "runs", id: "runs" });
  const head = el("tr");
  for (const [key, title] of RUN_COLUMNS) {
    const th = el("th", { "data-key": key }, title);
    th.addEventListener("click", () => {
      runState.dir = runState.sort === key ? -runState.dir : 1;
      runState.sort = key;
      draw();
    });
    head.append(th);
  }
  head.prepend(el("th", {}, ""));
  const body = el("tbody");
  table.append(el("thead", {}, head), body);
  const cat = r.body.source === "catalogue" ? r.body.catalogue : null;
  const more = cat ? "(the catalogue lists more; the first " + runs.length + " are shown)"
    : "(the folder holds more; the scan stopped)";
  main.append(el("h1", {}, "Runs in " + r.body.root),
    cat ? el("p", { class: "quiet", id: "run-source" },
      "Listed from the catalogue " + cat.file + ", indexed " + cat.indexed_at.replace("T", " ").replace("Z", " UTC") +
      (cat.finished ? "" : " (that run did not finish)") +
      (cat.of_this_folder ? "" : "; it was made of another folder, its names are taken in this one") +
      ". Each run is shown as it was indexed; its file is read when you open it.") : null,
    el("div", { class: "toolbar" }, filter, overlayButton,
      el("span", { class: "quiet", id: "run-count" }, ""),
      r.body.truncated ? el("span", { class: "notes" }, more) : null),
    table);

  function draw() {
    const words = runState.filter.toLowerCase().split(/\s+/).filter(Boolean);
    const shown = runs.filter(run => {
      const text = RUN_COLUMNS.map(([k]) => String(run[k])).join(" ").toLowerCase();
      return words.every(w => text.includes(w));
    });
    const k = runState.sort;
    shown.sort((a, b) => (a[k] < b[k] ? -1 : a[k] > b[k] ? 1 : 0) * runState.dir);
    for (const th of head.querySelectorAll("th[data-key]")) {
      th.classList.toggle("sorted-asc", th.dataset.key === k && runState.dir > 0);
      th.classList.toggle("sorted-desc", th.dataset.key === k && runState.dir < 0);
    }
    body.replaceChildren(...shown.map(run => {
      const box = el("input", { type: "checkbox", class: "pick" });
      box.checked = runState.selected.has(run.path);
      box.addEventListener("change", () => box.checked ? runState.selected.add(run.path) : runState.selected.delete(run.path));
      const verdict = el("span", { class: "verdict-" + run.verdict.replace(/ /g, "-") }, run.verdict);
      if (run.finding) verdict.title = run.finding;
      const disk = ON_DISK[run.on_disk];
      return el("tr", { class: "run", "data-path": run.path, "data-kind": run.kind },
        el("td", {}, box),
        el("td", {}, el("a", { href: "#/file/" + encodeURIComponent(run.path) }, run.path)),
        el("td", {}, run.kind),
        el("td", {}, run.created),
        el("td", { class: "num" }, run.duration ? fmt(run.duration) + " " + run.duration_unit : ""),
        el("td", {}, verdict, disk ? el("span", { class: "notes on-disk" }, " " + disk) : null),
        el("td", { class: "num" }, String(run.bytes)));
    }));
    document.getElementById("run-count").textContent = shown.length + " of " + runs.length + " files";
  }
  filter.addEventListener("input", () => { runState.filter = filter.value; draw(); });
  overlayButton.addEventListener("click", () => {
    const picked = [...runState.selected];
    if (picked.length) location.hash = "#/overlay/" + picked.map(encodeURIComponent).join("|");
  });
  draw();
}

// ---------------------------------------------------------------- traces

// Peaks the server found (an answer of /api/trace asked with peaks=1
// carries [{number, time, height, area}]): a dashed line at each apex with
// its number, drawn over the traces as a uPlot draw hook.
function markPeaks(u, traces) {
  const peaks = traces.flatMap(t => t.peaks || []);
  if (!peaks.length) return;
  const ctx = u.ctx, ratio = devicePixelRatio || 1;
  ctx.save();
  ctx.strokeStyle = "#888";
  ctx.fillStyle = "#444";
  ctx.font = (11 * ratio) + "px DejaVu Sans, Arial, sans-serif";
  ctx.textAlign = "center";
  ctx.setLineDash([4 * ratio, 3 * ratio]);
  for (const p of peaks) {
    const x = u.valToPos(p.time, "x", true);
    if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) continue;
    ctx.beginPath();
    ctx.moveTo(x, u.bbox.top + 14 * ratio);
    ctx.lineTo(x, u.bbox.top + u.bbox.height);
    ctx.stroke();
    ctx.fillText(String(p.number), x, u.bbox.top + 11 * ratio);
  }
  ctx.restore();
}

// One line plot of several traces on the same axes.  Each source is the
// query of one /api/trace request ({path, trace | wavelength | channel});
// zooming (drag over the plot) and panning ask the server for the window,
// reduced to the plot's width, exact once zoomed in far enough.
function tracePlot(container, sources, opts) {
  const width = opts.width || 1000, height = opts.height || 360;
  const box = el("div", { class: "panel plot", "data-role": opts.role || "traces" });
  const title = el("div", { class: "plot-title" }, opts.title || "");
  const status = el("div", { class: "subtitle" }, "");
  const peakBox = el("input", { type: "checkbox", class: "show-peaks" });
  const controls = el("div", { class: "toolbar" },
    el("button", { class: "pan-left", title: "pan left" }, "\u25C0"),
    el("button", { class: "pan-right", title: "pan right" }, "\u25B6"),
    el("button", { class: "reset" }, "Whole run"),
    sources.length === 1 ? el("label", {}, peakBox, " peaks") : null,
    el("span", { class: "quiet" }, "drag across the plot to zoom"));
  const holder = el("div");
  box.append(title, controls, holder, status);
  container.append(box);
  let plot = null, shown = null, full = null, busy = 0, lastTraces = [];

  async function load(from, to) {
    const ticket = ++busy;
    const answers = await Promise.all(sources.map(s => {
      const p = Object.assign({ axis: axis(), width: String(width) }, s.query);
      if (peakBox.checked) p.peaks = "1";
      if (from !== undefined) { p.from = String(from); p.to = String(to); }
      return getJSON(api("trace", p));
    }));
    if (ticket !== busy) return;
    const failed = answers.find(a => !a.ok);
    if (failed) {
      box.querySelector(".error")?.remove();
      box.append(errorPanel(failed.body));
      return;
    }
    const traces = answers.map(a => a.body);
    lastTraces = traces;
    if (!full) full = [Math.min(...traces.map(t => t.first)), Math.max(...traces.map(t => t.last))];
    const data = traces.length === 1 ? [traces[0].times, traces[0].values]
      : uPlot.join(traces.map(t => [t.times, t.values]));
    shown = [from === undefined ? full[0] : from, to === undefined ? full[1] : to];
    box.dataset.points = traces.map(t => t.times.length).join(",");
    box.dataset.samples = traces.map(t => t.in_window).join(",");
    box.dataset.exact = traces.map(t => t.exact).join(",");
    box.dataset.labels = traces.map((t, i) => (sources[i].label || t.label)).join("|");
    box.dataset.peaks = traces.map(t => (t.peaks || []).length).join(",");
    status.textContent = traces.map((t, i) => (sources[i].label || t.label) + ": " + t.in_window + " samples in view" +
      (t.exact ? ", every one drawn" : ", drawn as the minimum and maximum of each pixel column")).join("; ");
    if (!plot) {
      const series = [{ label: "Time (" + axis() + ")", value: (u, v) => v == null ? "-" : fmt(v, 6) }];
      traces.forEach((t, i) => series.push({
        label: sources[i].label || t.label, stroke: PALETTE[i % PALETTE.length], width: 1.2, spanGaps: true,
        points: { show: false },
      }));
      plot = new uPlot({
        width, height, series,
        scales: { x: { time: false } },
        axes: [{ label: "Time (" + UNIT_WORDS[axis()] + ")" }, { label: VALUE_LABEL, size: 70 }],
        cursor: { drag: { x: true, y: false } },
        legend: { show: true },
        hooks: {
          draw: [u => markPeaks(u, lastTraces)],
          setSelect: [u => {
            if (u.select.width < 3) return;
            const a = u.posToVal(u.select.left, "x"), b = u.posToVal(u.select.left + u.select.width, "x");
            u.setSelect({ width: 0, height: 0 }, false);
            load(a, b);
          }],
        },
      }, data, holder);
      // The drag selects; the server's answer sets the view.
      plot.cursor.drag.setScale = false;
      box._plot = plot;
    } else {
      plot.setData(data, false);
      plot.setScale("x", { min: shown[0], max: shown[1] });
    }
    box.dataset.ready = "1";
    // When the browser has drawn the frame (for the benchmark's first paint).
    requestAnimationFrame(() => { box.dataset.paintedAt = performance.now().toFixed(1); });
  }
  function pan(f) {
    if (!shown) return;
    const span = shown[1] - shown[0];
    let a = shown[0] + f * span, b = shown[1] + f * span;
    if (a < full[0]) { b += full[0] - a; a = full[0]; }
    if (b > full[1]) { a -= b - full[1]; b = full[1]; }
    load(Math.max(a, full[0]), Math.min(b, full[1]));
  }
  controls.querySelector(".pan-left").addEventListener("click", () => pan(-0.5));
  controls.querySelector(".pan-right").addEventListener("click", () => pan(0.5));
  controls.querySelector(".reset").addEventListener("click", () => load());
  peakBox.addEventListener("change", () => shown ? load(shown[0], shown[1]) : load());
  load();
  return box;
}

// A spectrum (values over wavelength) as a plot of its own.
function spectrumPlot(container, s, title) {
  const box = el("div", { class: "panel", id: "spectrum-panel", "data-index": String(s.index),
    "data-points": String(s.values.length) },
    el("div", { class: "plot-title", id: "spectrum-title" }, title));
  container.append(box);
  box._plot = new uPlot({
    width: 480, height: 300,
    series: [{ label: "Wavelength (nm)" }, { label: s.label, stroke: PALETTE[1], width: 1.5 }],
    scales: { x: { time: false } },
    axes: [{ label: "Wavelength (nanometres)" }, { label: VALUE_LABEL, size: 70 }],
  }, [s.wavelengths, s.values], box);
  return box;
}

// ---------------------------------------------------------------- heat map

const VIRIDIS = [[68, 1, 84], [59, 82, 139], [33, 145, 140], [94, 201, 98], [253, 231, 37]];
function colour(t) {
  t = Math.min(1, Math.max(0, t)) * 4;
  const i = Math.min(3, Math.floor(t)), f = t - i, a = VIRIDIS[i], b = VIRIDIS[i + 1];
  return [a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f];
}
// Round tick values covering [lo, hi], about n of them.
function niceTicks(lo, hi, n) {
  if (!(hi > lo)) return [lo];
  const raw = (hi - lo) / n, mag = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 2.5, 5, 10].map(m => m * mag).find(s => s >= raw);
  const out = [];
  for (let v = Math.ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9; v += step) out.push(+v.toPrecision(12));
  return out;
}

const CONTRAST = {
  linear: t => t,
  sqrt: t => Math.sqrt(t),
  log: t => Math.log1p(1000 * t) / Math.log1p(1000),
};

// Spectra over time as a heat map; a click shows the spectrum at that time
// and the trace at that wavelength.
// Spectra over time as a heat map.  A click shows the spectrum at that time
// and the trace at that wavelength; a rectangle dragged over the map zooms
// to its times and wavelengths (the server reduces the window again, exact
// once it is small enough).
async function heatmapView(container, path, info) {
  const left = 70, right = 20, top = 10, bottom = 46, W = 1000, H = 380;
  const wrap = el("div", { class: "panel", id: "heatmap-panel" });
  const contrast = el("select", { id: "contrast" },
    ...Object.keys(CONTRAST).map(k => el("option", { value: k }, k === "sqrt" ? "square root" : k)));
  const whole = el("button", { id: "heatmap-whole" }, "Whole map");
  const canvas = el("canvas", { class: "heatmap", id: "heatmap", width: String(W + left + right), height: String(H + top + bottom) });
  const hint = el("div", { class: "subtitle", id: "heatmap-status" }, "");
  wrap.append(el("div", { class: "toolbar" }, el("label", {}, "contrast ", contrast), whole,
    el("span", { class: "quiet" }, "click the map: the spectrum at that time, the trace at that wavelength; drag a rectangle to zoom")),
    canvas, hint);
  container.append(wrap);
  const below = el("div", { id: "heatmap-picks" });
  container.append(below);
  const ctx = canvas.getContext("2d");
  const image = document.createElement("canvas");
  let m = null, edges = null, band = null;

  async function load(win) {
    const p = { path, axis: axis(), cols: String(W), rows: String(Math.min(H, 512)) };
    if (win) Object.assign(p, { from: String(win[0]), to: String(win[1]), wl_from: String(win[2]), wl_to: String(win[3]) });
    const r = await getJSON(api("heatmap", p));
    wrap.querySelector(".error")?.remove();
    if (!r.ok) return wrap.append(errorPanel(r.body));
    m = r.body;
    wrap.dataset.cols = m.cols;
    wrap.dataset.rows = m.rows;
    wrap.dataset.inWindow = m.in_window.join("x");
    hint.textContent = m.in_window[0] + " of " + m.spectra + " spectra x " + m.in_window[1] + " of " + m.wavelengths +
      " wavelengths" + (m.exact ? ", every point drawn" : ", each cell the largest stored value it covers") +
      "; values " + m.min + " to " + m.max + " (stored counts)";
    image.width = m.cols;
    image.height = m.rows;
    // Cells are centred on their times and wavelengths.
    const t0 = m.time_first[0], t1 = m.time_last[m.cols - 1];
    const w0 = m.wavelength_first[0], w1 = m.wavelength_last[m.rows - 1];
    const dt = m.cols > 1 ? (m.time_first[m.cols - 1] - t0) / (m.cols - 1) : (t1 - t0 || 1);
    const dw = m.rows > 1 ? (m.wavelength_first[m.rows - 1] - w0) / (m.rows - 1) : (w1 - w0 || 1);
    edges = [t0 - dt / 2, t1 + dt / 2, w0 - dw / 2, w1 + dw / 2];
    paint();
  }

  function paint() {
    if (!m) return;
    const f = CONTRAST[contrast.value];
    const ictx = image.getContext("2d");
    const img = ictx.createImageData(m.cols, m.rows);
    const span = m.max > m.min ? m.max - m.min : 1;
    for (let c = 0; c < m.cols; ++c)
      for (let k = 0; k < m.rows; ++k) {
        const [R, G, B] = colour(f((m.values[c * m.rows + k] - m.min) / span));
        const p = ((m.rows - 1 - k) * m.cols + c) * 4; // the highest wavelength on top
        img.data[p] = R; img.data[p + 1] = G; img.data[p + 2] = B; img.data[p + 3] = 255;
      }
    ictx.putImageData(img, 0, 0);
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(image, left, top, W, H);
    ctx.strokeStyle = "#333";
    ctx.strokeRect(left + 0.5, top + 0.5, W, H);
    ctx.fillStyle = "#222";
    ctx.font = "12px DejaVu Sans, Arial, sans-serif";
    const [xa, xb, ya, yb] = edges;
    ctx.textAlign = "center";
    for (const v of niceTicks(xa, xb, 8)) {
      const x = left + W * (v - xa) / (xb - xa);
      ctx.fillRect(Math.round(x), top + H, 1, 5);
      ctx.fillText(fmt(v), x, top + H + 17);
    }
    ctx.fillText("Time (" + UNIT_WORDS[axis()] + ")", left + W / 2, top + H + 36);
    ctx.textAlign = "right";
    for (const v of niceTicks(ya, yb, 6)) {
      const y = top + H - H * (v - ya) / (yb - ya);
      ctx.fillRect(left - 5, Math.round(y), 5, 1);
      ctx.fillText(String(v), left - 8, y + 4);
    }
    ctx.save();
    ctx.translate(16, top + H / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.textAlign = "center";
    ctx.fillText("Wavelength (nm)", 0, 0);
    ctx.restore();
    ctx.strokeStyle = "#fff";
    if (wrap.dataset.pickX) {
      ctx.beginPath();
      ctx.moveTo(+wrap.dataset.pickX, top); ctx.lineTo(+wrap.dataset.pickX, top + H);
      ctx.moveTo(left, +wrap.dataset.pickY); ctx.lineTo(left + W, +wrap.dataset.pickY);
      ctx.stroke();
    }
    if (band) ctx.strokeRect(Math.min(band[0], band[2]), Math.min(band[1], band[3]), Math.abs(band[2] - band[0]), Math.abs(band[3] - band[1]));
    wrap.dataset.painted = contrast.value;
    requestAnimationFrame(() => { wrap.dataset.paintedAt = performance.now().toFixed(1); });
  }

  // Canvas pixels of a mouse event, kept inside the map.
  function at(ev) {
    const rect = canvas.getBoundingClientRect();
    const x = (ev.clientX - rect.left) * canvas.width / rect.width, y = (ev.clientY - rect.top) * canvas.height / rect.height;
    return [Math.min(left + W - 0.01, Math.max(left, x)), Math.min(top + H - 0.01, Math.max(top, y)),
      x >= left && x < left + W && y >= top && y < top + H];
  }

  async function pick(x, y) {
    const c = Math.min(m.cols - 1, Math.floor((x - left) / W * m.cols));
    const k = Math.min(m.rows - 1, Math.floor((top + H - y) / H * m.rows));
    wrap.dataset.pickX = x; wrap.dataset.pickY = y;
    paint();
    const time = (m.time_first[c] + m.time_last[c]) / 2, nm = m.wavelength_first[k];
    const s = await getJSON(api("spectrum", { path, axis: axis(), time: String(time) }));
    below.replaceChildren();
    if (!s.ok) return below.append(errorPanel(s.body));
    below.append(downloads(path, info.formats.spectrum, { spectrum: String(s.body.index) }, "Download spectrum " + s.body.index),
      downloads(path, info.formats.trace, { wavelength: String(nm) }, "Download the trace at " + nm + " nm"));
    spectrumPlot(below, s.body, "Spectrum " + s.body.index + " at " + fmt(s.body.time, 6) + " " + s.body.time_unit);
    tracePlot(below, [{ query: { path, wavelength: String(nm) } }], { title: "Trace at " + nm + " nm", width: 600, height: 300, role: "pick-trace" });
  }

  canvas.addEventListener("mousedown", ev => {
    const [x, y, inside] = at(ev);
    if (inside && m) band = [x, y, x, y];
  });
  canvas.addEventListener("mousemove", ev => {
    if (!band) return;
    const [x, y] = at(ev);
    band[2] = x; band[3] = y;
    paint();
  });
  window.addEventListener("mouseup", ev => {
    if (!band) return;
    const [x0, y0] = band, [x1, y1] = at(ev);
    band = null;
    if (Math.abs(x1 - x0) < 5 || Math.abs(y1 - y0) < 5) return pick(x0, y0);
    const [xa, xb, ya, yb] = edges;
    const t = x => xa + (x - left) / W * (xb - xa), w = y => ya + (top + H - y) / H * (yb - ya);
    delete wrap.dataset.pickX;
    load([t(Math.min(x0, x1)), t(Math.max(x0, x1)), w(Math.max(y0, y1)), w(Math.min(y0, y1))]);
  });
  contrast.addEventListener("change", paint);
  whole.addEventListener("click", () => { delete wrap.dataset.pickX; load(); });
  await load();
}

// ---------------------------------------------------------------- files

// Links to what the exporters write: formats is the server's list for
// this kind and this choice (the whole file, one trace, one spectrum).
function downloads(path, formats, selection, label) {
  const links = (formats || []).map(f => el("a", {
    class: "download", "data-format": f,
    href: api("download", Object.assign({ path, format: f, axis: axis() }, selection || {})),
  }, f.toUpperCase()));
  return el("div", { class: "downloads toolbar" }, el("span", {}, (label || "Download") + ":"), ...links);
}

function wavelengthOverlay(container, path, info) {
  const wl = info.spectra.wavelengths;
  const input = el("input", { type: "text", id: "wavelengths", value: [wl[0], wl[Math.floor(wl.length / 2)]].join(", ") });
  const go = el("button", { id: "overlay-wavelengths" }, "Overlay");
  const out = el("div");
  container.append(el("h2", {}, "Traces at wavelengths"), el("div", { class: "toolbar" },
    el("label", {}, "wavelengths (nm) ", input), go, el("span", { class: "quiet" }, "stored: " + wl[0] + " to " + wl[wl.length - 1] + " nm")), out);
  function draw() {
    const list = input.value.split(/[,\s]+/).filter(Boolean);
    out.replaceChildren();
    tracePlot(out, list.map(w => ({ query: { path, wavelength: w }, label: w + " nm" })), { title: "", role: "wavelengths" });
  }
  go.addEventListener("click", draw);
  draw();
}

async function fileView(path) {
  where.textContent = path;
  main.replaceChildren(el("p", { class: "quiet" }, "Reading " + path + "\u2026"));
  const r = await getJSON(api("file", { path, axis: axis() }));
  main.replaceChildren(el("h1", {}, path));
  if (!r.ok) return main.append(errorPanel(r.body));
  const info = r.body;
  main.append(el("div", { class: "subtitle", id: "file-kind" }, info.title + " (" + info.kind + ")" +
    (info.summary && info.summary.created ? ", created " + info.summary.created : "")));
  for (const n of info.notes || []) main.append(el("div", { class: "notes" }, n));
  if (info.view === "record") {
    const rec = await getJSON(api("record", { path, axis: axis() }));
    if (!rec.ok) return main.append(errorPanel(rec.body));
    main.append(downloads(path, info.formats.whole, {}), el("pre", { class: "record", id: "record" }, JSON.stringify(rec.body.record, null, 2)));
    return;
  }
  if (info.view === "chromatogram") {
    main.append(downloads(path, info.formats.whole));
    tracePlot(main, [{ query: { path, trace: "0" } }], { title: info.traces[0].label, role: "chromatogram" });
  } else if (info.view === "3d") {
    main.append(downloads(path, info.formats.whole, {}, "Download every spectrum"));
    await heatmapView(main, path, info);
    wavelengthOverlay(main, path, info);
  } else if (info.view === "multichannel") {
    main.append(downloads(path, info.formats.whole, {}, info.traces.length ? "Download every channel" : "Download every spectrum"));
    for (const t of info.traces)
      main.append(downloads(path, info.formats.trace, { channel: String(t.channel) }, "Download " + t.label));
    if (info.traces.length)
      tracePlot(main, info.traces.map(t => ({ query: { path, channel: String(t.channel) }, label: t.label })),
        { title: info.traces.length + " channels", role: "channels" });
    if (info.spectra) {
      main.append(el("h2", {}, "Spectra"));
      await heatmapView(main, path, info);
    }
  } else if (info.view === "spectrum") {
    main.append(downloads(path, info.formats.whole));
    const s = await getJSON(api("spectrum", { path, spectrum: "0" }));
    if (!s.ok) return main.append(errorPanel(s.body));
    spectrumPlot(main, s.body, "UV spectrum");
  }
}

// Several runs on the same axes: chromatograms as they are, a 3D file at a
// wavelength, a multichannel file's first channel.
async function overlayView(paths) {
  where.textContent = "overlay of " + paths.length + " runs";
  main.replaceChildren(el("h1", {}, "Overlay: " + paths.join(", ")));
  const infos = await Promise.all(paths.map(p => getJSON(api("file", { path: p, axis: axis() }))));
  const sources = [];
  infos.forEach((r, i) => {
    if (!r.ok) return main.append(errorPanel(r.body));
    const info = r.body, path = paths[i];
    if (info.view === "chromatogram") sources.push({ query: { path, trace: "0" }, label: path });
    else if (info.view === "multichannel" && info.traces.length) sources.push({ query: { path, channel: "1" }, label: path + " channel 1" });
    else if (info.view === "3d") {
      const wl = info.spectra.wavelengths[Math.floor(info.spectra.wavelengths.length / 2)];
      sources.push({ query: { path, wavelength: String(wl) }, label: path + " at " + wl + " nm" });
    } else main.append(el("p", { class: "notes" }, path + ": a " + info.title + " has no trace to overlay"));
  });
  if (sources.length) tracePlot(main, sources, { title: sources.length + " runs", role: "overlay" });
}

function route() {
  const h = location.hash || "#/";
  if (h.startsWith("#/file/")) return fileView(decodeURIComponent(h.slice(7)));
  if (h.startsWith("#/overlay/")) return overlayView(h.slice(10).split("|").map(decodeURIComponent));
  return runList();
}

async function start() {
  const c = await getJSON(api("config", {}));
  if (c.ok && UNIT_WORDS[c.body.axis]) serverAxis = c.body.axis;
  chooseAxis();
  window.addEventListener("hashchange", route);
  route();
}
start();
