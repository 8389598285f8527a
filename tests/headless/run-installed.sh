#!/bin/sh
# Installs the build into a fresh prefix and renders with the installed
# kavren-render from a folder without ./data: it must find its own data.
set -e
BUILD="$1"
WORK="$2"
rm -rf "$WORK"
mkdir -p "$WORK/elsewhere"
cmake --install "$BUILD" --prefix "$WORK/prefix" > "$WORK/install.log"
for f in bin/kavren bin/kavren-render share/kavren/data/pipelines.xml share/applications/kavren.desktop \
         share/icons/hicolor/128x128/apps/kavren.png; do
  [ -e "$WORK/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
cd "$WORK/elsewhere"
env -u DISPLAY -u WAYLAND_DISPLAY "$WORK/prefix/bin/kavren-render" --scene data/scenes/courtyard.xml \
  --camera data/camera.ini --pipeline "Debug: normals" --size 200x150 --out . > render.log
[ -s debug-normals.png ] || { echo "no image rendered"; exit 1; }
echo "installed render: ok"
