"""kavren.tune finds known optima; every point it evaluates is returned, with the Pareto front."""

import json
import os
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT, run_python

TRUTH = 0.17

# A technique whose error is least at the reference's radius: the reference
# itself, shifted by how far its radius is from the reference's, so its RMSE
# over the surface is |radius - truth|.
PROBE_PROGRAMS = f"""<?xml version="1.0"?>
<Kavren>
  <gpuprograms>
    <gpuprogram name="radiusProbe">
      <shader vertex="data/shaders/screenquad.vert" fragment="data/shaders/radius_probe.frag"/>
      <input>
        <texture2d name="referenceAO" bindingname="referenceMap"/>
        <float name="radius" value="0.05" min="0.02" max="0.4"/>
        <float name="truth" value="{TRUTH}"/>
        <int name="unused" value="0" min="0" max="4"/>
      </input>
      <output>
        <texture2d name="aoRaw"/>
      </output>
    </gpuprogram>
  </gpuprograms>
  <compositor name="Radius probe">
    <pass passtype="drawscene" name="gbuffer"/>
    <pass passtype="drawquad" name="radiusProbe"/>
    <output texture="aoRaw"/>
    <reference position="gbufferPosition" normal="gbufferNormal" space="view" radius="{TRUTH}" rays="16"/>
  </compositor>
</Kavren>
"""
PROBE_SHADER = """#version 330 compatibility
uniform sampler2D referenceMap;
uniform float radius;
uniform float truth;
uniform int unused;
in vec2 texCoord;
layout(location = 0) out vec4 colour;
void main()
{
    vec4 reference = texture(referenceMap, texCoord);
    colour = vec4(reference.rgb + vec3(radius - truth) + 0.0 * float(unused), reference.a);
}
"""


@pytest.fixture(scope="module")
def probe_data(tmp_path_factory):
    data = tmp_path_factory.mktemp("probe") / "data"
    shutil.copytree(ROOT / "data", data, ignore=shutil.ignore_patterns("meshes"))
    shutil.copytree(ROOT / "data" / "meshes", data / "meshes", ignore=shutil.ignore_patterns("benchmark", "courtyard*"))
    (data / "probe.xml").write_text(PROBE_PROGRAMS)
    (data / "shaders" / "radius_probe.frag").write_text(PROBE_SHADER)
    return data


def tuned(data, call):
    out = run_python(f"""
import json, kavren
wb = kavren.Workbench(data={str(data)!r}, size=(32, 24))
result = {call}
print(json.dumps(result.as_dict()))
""")
    return json.loads(out)


@pytest.mark.parametrize("parameters, method, measure", [
    ({"radiusProbe.radius": None}, "minimize_scalar (bounded)", "rmse"),
    ({"radiusProbe.radius": None}, "minimize_scalar (bounded)", "flip"),
    ({"radiusProbe.radius": (0.02, 0.4), "radiusProbe.unused": None}, "differential_evolution", "rmse"),
])
def test_search_finds_the_references_radius(probe_data, parameters, method, measure):
    result = tuned(probe_data, f"""kavren.tune(wb, "Radius probe", {parameters!r}, scenes=["data/scenes/staircase.xml"],
                      texture="aoRaw", rays=16, frames=1, warmup=0, seed=3, evaluations=30, measure={measure!r})""")
    assert result["measure"] == measure
    assert result["method"] == method
    assert result["best"]["radiusProbe.radius"] == pytest.approx(TRUTH, abs=0.01)
    # aoRaw holds half floats: the error at the optimum is their rounding.
    assert result["error"] < (2e-3 if measure == "rmse" else 1e-2)
    points = result["points"]
    assert len(points) <= 30 and min(p["error"] for p in points) == result["error"]
    assert all(0.02 <= p["values"]["radiusProbe.radius"] <= 0.4 for p in points)
    # Fixed seeds: the same search twice evaluates the same points.
    if method == "differential_evolution":
        again = tuned(probe_data, f"""kavren.tune(wb, "Radius probe", {parameters!r}, scenes=["data/scenes/staircase.xml"],
                      texture="aoRaw", rays=16, frames=1, warmup=0, seed=3, evaluations=30)""")
        assert [p["values"] for p in again["points"]] == [p["values"] for p in points]
        assert all(isinstance(p["values"]["radiusProbe.unused"], int) for p in points)


def test_integers_every_combination_budget_and_pareto_front():
    call = """kavren.tune(wb, "AO only: ground-truth AO", {"gtao.sliceCount": (1, 3), "gtao.stepCount": (1, 2)},
                       scenes=["data/scenes/knot.xml"], views=[dict(eye=(1.2, 0.8, 1.6), target=(0, 0, 0), fov=0.7)],
                       rays=16, frames=1, warmup=0, budget=BUDGET)"""
    free = tuned(ROOT / "data", call.replace("BUDGET", "None"))
    assert free["method"] == "every combination"
    assert sorted((p["values"]["gtao.sliceCount"], p["values"]["gtao.stepCount"]) for p in free["points"]) == [
        (s, t) for s in (1, 2, 3) for t in (1, 2)]
    assert free["error"] == min(p["error"] for p in free["points"])
    front = free["pareto"]
    assert [p["cost_ms"] for p in front] == sorted(p["cost_ms"] for p in front)
    assert [p["error"] for p in front] == sorted((p["error"] for p in front), reverse=True)
    on_front = [p["values"] for p in front]
    for p in free["points"]:
        beaten = any((q["cost_ms"] <= p["cost_ms"] and q["error"] < p["error"]) or
                     (q["cost_ms"] < p["cost_ms"] and q["error"] <= p["error"]) for q in free["points"])
        assert (p["values"] in on_front) == (not beaten), p
    tight = tuned(ROOT / "data", call.replace("BUDGET", "0.001"))
    assert tight["best"] is None and not any(p["feasible"] for p in tight["points"])
    assert len(tight["points"]) == 6


def test_scripts_tune_writes_every_point(probe_data, tmp_path):
    out = tmp_path / "tune.json"
    done = subprocess.run([str(ROOT / "scripts" / "tune"), "--data", str(probe_data), "--pipeline", "Radius probe",
                           "--param", "radiusProbe.radius=0.02:0.4", "--scene", "data/scenes/staircase.xml",
                           "--texture", "aoRaw", "--rays", "16", "--frames", "1", "--warmup", "0", "--size", "32x24",
                           "--out", str(out)], capture_output=True, text=True, cwd=ROOT)
    assert done.returncode == 0, done.stderr
    result = json.loads(out.read_text())
    assert result["best"]["radiusProbe.radius"] == pytest.approx(TRUTH, abs=0.01)
    assert "radiusProbe.radius" in done.stdout
    bad = subprocess.run([str(ROOT / "scripts" / "tune"), "--data", str(probe_data), "--pipeline", "Radius probe",
                          "--param", "radiusProbe.nothing", "--scene", "data/scenes/staircase.xml"],
                         capture_output=True, text=True, cwd=ROOT)
    assert bad.returncode == 1 and "radiusProbe.nothing" in bad.stderr
