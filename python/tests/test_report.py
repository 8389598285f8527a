"""The study page in headless Chromium: it loads without script errors, and the wipe and the
error-map toggle change what is drawn."""

import os
import re
import shutil
import subprocess

import numpy as np
import pytest

import kavren
from kavren import report

CHROMIUM = shutil.which("chromium")


def study():
    """Two techniques on two scenes, with references: smooth images, so the error maps differ from them."""
    s = report.Study("Test study")
    y, x = np.mgrid[0:48, 0:64] / 64.0
    for j, scene in enumerate(["plane", "corner"]):
        truth = np.clip(0.4 + 0.5 * x + 0.1 * j, 0, 1).astype(np.float32)
        mask = np.ones_like(truth, bool)
        mask[:6] = False
        s.add_reference(scene, truth, mask)
        for k, technique in enumerate(["darker", "brighter"]):
            image = np.clip(truth + (0.15 if k else -0.2) * y, 0, 1).astype(np.float32)
            figures = kavren.metrics(image, truth, mask)
            s.add(technique, scene, image, cost=3.0 + 2 * k + j, cost_interval=(2.5 + 2 * k + j, 3.6 + 2 * k + j),
                  figures=figures, error_interval=(figures["rmse"] * 0.9, figures["rmse"] * 1.1))
    return s


def chromium(page, profile, *arguments):
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
             "--virtual-time-budget=3000", "--window-size=1000,1400"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    done = subprocess.run([CHROMIUM, *flags, *arguments, page], capture_output=True, text=True, timeout=120,
                          env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
    assert done.returncode == 0, done.stderr
    return done.stdout


def pixels(path):
    from PIL import Image

    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"), dtype=np.int16)


def test_page_is_self_contained(tmp_path):
    page = study().write(tmp_path / "study.html")
    text = open(page, encoding="utf-8").read()
    assert not re.search(r"""(src|href)=["']?(https?:|//)""", text)
    # Four images and their error maps, two references and theirs.
    assert text.count("data:image/png;base64,") == 4 + 4 + 2 + 2
    assert "<svg" in text and text.count('class="bar"') == 8 and text.count('class="point"') == 4
    table = text[text.index('<table id="figures">'):]
    assert table.count("<tr>") == 5 and "darker" in table and "rmse" in table
    assert os.listdir(tmp_path) == ["study.html"]
    with pytest.raises(kavren.Error, match="nowhere"):
        study().write(tmp_path / "nowhere" / "study.html")


@pytest.mark.skipif(CHROMIUM is None, reason="Debian's chromium is not installed")
def test_page_in_headless_chromium(tmp_path):
    page = study().write(tmp_path / "study.html")
    url = "file://" + str(page)
    dom = chromium(url, tmp_path / "profile-dom", "--dump-dom")
    state = re.search(r'<p id="status">([^<]*)</p>', dom).group(1)
    assert state == "ready: a=0 b=ref0 wipe=0.500 errors=0 zoom=1.00 drawn=11", state
    shots = {}
    for name, fragment in [("default", ""), ("wipe", "#wipe=0.15"), ("errors", "#errors=1"),
                           ("other", "#a=3&b=2"), ("zoom", "#zoom=3")]:
        shot = tmp_path / f"{name}.png"
        chromium(url + fragment, tmp_path / f"profile-{name}", f"--screenshot={shot}")
        shots[name] = pixels(shot)
    # The same page again draws the same pixels; the wipe, the toggle and another pair do not.
    chromium(url, tmp_path / "profile-again", f"--screenshot={tmp_path / 'again.png'}")
    assert (pixels(tmp_path / "again.png") == shots["default"]).all()
    for name in ("wipe", "errors", "other", "zoom"):
        changed = (shots[name] != shots["default"]).any(axis=2)
        assert changed.sum() > 1000, name
    # The error maps are drawn in the colours of signed error (red or blue), the images in grey.
    def coloured(shot):
        return (np.abs(shot[:, :, 0] - shot[:, :, 2]) > 40).sum()
    assert coloured(shots["errors"]) > coloured(shots["default"]) + 1000
    dom = chromium(url + "#errors=1&wipe=0.15", tmp_path / "profile-dom2", "--dump-dom")
    assert "ready: a=0 b=ref0 wipe=0.150 errors=1" in dom


@pytest.mark.skipif(shutil.which("snakemake") is None, reason="snakemake is not installed")
def test_page_from_a_sweeps_results(tmp_path):
    from conftest import RENDER, ROOT

    (tmp_path / "sweep.yaml").write_text(f"""
data: {ROOT / 'data'}
kavren_render: {RENDER}
size: 64x48
frames: 1
scenes: [data/scenes/knot.xml]
pipelines: ["AO only: hemisphere SSAO", "AO only: ground-truth AO"]
reference: true
rays: 8
metrics: [aoBlurred]
save: [referenceAO, aoBlurred]
""")
    os.symlink(ROOT / "data", tmp_path / "data")
    done = subprocess.run(["snakemake", "--quiet", "--snakefile", str(ROOT / "sweeps" / "Snakefile"),
                           "--configfile", str(tmp_path / "sweep.yaml"), "--directory", str(tmp_path), "--cores", "2"],
                          capture_output=True, text=True, env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
    logs = "".join(f"{p}:\n{p.read_text()}" for p in (tmp_path / "results").glob("*/*.log"))
    assert done.returncode == 0, done.stdout + done.stderr + logs
    s = report.from_sweep(tmp_path / "results")
    assert s.techniques == ["AO only: hemisphere SSAO", "AO only: ground-truth AO"]
    assert s.scenes == ["data/scenes/knot.xml"] and "data/scenes/knot.xml" in s.references
    import csv
    rows = {r["pipeline"]: r for r in csv.DictReader(open(tmp_path / "results" / "metrics.csv"))}
    for e in s.entries:
        assert e["image"].shape == s.references["data/scenes/knot.xml"][0].shape
        assert e["figures"]["rmse"] == float(rows[e["technique"]]["rmse"])
        assert e["cost"] > 0
    page = s.write(tmp_path / "sweep.html")
    if CHROMIUM:
        dom = chromium("file://" + str(page), tmp_path / "profile", "--dump-dom")
        assert "ready: a=0 b=ref0 wipe=0.500 errors=0 zoom=1.00 drawn=11" in dom
