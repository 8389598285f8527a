"""The module against kavren-render: same listing, messages, arrays and figures."""

import json
import math
import sys
import threading
import time

import numpy as np
import pytest

import kavren
from conftest import ROOT, SIZE, kavren_render, run_python

KNOT = "data/scenes/knot.xml"
EYE, TARGET, FOV = (1.2, 0.8, 1.6), (0.0, 0.0, 0.0), 0.7
CAMERA_OPTIONS = ["--look-from", "1.2,0.8,1.6", "--look-at", "0,0,0", "--fov", "0.7"]


@pytest.fixture
def knot(wb):
    wb.load_scene(KNOT)
    wb.camera.look_at(EYE, TARGET, FOV)
    return wb


def test_listing_is_kavren_renders_list(wb):
    listed = json.loads(kavren_render("--list").stdout)
    ours = wb.listing()
    # The data folder's path is spelled as each was given it.
    listed.pop("data"), ours.pop("data")
    assert ours == listed
    assert wb.pipelines() == listed["pipelines"]
    assert wb.textures() == listed["textures"]
    gtao = next(p for p in listed["programs"] if p["name"] == "gtao")
    assert wb.parameters("gtao") == gtao["parameters"]
    with pytest.raises(kavren.Error, match='no GPU program "nothing"'):
        wb.parameters("nothing")


@pytest.mark.parametrize("key, value, expected", [
    ("gtao.radius", 0.2, 0.2),
    ("gtao.sliceCount", 3, 3),
    ("gtao.multiBounce", True, True),
    ("ssaoHemisphere.hemisphereSamples.x", 2, 2),
])
def test_set_then_get(wb, key, value, expected):
    before = wb.get(key)
    wb.set(key, value)
    got = wb.get(key)
    assert type(got) is type(expected)
    assert got == pytest.approx(expected) if isinstance(expected, float) else got == expected
    wb.set(key, before)
    assert wb.get(key) == before


@pytest.mark.parametrize("key, value", [
    ("gtao.radius", -3),
    ("gtao.sliceCount", 2.5),
    ("gtao.nothing", 1),
    ("nothing.radius", 1),
    ("ssaoHemisphere.hemisphereSamples.x", 300),
])
def test_refused_values_raise_kavren_renders_message(wb, key, value):
    with pytest.raises(kavren.Error) as raised:
        wb.set(key, value)
    done = kavren_render("--set", f"{key}={value}", "--pipeline", "Debug: normals", check=False)
    assert done.returncode == 2
    assert f"kavren-render: {raised.value}\n" in done.stderr


def test_failures_raise_with_the_workbenchs_message(wb):
    with pytest.raises(kavren.Error, match="cannot load data/scenes/none.xml"):
        wb.load_scene("data/scenes/none.xml")
    with pytest.raises(kavren.Error, match='unknown pipeline "none"; known: "AO only'):
        wb.render("none")
    with pytest.raises(kavren.Error, match="cannot read"):
        kavren.read_exr("/nonexistent.exr")
    with pytest.raises(kavren.Error, match='no scene "nothing" loaded'):
        wb.use_scene("nothing")
    with pytest.raises(kavren.Error, match="size 0 x 10"):
        wb.size = (0, 10)
    assert wb.size == SIZE


def test_scenes_loaded_before_come_back_by_name(wb):
    knot = wb.load_scene(KNOT)
    staircase = wb.load_mesh("data/meshes/staircase.off")
    wb.camera.look_at(EYE, TARGET, FOV)
    frames = {}
    for name in (knot, staircase, knot):
        wb.use_scene(name)
        image = wb.render("Debug: normals", frames=1, warmup=0, save=["gbufferNormal"]).textures["gbufferNormal"]
        frames.setdefault(name, []).append(image.tobytes())
    assert knot != staircase and frames[knot][0] == frames[knot][1] != frames[staircase][0]


def test_threads_cap_the_driver_for_the_process():
    out = run_python(f"""
import os, kavren
wb = kavren.Workbench(data="data", size=(16, 12), threads=2)
wb.load_scene({KNOT!r})
wb.render("AO only: ground-truth AO", frames=1, warmup=0)
print(wb.reference(rays=4, error=None).rays)
tasks = [open(f"/proc/self/task/{{t}}/comm").read() for t in os.listdir("/proc/self/task")]
print(sum(name.startswith("llvmpipe-") for name in tasks))
wb.close()
try:
    kavren.Workbench(data="data", threads=3)
except kavren.Error as e:
    print(e)
""")
    assert out.splitlines() == ["4", "2", "threads 3: the GL driver keeps the first Workbench's 2 threads"]


def test_one_workbench_at_a_time(wb):
    with pytest.raises(kavren.Error, match="one Workbench per process at a time"):
        kavren.Workbench(data="data")


def test_a_closed_workbench_lets_the_next_render_the_same():
    out = run_python(f"""
import kavren
try:
    kavren.Workbench(data="/nonexistent")
except kavren.Error as e:
    print(e)
def frame(wb):
    wb.load_scene({KNOT!r}); wb.camera.look_at({EYE}, {TARGET}, {FOV})
    return wb.render("Debug: normals", frames=1, warmup=1, save=["gbufferNormal"]).textures["gbufferNormal"]
first = kavren.Workbench(data="data", size={SIZE})
a = frame(first)
first.close()
try:
    first.render("Debug: normals")
except kavren.Error as e:
    print(e)
second = kavren.Workbench(data="data", size={SIZE})
print(a.tobytes() == frame(second).tobytes())
""")
    assert out.splitlines() == ["--data /nonexistent: no such folder", "this Workbench is closed", "True"]


def test_camera(knot):
    cam = knot.camera
    np.testing.assert_allclose(cam.position, EYE, atol=1e-6)
    assert cam.fov == pytest.approx(FOV)
    # The eye goes to the view's origin, the target straight ahead (-z).
    v = cam.view_matrix
    np.testing.assert_allclose(v @ [*EYE, 1.0], [0, 0, 0, 1], atol=1e-6)
    ahead = v @ [*TARGET, 1.0]
    np.testing.assert_allclose(ahead[:2], [0, 0], atol=1e-6)
    assert ahead[2] < 0
    clip = cam.projection_matrix @ ahead
    assert abs(clip[0] / clip[3]) < 1e-6 and -1 < clip[2] / clip[3] < 1
    # One orbit step of four views turns the eye a quarter about y.
    cam.orbit(4)
    np.testing.assert_allclose(np.linalg.norm(cam.position[[0, 2]]), np.linalg.norm([EYE[0], EYE[2]]), atol=1e-6)
    assert cam.position[1] == pytest.approx(EYE[1])
    np.testing.assert_allclose(abs(np.dot(cam.position[[0, 2]], [EYE[0], EYE[2]])), 0, atol=1e-6)
    cam.fit()
    with pytest.raises(kavren.Error, match="orbit 0"):
        cam.orbit(0)


def test_camera_file_round_trip(knot, tmp_path):
    knot.camera.from_file("data/camera.ini")
    position, orientation = knot.camera.position, knot.camera.orientation
    knot.camera.to_file(tmp_path / "camera.ini")
    knot.camera.look_at(EYE, TARGET)
    knot.camera.from_file(tmp_path / "camera.ini")
    np.testing.assert_allclose(knot.camera.position, position, atol=1e-5)
    np.testing.assert_allclose(knot.camera.orientation, orientation, atol=1e-5)
    (tmp_path / "bad.ini").write_text("[Camera]\nx=nan\n")
    with pytest.raises(kavren.Error, match="bad.ini"):
        knot.camera.from_file(tmp_path / "bad.ini")


def test_render_returns_images_and_pass_times(knot):
    r = knot.render("AO only: ground-truth AO", frames=3, warmup=1, save=["aoBlurred", "gbufferPosition"])
    width, height = SIZE
    assert r.image.shape == (height, width, 4) and r.image.dtype == np.float32
    assert r.textures["aoBlurred"].dtype == np.float32 and r.textures["aoBlurred"].shape[2] == 4
    assert list(r.passes) == ["gbuffer", "gtao", "aoBlur", "aoView", "final output"]
    assert all(len(t.samples) == 3 and t.min <= t.median <= t.max for t in r.passes.values())
    # Below six frames no pair of order statistics covers 95 %: the interval is [min, max].
    assert all(t.interval == (t.min, t.max) for t in r.passes.values())
    long = knot.render("Debug: normals", frames=20, warmup=0)
    t = long.frame
    low, high = t.interval
    ordered = sorted(t.samples)
    # k = 6 for 20 values: the 6th smallest and the 6th largest.
    assert (low, high) == (ordered[5], ordered[-6]) and t.median == pytest.approx(np.median(t.samples))
    assert t.mad == pytest.approx(np.median(np.abs(np.array(t.samples) - t.median)))
    assert len(r.frame.samples) == 3 and r.cost == r.frame.median
    # Row 0 is the top: the position texture's y (view space, up) falls down the rows.
    position = r.textures["gbufferPosition"]
    rows = [position[y][position[y][:, 3] > 0][:, 1].mean() for y in range(position.shape[0])
            if (position[y][:, 3] > 0).any()]
    assert rows[0] > rows[-1]
    with pytest.raises(kavren.Error, match="save nothing"):
        knot.render("Debug: normals", frames=1, warmup=0, save=["nothing"])


def test_render_equals_kavren_renders_exr_byte_for_byte(knot, tmp_path):
    pipeline, textures = "AO: ground-truth AO", ["aoBlurred", "gbufferPosition", "finalImage"]
    knot.set("gtao.radius", 0.25)
    try:
        # kavren-render: one warm-up frame, then --frames timed ones.
        r = knot.render(pipeline, frames=2, warmup=1, save=textures)
    finally:
        knot.set("gtao.radius", 0.12)
    saves = [a for t in textures for a in ("--save", f"{t}={tmp_path / t}.exr")]
    kavren_render("--scene", KNOT, *CAMERA_OPTIONS, "--size", f"{SIZE[0]}x{SIZE[1]}", "--pipeline", pipeline,
                  "--frames", "2", "--set", "gtao.radius=0.25", "--out", str(tmp_path), *saves)
    for t in textures:
        theirs = kavren.read_exr(tmp_path / f"{t}.exr")
        assert theirs.shape == r.textures[t].shape
        assert theirs.tobytes() == r.textures[t].tobytes(), t
    # The final image is 8 bits a channel: its PNG holds the same values.
    from PIL import Image
    with Image.open(tmp_path / "ao-ground-truth-ao.png") as png:
        theirs = np.asarray(png.convert("RGBA"))
    assert theirs.shape == r.image.shape
    np.testing.assert_array_equal(np.rint(r.image * 255.0).astype(np.uint8), theirs)


@pytest.mark.parametrize("rays, error, options", [
    (16, None, ["--rays", "16"]),
    (None, 0.05, ["--reference-error", "0.05"]),
])
def test_reference_equals_kavren_renders(knot, tmp_path, rays, error, options):
    r = knot.render("AO only: ground-truth AO", frames=1, warmup=1, save=["aoBlurred", "gbufferPosition"])
    ref = knot.reference(rays=rays, error=error, noise_floor=True)
    image, err = ref
    assert image is ref.image and err is ref.error
    assert ref.image.dtype == ref.error.dtype == np.float32 and ref.error.shape == ref.image.shape
    np.testing.assert_array_equal(ref.mask, r.textures["gbufferPosition"][:, :, 3] > 0)
    assert (ref.image[~ref.mask] == [1, 1, 1, 0]).all()
    assert (ref.error[~ref.mask][:, :3] == 0).all() and (ref.error[ref.mask][:, 0] >= 0).all()
    assert ref.rms_error == pytest.approx(np.sqrt(np.mean(ref.error[ref.mask][:, 0].astype(np.float64) ** 2)), rel=1e-4)
    if error is None:
        assert ref.rays == rays
    else:
        assert ref.rms_error <= error
    assert ref.radius == pytest.approx(0.12)
    figures = kavren.metrics(r.textures["aoBlurred"], ref.image, mask=ref.mask)
    kavren_render("--scene", KNOT, *CAMERA_OPTIONS, "--size", f"{SIZE[0]}x{SIZE[1]}",
                  "--pipeline", "AO only: ground-truth AO", "--reference", *options,
                  "--save", f"referenceAO={tmp_path}/ref.exr", "--save", f"referenceAOError={tmp_path}/err.exr",
                  "--metrics", "aoBlurred", "--timings", f"{tmp_path}/t")
    assert kavren.read_exr(tmp_path / "ref.exr").tobytes() == ref.image.tobytes()
    assert kavren.read_exr(tmp_path / "err.exr").tobytes() == ref.error.tobytes()
    import csv
    row = next(csv.DictReader(open(tmp_path / "t-metrics.csv")))
    for name in ("rmse", "psnr", "ssim", "flip"):
        assert figures[name] == pytest.approx(float(row[name]), abs=1e-6), name
        assert ref.floor[name] == pytest.approx(float(row["floor_" + name]), abs=1e-6), name
    assert figures["pixels"] == int(row["pixels"])
    assert ref.rays == int(row["reference_rays"])


def test_reference_needs_a_rendered_frame():
    out = run_python("""
import kavren
wb = kavren.Workbench(data="data", size=(32, 24))
try:
    wb.reference()
except kavren.Error as e:
    print(e)
""")
    assert "render a pipeline first" in out


def test_metrics():
    rng = np.random.default_rng(1)
    a = rng.random((40, 50), dtype=np.float32)
    same = kavren.metrics(a, a)
    assert same["rmse"] == 0 and math.isinf(same["psnr"]) and same["ssim"] == pytest.approx(1)
    assert same["flip"] == 0
    assert same["pixels"] == 2000
    b = np.zeros((40, 50, 4), np.float32)
    mask = np.zeros((40, 50), bool)
    mask[:10] = True
    b[:, :, 0] = a + 0.1
    shifted = kavren.metrics(a, b, mask=mask)
    assert shifted["rmse"] == pytest.approx(0.1, abs=1e-6)
    assert shifted["psnr"] == pytest.approx(20, abs=1e-4)
    assert shifted["pixels"] == 500
    with pytest.raises(kavren.Error, match="one size"):
        kavren.metrics(a, a[:10])
    with pytest.raises(kavren.Error, match="mask"):
        kavren.metrics(a, a, mask=mask[:5])


@pytest.mark.parametrize("call", ["render", "reference"])
def test_the_gil_is_released_while_rendering_and_tracing(knot, call):
    knot.render("AO only: ground-truth AO", frames=1, warmup=0)
    phase, seen, refused, stop = ["before"], [], [], threading.Event()

    def watch():
        while not stop.is_set():
            time.sleep(0.001)
            seen.append(phase[0])
            if phase[0] == call and not refused:
                # The context is the first thread's: another thread is told so, not let draw.
                try:
                    knot.render("AO only: ground-truth AO", frames=1, warmup=0)
                except kavren.Error as e:
                    refused.append(str(e))

    # No forced switches: the watcher runs only when the main thread lets go of the GIL itself.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(100)
    try:
        watcher = threading.Thread(target=watch)
        watcher.start()
        time.sleep(0.01)
        phase[0] = call
        if call == "render":
            knot.render("AO only: ground-truth AO", frames=4, warmup=0)
        else:
            knot.reference(rays=32)
        phase[0] = "after"
        time.sleep(0.01)
        stop.set()
        watcher.join()
    finally:
        sys.setswitchinterval(interval)
    assert call in seen
    assert refused and "thread that made the first one" in refused[0]


def test_memory_stays_flat_over_a_thousand_renders():
    # Resident size after 100 calls (the driver's caches warm) and after 1 000.
    out = run_python(f"""
import kavren
def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
wb = kavren.Workbench(data="data", size=(16, 12))
wb.load_scene({KNOT!r})
for i in range(1000):
    wb.render("Debug: normals", frames=1, warmup=0, save=["gbufferNormal"])
    if i == 99:
        after100 = resident()
print(after100, resident())
""")
    after100, after1000 = map(int, out.split())
    assert after1000 - after100 < 4 * 1024 * 1024, (after100, after1000)
