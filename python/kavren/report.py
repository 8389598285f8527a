"""A study as one self-contained HTML file: no server, no network, plain JavaScript.

    study = kavren.report.collect(wb, ["AO only: hemisphere SSAO", "AO only: ground-truth AO"],
                                  scenes=["data/scenes/courtyard.xml"], views=["data/camera.ini"])
    study.write("study.html")

or from a sweep's results folder (results/sweep.csv, metrics.csv, the images
the runs saved): kavren.report.from_sweep("results").write("study.html").

The page holds the technique x scene grid of images, a wipe between any two
images (a technique against its scene's reference by default) with one zoom
and pan for both sides (wheel zooms, drag pans, shift-drag or the slider moves
the wipe), a toggle to false-colour error maps (technique minus reference:
blue where it is darker, red where brighter, white where equal, grey off the
surface), the cost-error plot with interval bars as inline SVG, and the
figures table. Images are PNG data embedded in the page.

The page's address can choose what it shows first: #a=2&b=ref0&wipe=0.3&errors=1
(a and b: an image index or "ref" and a scene index). It writes what it
draws into the element #status ("ready: a=… b=… wipe=… errors=…", or
"script error: …"), which is what tests read back.
"""

import base64
import csv
import html
import io
import json
import math
import os

import numpy as np

from . import Error, _kavren, metrics

__all__ = ["Study", "collect", "from_sweep", "error_map"]

# Signed error at which the false colours saturate.
ERROR_SCALE = 0.25


def _rgb8(image):
    image = np.asarray(image, dtype=np.float32)
    if image.ndim == 2:
        image = np.repeat(image[:, :, None], 3, axis=2)
    return (np.clip(image[:, :, :3], 0.0, 1.0) * 255.0 + 0.5).astype(np.uint8)


def _png(rgb8):
    from PIL import Image

    out = io.BytesIO()
    Image.fromarray(rgb8, "RGB").save(out, format="PNG")
    return "data:image/png;base64," + base64.b64encode(out.getvalue()).decode("ascii")


def error_map(image, reference, mask=None, scale=ERROR_SCALE):
    """Signed error of the first channels in false colour, 8-bit RGB: white where equal, red
    where the image is brighter (less occluded), blue where darker; grey outside the mask."""
    a = np.asarray(image, dtype=np.float32)
    b = np.asarray(reference, dtype=np.float32)
    a = a[:, :, 0] if a.ndim == 3 else a
    b = b[:, :, 0] if b.ndim == 3 else b
    t = np.clip((a - b) / scale, -1.0, 1.0)
    rgb = np.ones(a.shape + (3,), np.float32)
    rgb[:, :, 1] = 1.0 - np.abs(t)
    rgb[:, :, 2] = np.where(t > 0, 1.0 - t, 1.0)
    rgb[:, :, 0] = np.where(t < 0, 1.0 + t, 1.0)
    if mask is not None:
        rgb[~np.asarray(mask, bool)] = 0.5
    return (rgb * 255.0 + 0.5).astype(np.uint8)


class Study:
    """Techniques x scenes: each entry an image with its cost and error figures, each scene a reference."""

    def __init__(self, title="Study"):
        self.title = title
        self.scenes = []
        self.references = {}
        self.entries = []

    def _scene(self, scene):
        if scene not in self.scenes:
            self.scenes.append(scene)

    def add_reference(self, scene, image, mask=None):
        self._scene(scene)
        self.references[scene] = (np.asarray(image), None if mask is None else np.asarray(mask, bool))

    def add(self, technique, scene, image, cost=None, cost_interval=None, figures=None, error_interval=None,
            error_image=None):
        """cost: milliseconds; cost_interval: (low, high); figures: {"rmse": …, "ssim": …, …};
        error_interval: (low, high) of the plotted error; error_image: 8-bit RGB false colours
        (default: made from the image and the scene's reference)."""
        self._scene(scene)
        self.entries.append(dict(technique=technique, scene=scene, image=None if image is None else np.asarray(image),
                                 cost=cost, cost_interval=cost_interval, figures=dict(figures or {}),
                                 error_interval=error_interval, error_image=error_image))

    @property
    def techniques(self):
        seen = []
        for e in self.entries:
            if e["technique"] not in seen:
                seen.append(e["technique"])
        return seen

    def write(self, path, measure="rmse"):
        _kavren.save_file(str(path), self.html(measure).encode("utf-8"))
        return path

    def html(self, measure="rmse"):
        images, errors = [], []
        for e in self.entries:
            ref = self.references.get(e["scene"])
            images.append(_png(_rgb8(e["image"])) if e["image"] is not None else "")
            if e["error_image"] is not None:
                errors.append(_png(np.asarray(e["error_image"], np.uint8)))
            elif e["image"] is not None and ref is not None and ref[0].shape[:2] == e["image"].shape[:2]:
                errors.append(_png(error_map(e["image"], ref[0], ref[1])))
            else:
                errors.append("")
        references = []
        for s in self.scenes:
            ref = self.references.get(s)
            references.append(_png(_rgb8(ref[0])) if ref is not None else "")
        model = {
            "techniques": self.techniques,
            "scenes": self.scenes,
            "entries": [{"technique": e["technique"], "scene": self.scenes.index(e["scene"]),
                         "image": images[i], "error": errors[i]} for i, e in enumerate(self.entries)],
            "references": references,
            # The reference against itself: no error anywhere.
            "referenceErrors": [_png(error_map(r[0], r[0], r[1])) if r is not None else ""
                                for r in (self.references.get(s) for s in self.scenes)],
        }
        return _PAGE.format(title=html.escape(self.title), grid=self._grid(), plot=self._plot(measure),
                            table=self._table(), model=json.dumps(model).replace("</", "<\\/"),
                            script=_SCRIPT, style=_STYLE, scale=ERROR_SCALE)

    def _grid(self):
        rows = ["<tr><th></th>" + "".join(f"<th>{html.escape(s)}</th>" for s in self.scenes) + "</tr>"]
        rows.append("<tr><th>reference</th>" + "".join(
            f'<td><button class="cell" data-b="ref{j}"><img class="thumb" data-ref="{j}" alt="reference"></button></td>' for j in range(len(self.scenes))) + "</tr>")
        for t in self.techniques:
            cells = []
            for j, s in enumerate(self.scenes):
                found = [i for i, e in enumerate(self.entries) if e["technique"] == t and e["scene"] == s]
                cells.append(f'<td><button class="cell" data-a="{found[0]}"><img class="thumb" data-entry="{found[0]}" '
                             f'alt="{html.escape(t)}"></button></td>'
                             if found else "<td></td>")
            rows.append(f"<tr><th>{html.escape(t)}</th>{''.join(cells)}</tr>")
        return "<table id=\"grid\">" + "".join(rows) + "</table>"

    def _table(self):
        names = []
        for e in self.entries:
            for k in e["figures"]:
                if k not in names:
                    names.append(k)
        head = "<tr><th>technique</th><th>scene</th><th>cost ms</th><th>interval</th>" + "".join(
            f"<th>{html.escape(n)}</th>" for n in names) + "</tr>"
        rows = []
        for e in self.entries:
            interval = e["cost_interval"]
            cells = [html.escape(e["technique"]), html.escape(e["scene"]), _number(e["cost"]),
                     f"{_number(interval[0])} … {_number(interval[1])}" if interval else ""]
            cells += [_number(e["figures"].get(n)) for n in names]
            rows.append("<tr>" + "".join(f"<td>{c}</td>" for c in cells) + "</tr>")
        return f'<table id="figures">{head}{"".join(rows)}</table>'

    def _plot(self, measure):
        points = [(i, e) for i, e in enumerate(self.entries)
                  if e["cost"] is not None and _finite(e["figures"].get(measure))]
        width, height, margin = 580, 360, 64
        if not points:
            return f'<svg id="plot" width="{width}" height="{height}"><text x="20" y="30">no costs and {measure} to plot</text></svg>'
        xs = [v for _, e in points for v in ([e["cost"]] + list(e["cost_interval"] or []))]
        ys = [v for _, e in points for v in ([e["figures"][measure]] + list(e["error_interval"] or []))]
        x0, x1 = 0.0, max(xs) * 1.1 or 1.0
        y0, y1 = 0.0, max(ys) * 1.1 or 1.0

        def px(x):
            return margin + (x - x0) / (x1 - x0) * (width - 2 * margin)

        def py(y):
            return height - margin - (y - y0) / (y1 - y0) * (height - 2 * margin)

        colours = ["#1b6ac9", "#d2452b", "#2e9a46", "#9a3fb5", "#c98a1b", "#1b9ac9", "#555555", "#b51b6a"]
        parts = [f'<svg id="plot" xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}">',
                 f'<line x1="{margin}" y1="{py(0)}" x2="{width - margin}" y2="{py(0)}" stroke="black"/>',
                 f'<line x1="{margin}" y1="{py(0)}" x2="{margin}" y2="{margin}" stroke="black"/>',
                 f'<text x="{width / 2}" y="{height - 12}" text-anchor="middle">frame cost (ms)</text>',
                 f'<text x="14" y="{height / 2}" transform="rotate(-90 14 {height / 2})" text-anchor="middle">'
                 f'{html.escape(measure)} against the reference</text>']
        for k in range(5):
            xv, yv = x0 + (x1 - x0) * k / 4, y0 + (y1 - y0) * k / 4
            parts.append(f'<text x="{px(xv)}" y="{py(0) + 16}" text-anchor="middle" font-size="11">{xv:.3g}</text>')
            parts.append(f'<text x="{margin - 6}" y="{py(yv) + 4}" text-anchor="end" font-size="11">{yv:.3g}</text>')
        techniques = self.techniques
        for i, e in points:
            colour = colours[techniques.index(e["technique"]) % len(colours)]
            x, y = e["cost"], e["figures"][measure]
            if e["cost_interval"]:
                lo, hi = e["cost_interval"]
                parts.append(f'<line class="bar" x1="{px(lo):.1f}" y1="{py(y):.1f}" x2="{px(hi):.1f}" y2="{py(y):.1f}" stroke="{colour}"/>')
            if e["error_interval"]:
                lo, hi = e["error_interval"]
                parts.append(f'<line class="bar" x1="{px(x):.1f}" y1="{py(lo):.1f}" x2="{px(x):.1f}" y2="{py(hi):.1f}" stroke="{colour}"/>')
            parts.append(f'<circle class="point" data-a="{i}" cx="{px(x):.1f}" cy="{py(y):.1f}" r="5" fill="{colour}">'
                         f'<title>{html.escape(e["technique"])}, {html.escape(e["scene"])}: {x:.3g} ms, '
                         f'{measure} {y:.4g}</title></circle>')
        for k, t in enumerate(techniques):
            colour = colours[k % len(colours)]
            parts.append(f'<circle cx="{width - margin - 150}" cy="{margin + 14 * k}" r="4" fill="{colour}"/>'
                         f'<text x="{width - margin - 140}" y="{margin + 14 * k + 4}" font-size="11">{html.escape(t)}</text>')
        parts.append("</svg>")
        return "".join(parts)


def _finite(v):
    return isinstance(v, (int, float)) and math.isfinite(v)


def _number(v):
    if v is None:
        return ""
    if isinstance(v, float):
        return "inf" if math.isinf(v) else f"{v:.4g}"
    return html.escape(str(v))


def collect(workbench, pipelines, scenes, views=("fit",), texture=None, rays=64, frames=5, warmup=3, title="Study"):
    """Every pipeline on every scene (each seen from its view), against each scene's reference
    traced once; scenes and views pair up (one view for all scenes when only one is given)."""
    from .tuning import _apply_view, _default_texture

    views = list(views)
    if len(views) == 1:
        views = views * len(scenes)
    if len(views) != len(scenes):
        raise Error("collect: one view, or one view per scene")
    study = Study(title)
    for scene, view in zip(scenes, views):
        workbench.load_scene(scene)
        _apply_view(workbench, view)
        reference = None
        for pipeline in pipelines:
            shown = texture or _default_texture(workbench, pipeline)
            r = workbench.render(pipeline, frames=frames, warmup=warmup, save=[shown])
            if reference is None:
                reference = workbench.reference(rays=rays)
                study.add_reference(scene, reference.image, reference.mask)
            figures = metrics(r.textures[shown], reference.image, mask=reference.mask)
            study.add(pipeline, scene, r.textures[shown], cost=r.frame.median, cost_interval=r.frame.interval,
                      figures=figures)
    return study


def _read_png(path):
    from PIL import Image

    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"), dtype=np.float32) / 255.0


def from_sweep(results, texture="aoBlurred", reference_texture="referenceAO", title=None):
    """A sweep's results folder as a Study: a technique per pipeline and settings, the frame's
    cost (with its 95 % interval where the runs gave one), the error figures of metrics.csv, and
    the runs' images: the saved texture (else the final image) of each run, the saved
    reference_texture as each scene's reference (the sweep's `save:` names both)."""
    with open(os.path.join(results, "sweep.csv"), newline="") as f:
        timings = list(csv.DictReader(f))
    figures = {}
    if os.path.exists(os.path.join(results, "metrics.csv")):
        with open(os.path.join(results, "metrics.csv"), newline="") as f:
            for row in csv.DictReader(f):
                figures.setdefault((row["run"], row["pipeline"], row.get("texture", "")), row)
    fixed = {"run", "scene", "camera", "pipeline", "pass"}
    study = Study(title or f"Sweep {os.path.abspath(results)}")
    for row in timings:
        if row["pass"] != "frame":
            continue
        settings = [k for k in row if k not in fixed and not k.endswith("_ms") and k != "count" and row[k] != ""]
        technique = row["pipeline"] + "".join(f", {k}={row[k]}" for k in settings)
        scene = row["scene"] + (f" ({row['camera']})" if row.get("camera") else "")
        images = os.path.join(results, row["run"], "images")
        name = "".join(c if c.isalnum() else "-" for c in row["pipeline"].lower())
        name = "-".join(p for p in name.split("-") if p)
        image = None
        for candidate in (texture + ".png", name + ".png"):
            if os.path.exists(os.path.join(images, candidate)):
                image = _read_png(os.path.join(images, candidate))
                break
        ref_path = os.path.join(images, reference_texture + ".png")
        if scene not in study.references and os.path.exists(ref_path):
            study.add_reference(scene, _read_png(ref_path))
        low, high = row.get("ci95_low_ms"), row.get("ci95_high_ms")
        interval = (float(low), float(high)) if low and high else None
        found = next((m for (run, pipeline, t), m in figures.items()
                      if run == row["run"] and pipeline == row["pipeline"] and t in (texture, "")), {})
        numbers = {}
        for k in ("rmse", "ssim", "psnr", "flip"):
            if found.get(k):
                numbers[k] = float(found[k])
        study.add(technique, scene, image, cost=float(row["median_ms"]), cost_interval=interval, figures=numbers)
    return study


_STYLE = """
body { font-family: sans-serif; margin: 16px; color: #222; }
table { border-collapse: collapse; margin: 8px 0; }
td, th { border: 1px solid #ccc; padding: 3px 6px; font-size: 13px; text-align: left; }
.cell { cursor: pointer; font-size: 12px; padding: 2px; }
.thumb { width: 96px; image-rendering: pixelated; display: block; }
.cell.chosen { background: #ffd54a; }
#viewer { display: flex; gap: 16px; align-items: flex-start; flex-wrap: wrap; }
#wipe { border: 1px solid #888; cursor: grab; image-rendering: pixelated; }
#controls label { display: block; margin: 4px 0; }
#status { font-family: monospace; font-size: 12px; color: #555; }
circle.point { cursor: pointer; }
"""

_PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>{title}</title>
<style>{style}</style></head>
<body>
<h1>{title}</h1>
<div id="viewer">
  <canvas id="wipe" width="640" height="480"></canvas>
  <div id="controls">
    <label>left <select id="a"></select></label>
    <label>right <select id="b"></select></label>
    <label>wipe <input id="wipe-position" type="range" min="0" max="1" step="0.001" value="0.5"></label>
    <label><input id="errors" type="checkbox"> false-colour error maps (technique &minus; reference,
      &plusmn;{scale}: red brighter, blue darker)</label>
    <button id="reset">reset zoom</button>
    <p>Wheel: zoom; drag: pan; shift-drag: move the wipe.</p>
  </div>
</div>
<h2>Techniques &times; scenes</h2>
{grid}
<h2>Cost against error</h2>
{plot}
<h2>Figures</h2>
{table}
<p id="status">loading</p>
<script type="application/json" id="model">{model}</script>
<script>{script}</script>
</body></html>
"""

_SCRIPT = r"""
"use strict";
(function () {
  var status = document.getElementById("status");
  window.addEventListener("error", function (e) { status.textContent = "script error: " + e.message; });
  var model = JSON.parse(document.getElementById("model").textContent);
  var canvas = document.getElementById("wipe"), context = canvas.getContext("2d");
  var selectA = document.getElementById("a"), selectB = document.getElementById("b");
  var slider = document.getElementById("wipe-position"), errors = document.getElementById("errors");
  var view = { zoom: 1, x: 0, y: 0 }, pictures = {};

  function sources() {
    var list = [];
    model.entries.forEach(function (e, i) {
      list.push({ key: String(i), label: e.technique + " | " + model.scenes[e.scene], image: e.image, error: e.error });
    });
    model.references.forEach(function (r, j) {
      list.push({ key: "ref" + j, label: "reference | " + model.scenes[j], image: r, error: model.referenceErrors[j] });
    });
    return list;
  }
  var all = sources();
  function find(key) { return all.filter(function (s) { return s.key === key; })[0]; }
  function picture(uri) {
    if (!uri) return null;
    if (!pictures[uri]) { var p = new Image(); p.onload = draw; p.src = uri; pictures[uri] = p; }
    return pictures[uri].complete && pictures[uri].naturalWidth ? pictures[uri] : null;
  }
  // Thumbnails share the model's images instead of a second copy in the page.
  document.querySelectorAll("img.thumb").forEach(function (t) {
    t.src = t.dataset.entry !== undefined ? model.entries[parseInt(t.dataset.entry, 10)].image
                                          : model.references[parseInt(t.dataset.ref, 10)];
  });
  [selectA, selectB].forEach(function (select) {
    all.forEach(function (s) {
      var o = document.createElement("option"); o.value = s.key; o.textContent = s.label; select.appendChild(o);
    });
  });

  function draw() {
    var a = find(selectA.value), b = find(selectB.value), shown = errors.checked ? "error" : "image";
    var left = a && picture(a[shown]), right = b && picture(b[shown]);
    var w = canvas.width, h = canvas.height, split = Math.round(parseFloat(slider.value) * w);
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.fillStyle = "#808080";
    context.fillRect(0, 0, w, h);
    context.imageSmoothingEnabled = false;
    [[left, 0, split], [right, split, w - split]].forEach(function (side) {
      var p = side[0];
      if (!p || side[2] <= 0) return;
      context.save();
      context.beginPath(); context.rect(side[1], 0, side[2], h); context.clip();
      // One transform for both sides: zoom and pan stay in step.
      var fit = Math.min(w / p.naturalWidth, h / p.naturalHeight) * view.zoom;
      context.setTransform(fit, 0, 0, fit, w / 2 + view.x - p.naturalWidth * fit / 2,
                           h / 2 + view.y - p.naturalHeight * fit / 2);
      context.drawImage(p, 0, 0);
      context.restore();
    });
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.fillStyle = "#ffd54a";
    context.fillRect(split - 1, 0, 2, h);
    document.querySelectorAll(".cell").forEach(function (c) {
      c.classList.toggle("chosen", c.dataset.a === selectA.value || c.dataset.b === selectB.value);
    });
    status.textContent = "ready: a=" + selectA.value + " b=" + selectB.value + " wipe=" +
      parseFloat(slider.value).toFixed(3) + " errors=" + (errors.checked ? 1 : 0) + " zoom=" + view.zoom.toFixed(2) +
      " drawn=" + (left ? 1 : 0) + (right ? 1 : 0);
  }

  function choose(a, b) {
    if (a !== undefined && find(a)) selectA.value = a;
    if (b !== undefined && find(b)) selectB.value = b;
    draw();
  }
  // By default the first technique against its scene's reference.
  if (model.entries.length) choose("0", "ref" + model.entries[0].scene);
  var hash = {};
  location.hash.replace(/^#/, "").split("&").forEach(function (part) {
    var kv = part.split("="); if (kv[0]) hash[kv[0]] = decodeURIComponent(kv[1] || "");
  });
  if (hash.wipe !== undefined) slider.value = hash.wipe;
  if (hash.errors === "1") errors.checked = true;
  if (hash.zoom) view.zoom = parseFloat(hash.zoom);
  choose(hash.a, hash.b);

  [selectA, selectB, slider, errors].forEach(function (c) { c.addEventListener("input", draw); c.addEventListener("change", draw); });
  document.getElementById("reset").addEventListener("click", function () { view = { zoom: 1, x: 0, y: 0 }; draw(); });
  document.querySelectorAll("[data-a]").forEach(function (c) {
    c.addEventListener("click", function () {
      var e = model.entries[parseInt(c.dataset.a, 10)];
      choose(c.dataset.a, "ref" + e.scene);
    });
  });
  document.querySelectorAll(".cell[data-b]").forEach(function (c) {
    c.addEventListener("click", function () { choose(undefined, c.dataset.b); });
  });
  canvas.addEventListener("wheel", function (e) {
    e.preventDefault();
    var factor = e.deltaY < 0 ? 1.25 : 0.8, r = canvas.getBoundingClientRect();
    var cx = e.clientX - r.left - canvas.width / 2, cy = e.clientY - r.top - canvas.height / 2;
    view.x = cx - (cx - view.x) * factor; view.y = cy - (cy - view.y) * factor;
    view.zoom *= factor; draw();
  }, { passive: false });
  var drag = null;
  canvas.addEventListener("mousedown", function (e) { drag = { x: e.clientX, y: e.clientY, wipe: e.shiftKey }; });
  window.addEventListener("mouseup", function () { drag = null; });
  window.addEventListener("mousemove", function (e) {
    if (!drag) return;
    if (drag.wipe) {
      var r = canvas.getBoundingClientRect();
      slider.value = Math.min(1, Math.max(0, (e.clientX - r.left) / canvas.width));
    } else {
      view.x += e.clientX - drag.x; view.y += e.clientY - drag.y;
      drag.x = e.clientX; drag.y = e.clientY;
    }
    draw();
  });
  window.addEventListener("load", draw);
  draw();
})();
"""
