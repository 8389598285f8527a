#!/bin/sh
# The tiny example sweep through Snakemake: four kavren-render runs (two
# pipelines x two radii) and the merged CSV of their timings.
set -e
SOURCE="$1"
RENDER="$2"
WORK="$3"
rm -rf "$WORK"
mkdir -p "$WORK"
ln -s "$SOURCE/data" "$WORK/data"
env -u DISPLAY -u WAYLAND_DISPLAY snakemake --quiet --snakefile "$SOURCE/sweeps/Snakefile" \
  --configfile "$SOURCE/sweeps/tiny.yaml" --config kavren_render="$RENDER" --directory "$WORK" --cores 2 \
  > "$WORK/snakemake.log" 2>&1 || { cat "$WORK/snakemake.log"; exit 1; }
CSV="$WORK/results/sweep.csv"
# Read as Python's csv module reads it: the leading columns in order, the
# four runs (every pipeline with every radius), each with one frame row.
python3 - "$CSV" <<'PY' || { cat "$CSV"; exit 1; }
import csv, sys
with open(sys.argv[1], newline="") as f:
    reader = csv.DictReader(f)
    lead = ["run", "scene", "camera", "ssaoHemisphere.radius", "pipeline", "pass", "median_ms"]
    assert reader.fieldnames[:len(lead)] == lead, reader.fieldnames
    rows = list(reader)
frames = [r for r in rows if r["pass"] == "frame"]
runs = {r["run"] for r in rows}
assert len(runs) == 4 and sorted(r["run"] for r in frames) == sorted(runs), (runs, frames)
combinations = {(r["pipeline"], float(r["ssaoHemisphere.radius"])) for r in frames}
assert combinations == {(p, v) for p in ("Debug: normals", "AO only: hemisphere SSAO") for v in (0.08, 0.16)}, combinations
assert all(float(r["median_ms"]) > 0 for r in frames), frames
PY
echo "sweep: ok"
