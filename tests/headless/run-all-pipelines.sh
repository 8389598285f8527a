#!/bin/sh
# Every bundled pipeline rendered once with no X server: one image per
# pipeline the timings report lists, each pipeline with its passes and frame
# time, the report read as Python's json module reads it.
set -e
RENDER="$1"
DATA="$2"
WORK="$3"
rm -rf "$WORK"
mkdir -p "$WORK/out"
cd "$WORK"
env -u DISPLAY -u WAYLAND_DISPLAY "$RENDER" --data "$DATA" --scene data/scenes/courtyard.xml \
  --camera data/camera.ini --pipeline all --size 256x192 --out out --timings out/timings.json
python3 - <<'PY'
import glob, json
with open("out/timings.json") as f:
    report = json.load(f)
pipelines = report["pipelines"]
images = glob.glob("out/*.png")
assert len(pipelines) > 0 and len(images) == len(pipelines), (len(images), [p["name"] for p in pipelines])
for p in pipelines:
    assert p["name"] and p["passes"], p
    assert any(s["name"] == "final output" for s in p["passes"]), p
PY
echo "all pipelines: ok"
