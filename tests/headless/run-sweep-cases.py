#!/usr/bin/python3
"""Sweeps as a user writes them, run by Snakemake with kavren-render.

  run-sweep-cases.py SOURCE RENDER WORK values   quoting, booleans, values that look like shell
  run-sweep-cases.py SOURCE RENDER WORK readme   the README's command as written, nothing on PATH
  run-sweep-cases.py SOURCE RENDER WORK costs    cost runs alone, error runs in parallel, merged figures
  run-sweep-cases.py SOURCE RENDER WORK grouped  error runs in groups give what runs of their own give
"""

import csv
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

SOURCE, RENDER, WORK, CASE = sys.argv[1:5]
RENDER = os.path.abspath(RENDER)
SNAKEFILE = os.path.join(SOURCE, "sweeps", "Snakefile")
INJECTION = "'; touch INJECTED; '"
env = dict(os.environ)
env.pop("DISPLAY", None)
env.pop("WAYLAND_DISPLAY", None)


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def folder(name, config, data=None):
    path = os.path.join(WORK, name)
    os.makedirs(path)
    os.symlink(data or os.path.join(SOURCE, "data"), os.path.join(path, "data"))
    with open(os.path.join(path, "sweep.yaml"), "w") as f:
        f.write(config)
    return path


def snakemake(path, *extra, render=True):
    command = ["snakemake", "--snakefile", SNAKEFILE, "--configfile", os.path.join(path, "sweep.yaml"),
               "--directory", path] + (["--config", "kavren_render=" + RENDER] if render else []) + list(extra)
    return subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def rows(path, name="sweep.csv"):
    with open(os.path.join(path, "results", name), newline="") as f:
        return list(csv.DictReader(f))


def commands(path, *extra):
    """The shell commands a dry run would run, by rule (each group's error rule as "error")."""
    done = snakemake(path, "--dry-run", "--printshellcmds", *extra)
    if done.returncode != 0:
        fail("dry run failed:\n" + done.stdout)
    found, rule = {}, None
    for line in done.stdout.splitlines():
        if line.startswith("rule "):
            rule = line[5:].rstrip(":")
            rule = "error" if rule.startswith("error_") else rule
        elif line.startswith("mkdir -p results/"):
            found.setdefault(rule, []).append(line)
    return found


TINY = """data: data
size: 64x48
frames: 1
scenes: [data/scenes/courtyard.xml]
cameras: [data/camera.ini]
"""


def values():
    # A pipeline whose name holds a quote, swept over a switch written as YAML booleans.
    data = os.path.join(WORK, "data")
    os.makedirs(data)
    for entry in os.listdir(os.path.join(SOURCE, "data")):
        os.symlink(os.path.join(SOURCE, "data", entry), os.path.join(data, entry))
    with open(os.path.join(data, "quoted.xml"), "w") as f:
        f.write("""<?xml version="1.0"?>
<Kavren>
  <compositor name="Crytek's SSAO">
    <pass passtype="drawscene" name="gbuffer"/>
    <pass passtype="drawquad" name="ssaoHemisphere"/>
    <pass passtype="drawquad" name="aoBlur"/>
    <pass passtype="drawquad" name="aoView"/>
    <output texture="finalImage"/>
  </compositor>
</Kavren>
""")
    quoted = folder("quoted", TINY + """techniques:
  - pipeline: "Crytek's SSAO"
    settings: {aoBlur.bilateral: [true, false]}
""", data)
    done = snakemake(quoted, "--cores", "2")
    if done.returncode != 0:
        fail("the sweep of a quoted name and booleans failed:\n" + done.stdout)
    found = {(r["pipeline"], r["aoBlur.bilateral"]) for r in rows(quoted) if r["pass"] == "frame"}
    if found != {("Crytek's SSAO", "true"), ("Crytek's SSAO", "false")}:
        fail("frame rows: " + str(found))
    images = [open(p, "rb").read() for p in sorted(glob.glob(os.path.join(quoted, "results", "*", "images", "*")))]
    if len(images) != 2 or images[0] == images[1]:
        fail("the two switch values did not give two different images")

    # Values that would run a command if they reached a shell unquoted: each
    # run must fail with the value handed to kavren-render as it is.
    cameras = f'cameras: [data/camera.ini, "{INJECTION}"]'
    hostile = folder("hostile", TINY.replace("cameras: [data/camera.ini]", cameras) + f"""techniques:
  - pipeline: "{INJECTION}"
  - pipeline: "Debug: normals{INJECTION}"
  - pipeline: "Debug: normals"
    settings: {{"ssaoHemisphere.radius": ["{INJECTION}"]}}
  - pipeline: "Debug: normals"
    settings: {{"{INJECTION}": [1]}}
""")
    done = snakemake(hostile, "--cores", "2", "--keep-going")
    if done.returncode == 0:
        fail("runs of hostile values succeeded")
    injected = [p for p in glob.glob(os.path.join(WORK, "**", "INJECTED"), recursive=True)]
    if injected or os.path.exists(os.path.join(os.getcwd(), "INJECTED")):
        fail("a sweep value ran a command: " + str(injected))
    logs = sorted(glob.glob(os.path.join(hostile, "results", "*", "cost.log")))
    if len(logs) != 8 or not all(INJECTION in open(log).read() for log in logs):
        fail("kavren-render was not given the values as they are: " +
             " | ".join(open(log).read() for log in logs))

    # Texture names become file names inside the run's folder; two names
    # for one file are refused.
    saved = folder("saved", TINY + 'pipelines: ["Debug: normals"]\nsave: ["../../outside", gbufferNormal]\n')
    words = shlex.split(commands(saved)["error"][0])
    paths = [words[i + 1].split("=", 1)[1] for i, w in enumerate(words) if w == "--save"]
    if len(paths) != 2 or not all(os.path.dirname(p) == "results/s0-p0-c0-v0/images" for p in paths):
        fail("save paths: " + str(paths))
    clash = folder("clash", TINY + 'pipelines: ["Debug: normals"]\nsave: ["a/b", "a:b"]\n')
    done = snakemake(clash, "--dry-run")
    if done.returncode == 0 or "two textures would be saved to one file" not in done.stdout:
        fail("two textures saved to one file were not refused:\n" + done.stdout)
    print("sweep values: quoted, booleans as true/false, hostile values inert")


def readme():
    # A checkout with its build tree and no kavren-render on PATH; the
    # README's command, run from the checkout's root as written.
    checkout = os.path.join(WORK, "checkout")
    os.makedirs(os.path.join(checkout, "sweeps"))
    os.makedirs(os.path.join(checkout, "build", "src"))
    for name in ("Snakefile", "tiny.yaml"):
        shutil.copy(os.path.join(SOURCE, "sweeps", name), os.path.join(checkout, "sweeps", name))
    os.symlink(os.path.join(SOURCE, "data"), os.path.join(checkout, "data"))
    env["PATH"] = os.pathsep.join(d for d in env["PATH"].split(os.pathsep)
                                  if not os.path.exists(os.path.join(d, "kavren-render")))

    def readme_command(*extra):
        return subprocess.run(["snakemake", "--snakefile", "sweeps/Snakefile", "--configfile", "sweeps/tiny.yaml",
                               "--cores", "2"] + list(extra), cwd=checkout, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)

    # Before the build: refused at once, saying what is missing.
    done = readme_command("--dry-run")
    if done.returncode == 0 or "no kavren-render on PATH nor at" not in done.stdout:
        fail("a sweep without any kavren-render was not refused:\n" + done.stdout)
    os.symlink(os.path.abspath(RENDER), os.path.join(checkout, "build", "src", "kavren-render"))
    done = readme_command()
    if done.returncode != 0:
        fail("the README's sweep command failed:\n" + done.stdout)
    frames = [r for r in rows(checkout) if r["pass"] == "frame"]
    if len(frames) != 4 or not all(float(r["median_ms"]) > 0 for r in frames):
        fail("frame rows: " + str(frames))
    print("README sweep: runs with the build tree's kavren-render")


def costs():
    config = TINY + """pipelines: ["AO only: sphere SSAO", "AO only: hemisphere SSAO"]
settings: {ssaoHemisphere.radius: [0.08, 0.16]}
rays: 16
metrics: [aoBlurred]
save: [aoBlurred, referenceAO]
"""
    sweep = folder("costs", config)
    done = snakemake(sweep, "--cores", "3", "--stats", "stats.json")
    if done.returncode != 0:
        fail("the sweep of costs and errors failed:\n" + done.stdout)
    # What Snakemake scheduled each job with: a cost run holds every core, so
    # no job runs beside it; error runs hold one each and share the machine.
    with open(os.path.join(sweep, "stats.json")) as f:
        held = {path: stat["resources"]["_cores"] for path, stat in json.load(f)["files"].items()}
    cost = [held[p] for p in held if p.endswith("/timings.json")]
    error = [held[p] for p in held if p.endswith("/error.json")]
    if cost != [3] * 4 or error != [1] * 4:
        fail(f"cores held: {held}")
    timings = rows(sweep)
    columns = ["median_ms", "mad_ms", "ci95_low_ms", "ci95_high_ms", "min_ms", "max_ms"]
    if list(timings[0])[-7:] != ["pass"] + columns:
        fail("sweep.csv columns: " + str(list(timings[0])))
    for row in timings:
        if not float(row["min_ms"]) <= float(row["median_ms"]) <= float(row["max_ms"]):
            fail("timing row out of order: " + str(row))
    metrics = rows(sweep, "metrics.csv")
    if len(metrics) != 4 or not all(r["texture"] == "aoBlurred" and 0 <= float(r["rmse"]) <= 1 for r in metrics):
        fail("metrics.csv: " + str(metrics))
    # Every figure a run reported is a column, groups (a noise floor) as GROUP_FIGURE.
    for path in glob.glob(os.path.join(sweep, "results", "*", "error.json")):
        with open(path) as f:
            for metric in (m for p in json.load(f)["pipelines"] for m in p["metrics"]):
                for key, value in metric.items():
                    names = [f"{key}_{k}" for k in value] if isinstance(value, dict) else [key]
                    if key not in ("texture", "against") and not set(names) <= set(metrics[0]):
                        fail(f"figures {names} missing from metrics.csv: {list(metrics[0])}")
    for run in sorted({r["run"] for r in metrics}):
        for texture in ("aoBlurred", "referenceAO"):
            if not os.path.getsize(os.path.join(sweep, "results", run, "images", texture + ".png")):
                fail(f"{run}: no {texture}.png")

    # Memory asked per job: 512 MB and 32 bytes per pixel of the final image.
    for size, asked in (("64x48", 513), ("3840x2160", 766)):
        done = snakemake(sweep, "--dry-run", "--forceall", "--config", "kavren_render=" + RENDER, "size=" + size)
        if sorted(set(re.findall(r"mem_mb=(\d+)", done.stdout))) != [str(asked)]:
            fail(f"memory asked at {size}:\n" + done.stdout)

    # Rounds, warm-up frames and a thread cap reach the runs they are for,
    # and nothing is passed that the sweep does not ask for.
    plain = commands(sweep, "--forceall")
    if any(word in line for lines in plain.values() for line in lines for word in ("--rounds", "--warmup",
                                                                                   "--threads")):
        fail("options the sweep did not ask for: " + str(plain))
    with open(os.path.join(sweep, "sweep.yaml"), "a") as f:
        f.write("rounds: 3\nwarmup: 2\nthreads: 2\n")
    asked = commands(sweep, "--forceall")
    if not all(" --rounds 3 --warmup 2 " in line and " --threads 2 " in line and "--metrics" not in line
               and "--save" not in line for line in asked["cost"]) or len(asked["cost"]) != 4:
        fail("cost runs: " + str(asked["cost"]))
    # Error runs in groups: each run's id is a line of its group's variants.
    covered = {run for line in asked["error"] for run in re.findall(r"s0-p[01]-c0-v[01]", line)}
    if not all("--rounds" not in line and " --threads 2 " in line and " --metrics aoBlurred " in line
               for line in asked["error"]) or len(covered) != 4:
        fail("error runs: " + str(asked["error"]))

    # With a kavren-render that measures rounds, the merged CSV carries the
    # intervals of the medians; with one that does not, they stay empty.
    usage = subprocess.run([RENDER, "--help"], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True).stdout
    if "--rounds" in usage:
        done = snakemake(sweep, "--cores", "3", "--forceall")
        if done.returncode != 0:
            fail("the sweep in rounds failed:\n" + done.stdout)
        for row in rows(sweep):
            low, median, high = (float(row[c]) for c in ("ci95_low_ms", "median_ms", "ci95_high_ms"))
            if not low <= median <= high or float(row["mad_ms"]) < 0:
                fail("interval row: " + str(row))
        print("cost runs in rounds: intervals merged")
    elif any(row[c] for row in timings for c in ("mad_ms", "ci95_low_ms", "ci95_high_ms")):
        fail("interval columns filled by a kavren-render without rounds")
    print("sweep costs: cost runs alone, error runs in parallel, figures merged")


def grouped():
    # The tiny sweep with error figures: four error runs, two groups of two
    # (one per pipeline) by default, four processes with error_group 1.
    tiny = open(os.path.join(SOURCE, "sweeps", "tiny.yaml")).read()
    config = tiny.replace('"Debug: normals"', '"AO only: sphere SSAO"') + "rays: 8\nmetrics: [aoBlurred]\nsave: [aoRaw]\n"
    together, alone = folder("together", config), folder("alone", config)
    groups = commands(together)["error"]
    if len(groups) != 2 or not all(line.count("--variants") == 1 for line in groups):
        fail("error groups: " + str(groups))
    if any("--variants" in line for line in commands(alone, "--config", "error_group=1")["error"]):
        fail("error_group 1 still groups")
    for path, extra in ((together, []), (alone, ["--config", "error_group=1"])):
        done = snakemake(path, "--cores", "2", *extra)
        if done.returncode != 0:
            fail("the sweep failed:\n" + done.stdout)
    # The merged figures and each run's files are the same; of the timings,
    # all but the times.
    if open(os.path.join(together, "results", "metrics.csv"), "rb").read() != \
            open(os.path.join(alone, "results", "metrics.csv"), "rb").read():
        fail("metrics.csv differs from the ungrouped sweep's")
    untimed = [[v for k, v in r.items() if not k.endswith("_ms")] for r in rows(together)]
    if untimed != [[v for k, v in r.items() if not k.endswith("_ms")] for r in rows(alone)] or len(untimed) < 4:
        fail("sweep.csv differs from the ungrouped sweep's beyond its times")
    files = sorted(os.path.relpath(p, alone) for p in glob.glob(os.path.join(alone, "results", "*-v*", "**"),
                                                                recursive=True) if os.path.isfile(p)
                   and not p.endswith(".log") and "/timings." not in p)
    if len(files) != 4 * 5:
        fail("files of the ungrouped runs: " + str(files))
    for name in files:
        a, b = (os.path.join(p, name) for p in (together, alone))
        if not os.path.isfile(a):
            fail(f"{name}: not written by the grouped sweep")
        if name.endswith(".json"):
            def untimed_json(value):
                if isinstance(value, dict):
                    return {k: untimed_json(v) for k, v in value.items()
                            if k not in ("machine", "ratios") and not k.endswith(("_ms", "seconds"))}
                return [untimed_json(v) for v in value] if isinstance(value, list) else value
            same = untimed_json(json.load(open(a))) == untimed_json(json.load(open(b)))
        elif name.endswith("error.csv"):
            same = [r[:2] for r in csv.reader(open(a))] == [r[:2] for r in csv.reader(open(b))]
        else:
            same = open(a, "rb").read() == open(b, "rb").read()
        if not same:
            fail(f"{name} differs from the ungrouped run's")
    # A value that cannot be one word of a variants line runs on its own,
    # handed over as it is.
    odd = folder("odd", TINY + """pipelines: ["AO only: hemisphere SSAO"]
settings: {ssaoHemisphere.radius: [0.08, 0.16, "0.1 #x"]}
metrics: [aoBlurred]
""")
    lines = commands(odd)["error"]
    grouped_lines = [line for line in lines if "--variants" in line]
    alone_lines = [line for line in lines if "--variants" not in line]
    if len(grouped_lines) != 1 or len(alone_lines) != 1 or "--set 'ssaoHemisphere.radius=0.1 #x'" not in alone_lines[0]:
        fail("a value of two words: " + str(lines))
    done = snakemake(together, "--dry-run", "--config", "error_group=0")
    if done.returncode == 0 or "error_group: 0 is not a count from 1" not in done.stdout:
        fail("error_group 0 was not refused:\n" + done.stdout)
    print("grouped error runs: the files and merged figures of runs of their own")


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
{"values": values, "readme": readme, "costs": costs, "grouped": grouped}[CASE]()
