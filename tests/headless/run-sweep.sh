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
head -1 "$CSV" | grep -q '^run,scene,camera,ssaoHemisphere.radius,pipeline,pass,median_ms' || { head -1 "$CSV"; exit 1; }
# Every run has its frame row.
[ "$(grep -c ',frame,' "$CSV")" -eq 4 ] || { cat "$CSV"; exit 1; }
echo "sweep: ok"
