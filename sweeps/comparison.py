#!/usr/bin/python3
"""Runs the comparison of sweeps/comparison.yaml and writes docs/comparison.md.

One kavren-render process per scene and sample level measures the six
techniques in interleaved rounds (the order rotating) and then compares each
technique's blurred occlusion with the ray-traced reference at an RMS error
target. The processes run one after the other, never beside each other, so
no timed frame competes with another run's frames or reference trace.

    sweeps/comparison.py RENDER CONFIG WORK MARKDOWN IMAGES
"""

import json
import os
import subprocess
import sys

import matplotlib
import yaml

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from PIL import Image  # noqa: E402

# Passes every technique shares; the rest is the technique's own cost.
SHARED = {"gbuffer", "aoBlur", "aoView", "final output", "referenceView"}


def technique_of(pipeline):
    return pipeline.split(": ", 1)[-1]


def slug(name):
    out = ""
    for c in name:
        if c.isalnum():
            out += c.lower()
        elif out and out[-1] != "-":
            out += "-"
    return out.strip("-") or "pipeline"


def saved(row, kind):
    """The file kavren-render saved a texture to: with one pipeline in the
    run its name as given, with several the pipeline's part added."""
    name = f"{kind}-{row['slug']}.png" if row["several"] else f"{kind}.png"
    return os.path.join(row["folder"], "images", name)


def run_level(render, config, scene, level, folder):
    """One process: every technique at its level-th setting."""
    os.makedirs(os.path.join(folder, "images"), exist_ok=True)
    args = [render, "--data", config.get("data", "data"), "--scene", scene, "--size", config.get("size", "800x600"),
            "--frames", str(config.get("frames", 10)), "--rounds", str(config.get("rounds", 5)),
            "--warmup", str(config.get("warmup", 2)), "--reference-error", str(config["reference_error"]),
            "--timings", os.path.join(folder, "timings.json"),
            "--save", f"aoBlurred={folder}/images/ao.png", "--save", f"error:aoBlurred={folder}/images/error.png",
            "--save", f"referenceAO={folder}/images/reference.png"]
    if config.get("threads"):
        args += ["--threads", str(config["threads"])]
    for camera in config.get("cameras", [])[:1]:
        args += ["--camera", camera]
    for texture in config.get("metrics", ["aoBlurred"]):
        args += ["--metrics", texture]
    samples = {}
    for technique in config["techniques"]:
        args += ["--pipeline", technique["pipeline"]]
        for name, values in technique["settings"].items():
            args += ["--set", f"{name}={values[level]}"]
            samples[technique["pipeline"]] = values[level]
    with open(os.path.join(folder, "render.log"), "w") as log:
        subprocess.run(args, stdout=log, stderr=subprocess.STDOUT, check=True)
    return samples


def run_temporal(render, config, scene, frames, folder):
    """One process: every temporal pipeline, its metric read from the
    frames-th still frame after its history was cleared."""
    os.makedirs(folder, exist_ok=True)
    temporal = config["temporal"]
    args = [render, "--data", config.get("data", "data"), "--scene", scene, "--size", config.get("size", "800x600"),
            "--frames", str(config.get("frames", 10)), "--rounds", str(config.get("rounds", 5)),
            "--warmup", str(config.get("warmup", 2)), "--reference-error", str(config["reference_error"]),
            "--still-frames", str(frames), "--metrics", temporal["metric"], "--metrics-temporal", temporal["metric"],
            "--timings", os.path.join(folder, "timings.json")]
    if config.get("threads"):
        args += ["--threads", str(config["threads"])]
    for camera in config.get("cameras", [])[:1]:
        args += ["--camera", camera]
    for pipeline in temporal["pipelines"]:
        args += ["--pipeline", pipeline]
    with open(os.path.join(folder, "render.log"), "w") as log:
        subprocess.run(args, stdout=log, stderr=subprocess.STDOUT, check=True)
    return json.load(open(os.path.join(folder, "timings.json")))


def temporal_rows(render, config, work, machines):
    """Per scene and temporal pipeline: the RMSE and its floor after each
    still-frame count, and the frame cost of the first run."""
    rows = []
    if not config.get("temporal"):
        return rows
    for scene in config["scenes"]:
        name = os.path.splitext(os.path.basename(scene))[0]
        by_pipeline = {}
        for frames in config["temporal"]["still_frames"]:
            print(f"comparison: {name}, temporal, {frames} still frame(s)", flush=True)
            report = run_temporal(render, config, scene, frames, os.path.join(work, f"{name}-temporal-{frames}"))
            machines.append(report["machine"])
            for pipeline in report["pipelines"]:
                row = by_pipeline.setdefault(pipeline["name"], dict(scene=name, pipeline=pipeline["name"],
                                                                    frame=interval(pipeline["frame"]), errors={},
                                                                    flicker=interval(pipeline["temporal"][0], "")))
                metric = pipeline["metrics"][0]
                row["errors"][frames] = (metric["rmse"], metric["floor"]["rmse"])
        rows += by_pipeline.values()
    return rows


def temporal_lines(config, rows):
    if not rows:
        return []
    counts = config["temporal"]["still_frames"]
    lines = ["## Temporal techniques at a still camera", "",
             f"Each temporal pipeline's `{config['temporal']['metric']}` against the reference after N still frames "
             "(`kavren-render --still-frames N`: the figures are read from the N-th frame after the pipeline's "
             "history was cleared, the camera not moving; one process per scene and N). The converged figure is "
             f"the one after {counts[-1]} frames; the cost is one frame's (median, 95 % CI), which the accumulation "
             "does not change. RMSE with its noise floor in brackets. Flicker: under a slow orbit (0.5° about the "
             "y axis per frame, 16 frames after one from cleared history, `--metrics-temporal`), the mean absolute "
             "difference of each frame from the previous one reprojected by the motion target over the geometry "
             "(median over frames, 95 % CI; 0 is perfectly stable).", "",
             "| scene | pipeline | " + " | ".join(f"RMSE after {n} [floor]" for n in counts) + " | flicker [95 % CI] | frame ms [95 % CI] |",
             "|---|---|" + "---:|" * (len(counts) + 2)]
    for r in sorted(rows, key=lambda r: (r["scene"], r["pipeline"].lower())):
        f = r["frame"]
        errors = " | ".join(f"{r['errors'][n][0]:.4f} [{r['errors'][n][1]:.4f}]" for n in counts)
        fl = r["flicker"]
        lines.append(f"| {r['scene']} | {technique_of(r['pipeline'])} | {errors} | "
                     f"{fl[0]:.4f} [{fl[1]:.4f}, {fl[2]:.4f}] | {f[0]:.1f} [{f[1]:.1f}, {f[2]:.1f}] |")
    return lines + [""]


def interval(entry, unit="_ms"):
    return entry["median" + unit], entry["ci95_low" + unit], entry["ci95_high" + unit]


def main(render, config_path, work, markdown, images):
    config = yaml.safe_load(open(config_path))
    os.makedirs(images, exist_ok=True)
    levels = min(len(v) for t in config["techniques"] for v in t["settings"].values())
    rows = []  # one per scene, technique and level
    machines = []
    for scene in config["scenes"]:
        name = os.path.splitext(os.path.basename(scene))[0]
        for level in range(levels):
            folder = os.path.join(work, f"{name}-{level}")
            print(f"comparison: {name}, level {level + 1} of {levels}", flush=True)
            samples = run_level(render, config, scene, level, folder)
            report = json.load(open(os.path.join(folder, "timings.json")))
            machines.append(report["machine"])
            for pipeline in report["pipelines"]:
                own = [p for p in pipeline["passes"] if p["name"] not in SHARED]
                metric = pipeline["metrics"][0]
                reference = pipeline["references"][0]
                rows.append(dict(scene=name, technique=technique_of(pipeline["name"]), level=level,
                                 samples=samples[pipeline["name"]], folder=folder, slug=slug(pipeline["name"]),
                                 several=len(report["pipelines"]) > 1,
                                 cost=interval(own[0]) if own else (0, 0, 0), frame=interval(pipeline["frame"]),
                                 rmse=metric["rmse"], ssim=metric["ssim"], flip=metric["flip"],
                                 floor=metric["floor"], rays=reference["rays"], reference_error=reference["rms_error"],
                                 notes=reference["notes"]))
    temporal = temporal_rows(render, config, work, machines)
    write(config, rows, machines, markdown, images, temporal)


def claims(rows, scenes):
    """What the intervals support: pairs of techniques at one scene and level
    whose cost intervals do not overlap, and error gaps beyond the floor."""
    lines = []
    for scene in scenes:
        for level in sorted({r["level"] for r in rows}):
            own = sorted((r for r in rows if r["scene"] == scene and r["level"] == level), key=lambda r: r["cost"][0])
            if len(own) < 2:
                lines.append(f"- {scene}, level {level + 1}: {own[0]['technique']} alone, so no order to claim.")
                continue
            separated, tied = [], []
            for a, b in zip(own, own[1:]):
                (separated if a["cost"][2] < b["cost"][1] else tied).append((a, b))
            text = " < ".join(f'{r["technique"]} ({r["samples"]})' for r in own)
            tied_text = "; ".join(f'{a["technique"]} and {b["technique"]}' for a, b in tied)
            lines.append(f"- {scene}, level {level + 1}, cost: by the median of its own pass, {text}. "
                         + (f"Not separated by their intervals: {tied_text}." if tied
                            else "Every neighbour in this order is separated by its interval."))
            by_error = sorted(own, key=lambda r: r["rmse"])
            floor = max(r["floor"]["rmse"] for r in own)
            close = [(a, b) for a, b in zip(by_error, by_error[1:]) if b["rmse"] - a["rmse"] < floor]
            near_floor = [r for r in own if r["rmse"] < 2 * floor]
            text = " < ".join(f'{r["technique"]} ({r["rmse"]:.3f})' for r in by_error)
            lines.append(f"- {scene}, level {level + 1}, error: by RMSE, {text}. "
                         + (("Closer than the floor (" + f"{floor:.4f}" + "), so not ranked: "
                             + "; ".join(f'{a["technique"]} and {b["technique"]}' for a, b in close) + ".")
                            if close else f"Every gap is wider than the floor ({floor:.4f}).")
                         + (" Within twice the floor of a perfect technique: "
                            + ", ".join(r["technique"] for r in near_floor) + "." if near_floor else ""))
    return lines


def write(config, rows, machines, markdown, images, temporal=()):
    scenes = sorted({r["scene"] for r in rows})
    relative = os.path.relpath(images, os.path.dirname(markdown))
    machine = machines[0]
    loads = [m["load_average_start"][0] for m in machines] + [m["load_average_end"][0] for m in machines]
    lines = [
        "# Screen-space AO against ray-traced ground truth",
        "",
        f"Generated by `scripts/comparison` on {machine['date'][:10]} with Kavren {machine['version']}, on "
        f"{machine['cpu']} ({machine['cores']} hardware threads, {machine['threads']} used by llvmpipe, TBB and "
        f"Embree; llvmpipe started {machine['driver_threads']} rasteriser threads), "
        f"{machine['driver']['renderer']}, {machine['driver']['version']}.",
        "",
        f"**The machine was shared and loaded**: its 1-minute load average was {min(loads):.1f} to {max(loads):.1f} "
        f"during the runs (on {machine['cores']} hardware threads). The costs below are what each technique took "
        "on that machine; their intervals are honest about their spread, but a quiet machine gives lower and "
        "tighter figures. The error figures do not depend on the load.",
        "",
        "## Method",
        "",
        f"Each scene and sample level is one `kavren-render` process: the {len(config['techniques'])} "
        f"\"AO only\" pipelines, {config.get('warmup', 2)} untimed frame(s) each, then {config.get('rounds', 5)} rounds in which every "
        f"pipeline renders {config.get('frames', 10)} timed frames in turn, the order rotating from round to "
        "round (800 × 600 passes). The processes run one at a time. Costs are medians of the technique's own "
        "pass (the G-buffer, blur and display passes are shared by all and left out) with a 95 % confidence "
        "interval of the median from order statistics over all its timed frames.",
        "",
        f"The reference is the ray-traced ambient visibility of the same G-buffer within the technique's own "
        f"radius (the reference follows `radius` of each technique), with rays added in fixed rounds until the "
        f"RMS standard error over the geometry is at most {config['reference_error']} "
        f"({rows[0]['rays']} rays per pixel on {rows[0]['scene']}). The blurred occlusion (`aoBlurred`) is "
        "compared with it over the geometry pixels: RMSE, SSIM and FLIP (LDR, 67 pixels per degree). Beside "
        "each figure, in brackets, is its **noise floor**: the figure a perfect technique would get against "
        "this reference, from the reference's own noise alone. Differences smaller than the floor are not "
        "resolved.",
        "",
    ]
    for scene in scenes:
        lines += [f"## {scene}", "",
                  "| technique | samples | own pass ms [95 % CI] | frame ms [95 % CI] | RMSE [floor] | "
                  "SSIM [floor] | FLIP [floor] |",
                  "|---|---:|---:|---:|---:|---:|---:|"]
        for r in sorted((r for r in rows if r["scene"] == scene), key=lambda r: (r["technique"].lower(), r["level"])):
            c, f, fl = r["cost"], r["frame"], r["floor"]
            lines.append(f"| {r['technique']} | {r['samples']} | {c[0]:.1f} [{c[1]:.1f}, {c[2]:.1f}] | "
                         f"{f[0]:.1f} [{f[1]:.1f}, {f[2]:.1f}] | {r['rmse']:.4f} [{fl['rmse']:.4f}] | "
                         f"{r['ssim']:.4f} [{fl['ssim']:.4f}] | {r['flip']:.4f} [{fl['flip']:.4f}] |")
        notes = sorted({n for r in rows if r["scene"] == scene for n in r["notes"]})
        if notes:
            lines += ["", "Radius notes: " + "; ".join(notes) + "."]
        lines.append("")

    figure, axes = plt.subplots(1, len(scenes), figsize=(6 * len(scenes), 4.5), squeeze=False)
    for axis, scene in zip(axes[0], scenes):
        own = [r for r in rows if r["scene"] == scene]
        for technique in sorted({r["technique"] for r in own}, key=str.lower):
            points = sorted((r for r in own if r["technique"] == technique), key=lambda r: r["level"])
            x = [p["cost"][0] for p in points]
            xerr = [[p["cost"][0] - p["cost"][1] for p in points], [p["cost"][2] - p["cost"][0] for p in points]]
            axis.errorbar(x, [p["rmse"] for p in points], xerr=xerr, marker="o", capsize=3, label=technique)
            for p in points:
                axis.annotate(str(p["samples"]), (p["cost"][0], p["rmse"]), textcoords="offset points",
                              xytext=(4, 4), fontsize=7)
        floor = max(r["floor"]["rmse"] for r in own)
        axis.axhline(floor, color="grey", linestyle="--", linewidth=1, label="noise floor (RMSE)")
        axis.set_xlabel("ms of the technique's own pass (median, 95 % CI)")
        axis.set_ylabel("RMSE against the reference")
        axis.set_title(f"{scene} (labels: sample count)")
        axis.grid(True, alpha=0.3)
        axis.legend(fontsize=7)
    figure.tight_layout()
    figure.savefig(os.path.join(images, "cost-error.png"), dpi=110)
    lines += [f"![Cost against error, with 95 % intervals of the cost]({relative}/cost-error.png)", ""]

    lines += temporal_lines(config, temporal)

    lines += ["## What the intervals support", "",
              f"Levels are the {max(r['level'] for r in rows) + 1} sample count(s) of each technique (the table's "
              "rows). A cost order is claimed "
              "only where the 95 % intervals of neighbours do not overlap; an error order only where the gap is "
              "wider than the RMSE noise floor.", ""] + claims(rows, scenes) + [
        "",
        "Costs from a loaded machine are not figures of the techniques alone: compare them within one table "
        "(the techniques ran interleaved, so they saw the same load), not with figures measured elsewhere.",
        ""]

    lines += ["## Images", "",
              "Per scene, at the middle sample count: the reference, then each technique's blurred occlusion and "
              "its signed error against the reference in false colour (magma; technique minus reference from "
              "−0.25, dark, through 0, the middle of the bar, to +0.25, bright: too much occlusion is dark, too "
              "little is bright; the background, not measured, is grey).", ""]
    middle_level = max(r["level"] for r in rows) // 2
    for scene in scenes:
        middle = [r for r in rows if r["scene"] == scene and r["level"] == middle_level]
        Image.open(saved(middle[0], "reference")).resize((400, 300)).save(os.path.join(images, f"{scene}-reference.png"))
        lines += [f"### {scene}", "", "| reference |", "|---|", f"| ![]({relative}/{scene}-reference.png) |", "",
                  "| technique | occlusion | signed error |", "|---|---|---|"]
        for r in sorted(middle, key=lambda r: r["technique"].lower()):
            ao = Image.open(saved(r, "ao"))
            error = Image.open(saved(r, "error"))
            ao.resize((400, 300)).save(os.path.join(images, f"{scene}-{r['slug']}.png"))
            error.resize((int(400 * error.width / ao.width), 300)).save(
                os.path.join(images, f"{scene}-{r['slug']}-error.png"))
            lines.append(f"| {r['technique']} ({r['samples']} samples) | ![]({relative}/{scene}-{r['slug']}.png) | "
                         f"![]({relative}/{scene}-{r['slug']}-error.png) |")
        lines.append("")
    lines += ["Regenerate with `scripts/comparison` (a quarter of an hour on a quiet 15-core machine)."]
    open(markdown, "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:6])
