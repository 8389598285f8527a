#!/usr/bin/python3
"""sweeps/comparison.py on small comparisons, its page read back as HTML.

  run-comparison.py SOURCE RENDER WORK one   one technique at one sample level
  run-comparison.py SOURCE RENDER WORK two   two techniques at two sample levels
"""

import html.parser
import os
import shutil
import subprocess
import sys

import markdown
from PIL import Image

SOURCE, RENDER, WORK, CASE = sys.argv[1:5]
RENDER = os.path.abspath(RENDER)
env = dict(os.environ)
env.pop("DISPLAY", None)
env.pop("WAYLAND_DISPLAY", None)

TECHNIQUES = {
    "one": [("AO only: sphere SSAO", "ssaoSphere.sphereSamples.x", [8])],
    "two": [("AO only: sphere SSAO", "ssaoSphere.sphereSamples.x", [4, 8]),
            ("AO only: hemisphere SSAO", "ssaoHemisphere.hemisphereSamples.x", [4, 8])],
}[CASE]


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


class Page(html.parser.HTMLParser):
    """The page's tables (rows of cell texts and image sources) and list items."""

    def __init__(self):
        super().__init__()
        self.tables, self.items, self.cell, self.item = [], [], None, None

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.tables.append([])
        elif tag == "tr":
            self.tables[-1].append([])
        elif tag in ("td", "th"):
            self.cell = {"text": "", "images": []}
            self.tables[-1][-1].append(self.cell)
        elif tag == "img" and self.cell is not None:
            self.cell["images"].append(dict(attrs)["src"])
        elif tag == "li":
            self.item = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.cell = None
        elif tag == "li":
            self.items.append(self.item)
            self.item = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell["text"] += data
        if self.item is not None:
            self.item += data


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
os.symlink(os.path.join(SOURCE, "data"), os.path.join(WORK, "data"))
config = os.path.join(WORK, "comparison.yaml")
with open(config, "w") as f:
    f.write("data: data\nsize: 64x48\nframes: 1\nrounds: 1\nwarmup: 0\nreference_error: 0.05\n"
            "metrics: [aoBlurred]\nscenes: [data/scenes/courtyard.xml]\ncameras: [data/camera.ini]\ntechniques:\n")
    for pipeline, setting, values in TECHNIQUES:
        f.write(f'  - pipeline: "{pipeline}"\n    settings: {{{setting}: {values}}}\n')
page_path = os.path.join(WORK, "docs", "comparison.md")
images = os.path.join(WORK, "docs", "comparison")
done = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "sweeps", "comparison.py"), RENDER, config,
                       os.path.join(WORK, "runs"), page_path, images],
                      cwd=WORK, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
if done.returncode != 0:
    fail("the comparison failed:\n" + done.stdout)

page = Page()
with open(page_path) as f:
    page.feed(markdown.markdown(f.read(), extensions=["tables"]))
levels = len(TECHNIQUES[0][2])
techniques = sorted(p.split(": ", 1)[1] for p, _, _ in TECHNIQUES)

# The scene's table: one row per technique and level, with its figures.
figures = [[c["text"] for c in row] for row in page.tables[0][1:]]
if sorted((row[0], row[1]) for row in figures) != sorted(
        (p.split(": ", 1)[1], str(v)) for p, _, values in TECHNIQUES for v in values):
    fail("table rows: " + str(figures))
for row in figures:
    rmse = float(row[4].split(" [")[0])
    if not 0 < rmse < 1:
        fail("RMSE out of range: " + str(row))

# The claims: one technique is ranked against nothing; two are ordered.
claims = [item for item in page.items if item.startswith("courtyard, level")]
if len(claims) != (levels if len(techniques) == 1 else 2 * levels):
    fail("claims: " + str(claims))
for claim in claims:
    if len(techniques) == 1 and "alone, so no order to claim" not in claim:
        fail("claim of one technique: " + claim)
    if len(techniques) > 1 and " < " not in claim:
        fail("claim of two techniques: " + claim)

# The images at the middle level: the reference, then each technique's
# occlusion and error, every file there and a picture of its stated size.
pictures = page.tables[-2:]
shown = [src for table in pictures for row in table for cell in row for src in cell["images"]]
if len(shown) != 1 + 2 * len(techniques):
    fail("images on the page: " + str(shown))
for src in shown:
    with Image.open(os.path.join(os.path.dirname(page_path), src)) as picture:
        if picture.height != 300:
            fail(f"{src}: {picture.size}")
names = [row[0]["text"] for row in pictures[1][1:]]
middle = TECHNIQUES[0][2][(levels - 1) // 2]
if names != [f"{t} ({middle} samples)" for t in techniques]:
    fail("image rows: " + str(names))
print(f"comparison of {len(techniques)} technique(s) at {levels} level(s): page, claims and images")
