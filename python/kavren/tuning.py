"""Settings of a technique searched against the ray-traced reference.

    result = kavren.tune(wb, "AO only: ground-truth AO",
                              parameters={"gtao.radius": (0.05, 0.3), "gtao.sliceCount": None},
                              scenes=["data/scenes/courtyard.xml"], views=["data/camera.ini"],
                              budget=120.0, measure="rmse", seed=0)
    result.best, result.error, result.cost, result.points, result.pareto

Every scene and view is rendered once with the pipeline's current values and
its reference traced once (rays per pixel fixed), so every point is compared
with the same truth. A point's error is the mean over the views of the
measure between the technique's texture and the reference over the surface
pixels; its cost is the mean of the views' median frame milliseconds.

The search:
- one float parameter: SciPy's bounded Brent search (minimize_scalar);
- integers only, with no more combinations than `evaluations`: every
  combination (an exhaustive grid, in order);
- otherwise: SciPy's differential evolution with the seed, integer
  parameters kept integral (its `integrality`), at most `evaluations`
  points (a population of 5 per parameter, as many generations as fit).
A point over the budget counts as infeasible: the search sees its error plus
a penalty growing with the excess, and it never becomes the best. Errors are
deterministic (llvmpipe renders the same bytes every time); costs are
measured, so with a budget near a point's cost two runs may choose
differently.
"""

import itertools
import json
import math

import numpy as np

from . import Error, metrics

__all__ = ["tune", "TuneResult", "pareto_front"]


class Point:
    """One evaluated setting: values, mean error, mean cost (ms), per-view errors and costs."""

    def __init__(self, values, errors, costs, budget):
        self.values = dict(values)
        self.errors = list(errors)
        self.costs = list(costs)
        self.error = float(np.mean(errors))
        self.cost = float(np.mean(costs))
        self.feasible = budget is None or self.cost <= budget

    def as_dict(self):
        return {"values": self.values, "error": self.error, "cost_ms": self.cost, "feasible": self.feasible,
                "view_errors": self.errors, "view_costs_ms": self.costs}

    def __repr__(self):
        return f"Point({self.values}, error={self.error:.5f}, cost={self.cost:.2f} ms)"


def pareto_front(points):
    """The points no other point beats in both cost and error, cheapest first."""
    front = []
    for p in sorted(points, key=lambda p: (p.cost, p.error)):
        if not front or p.error < front[-1].error:
            front.append(p)
    return front


class TuneResult:
    """best: the values of least error within the budget (None if no point fitted);
    points: every point evaluated, in order; pareto: cost against error."""

    def __init__(self, pipeline, measure, budget, points, method):
        self.pipeline = pipeline
        self.measure = measure
        self.budget = budget
        self.method = method
        self.points = points
        feasible = [p for p in points if p.feasible]
        self.best_point = min(feasible, key=lambda p: p.error) if feasible else None
        self.best = dict(self.best_point.values) if self.best_point else None
        self.error = self.best_point.error if self.best_point else math.nan
        self.cost = self.best_point.cost if self.best_point else math.nan
        self.pareto = pareto_front(points)

    def as_dict(self):
        return {"pipeline": self.pipeline, "measure": self.measure, "budget_ms": self.budget, "method": self.method,
                "best": self.best, "error": self.error, "cost_ms": self.cost,
                "points": [p.as_dict() for p in self.points], "pareto": [p.as_dict() for p in self.pareto]}

    def write_json(self, path):
        """Through the workbench's atomic save: a failed write leaves an earlier file as it was."""
        from . import _kavren

        text = json.dumps(self.as_dict(), indent=2, default=str).replace("NaN", "null")
        _kavren.save_file(str(path), text.encode("utf-8"))

    def __repr__(self):
        return f"TuneResult(best={self.best}, error={self.error:.5f}, cost={self.cost:.2f} ms, {len(self.points)} points)"


def _declared(workbench, key):
    program, _, name = key.partition(".")
    for p in workbench.parameters(program):
        if p["name"] == name and p["type"] in ("float", "int"):
            return p
        if p["type"] == "samplepattern" and name.startswith(p["name"] + "."):
            return {"type": "int", "range": p["count_range"] if not name.endswith("patternsize") else [1, 5000]}
    raise Error(f"{key}: no float, int or pattern value declared to tune")


def _space(workbench, parameters):
    """[(key, low, high, integral)] from the given ranges or the declarations."""
    space = []
    for key, given in parameters.items():
        declared = _declared(workbench, key)
        low, high = given if given is not None else declared["range"]
        if not low < high:
            raise Error(f"{key}: range {low} … {high} is empty")
        space.append((key, float(low), float(high), declared["type"] == "int"))
    return space


def _apply_view(workbench, view):
    if view == "fit":
        workbench.camera.fit()
    elif isinstance(view, dict):
        workbench.camera.look_at(view["eye"], view["target"], view.get("fov"))
    elif callable(view):
        view(workbench.camera)
    else:
        workbench.camera.from_file(view)


def _measure(measure):
    if measure not in ("rmse", "flip", "ssim"):
        raise Error(f'measure "{measure}": rmse, flip or ssim (as 1 - SSIM)')
    # Before any reference is traced: is the measure among this build's metrics?
    _error_of(metrics(np.zeros((1, 1), np.float32), np.zeros((1, 1), np.float32)), measure)
    return measure


def _error_of(figures, measure):
    if measure == "ssim":
        return 1.0 - figures["ssim"]
    if measure not in figures:
        raise Error(f'measure "{measure}": not among the metrics of this build ({", ".join(figures)})')
    return figures[measure]


def _default_texture(workbench, pipeline):
    """The occlusion the pipeline shows: what its view pass reads as aoMap, else aoBlurred or aoRaw."""
    for p in workbench.pipelines():
        if p["name"] != pipeline:
            continue
        for pas in reversed(p["passes"]):
            shown = [r["texture"] for r in pas["reads"] if r["binding"] == "aoMap"]
            if shown:
                return shown[0]
        written = [t for pas in p["passes"] for t in pas["writes"]]
        for name in ("aoBlurred", "aoRaw"):
            if name in written:
                return name
        raise Error(f'pipeline "{pipeline}" shows no occlusion (aoMap, aoBlurred, aoRaw): name the texture to compare')
    raise Error(f'unknown pipeline "{pipeline}"')


def tune(workbench, pipeline, parameters, scenes=None, views=("fit",), budget=None, measure="rmse", texture=None,
         rays=64, frames=3, warmup=1, seed=0, evaluations=40, tolerance=1e-3):
    """Searches the pipeline's parameters for the least mean error within the budget (frame ms).

    parameters: {"PROGRAM.NAME": (low, high) or None for the declared range}
    scenes: scene files (None: the current scene); views: per scene, each a camera file, a
    dict(eye=, target=, fov=), "fit" or a callable taking the camera.
    tolerance: the float search's precision, as a fraction of each range.
    """
    measure = _measure(measure)
    texture = texture or _default_texture(workbench, pipeline)
    space = _space(workbench, parameters)
    keys = [s[0] for s in space]
    start = {key: workbench.get(key) for key in keys}

    # The truth: every view's reference, traced once with the current values.
    names = [workbench.load_scene(s) for s in scenes] if scenes else [None]
    targets = []
    for name in names:
        for view in views:
            if name is not None:
                workbench.use_scene(name)
            _apply_view(workbench, view)
            workbench.render(pipeline, frames=1, warmup=1)
            ref = workbench.reference(rays=rays)
            targets.append((name, view, ref.image, ref.mask))

    points, seen = [], {}

    def values_of(x):
        return {key: (int(round(v)) if integral else float(v))
                for v, (key, low, high, integral) in zip(x, space)}

    def evaluate(x):
        values = values_of(x)
        signature = tuple(values[k] for k in keys)
        if signature in seen:
            return seen[signature]
        for key, value in values.items():
            workbench.set(key, value)
        errors, costs = [], []
        for name, view, truth, mask in targets:
            if name is not None:
                workbench.use_scene(name)
            _apply_view(workbench, view)
            r = workbench.render(pipeline, frames=frames, warmup=warmup, save=[texture])
            errors.append(_error_of(metrics(r.textures[texture], truth, mask=mask), measure))
            costs.append(r.cost)
        point = Point(values, errors, costs, budget)
        points.append(point)
        seen[signature] = point
        return point

    def objective(x):
        p = evaluate(x)
        return p.error if p.feasible else p.error + 1.0 + (p.cost - budget) / budget

    try:
        method = _search(space, objective, seed, evaluations, tolerance)
    finally:
        for key, value in start.items():
            workbench.set(key, value)
    return TuneResult(pipeline, measure, budget, points, method)


def _search(space, objective, seed, evaluations, tolerance):
    from scipy import optimize

    integral = [s[3] for s in space]
    if len(space) == 1 and not integral[0]:
        _, low, high, _ = space[0]
        optimize.minimize_scalar(lambda v: objective([v]), bounds=(low, high), method="bounded",
                                 options={"xatol": tolerance * (high - low), "maxiter": evaluations})
        return "minimize_scalar (bounded)"
    if all(integral):
        ranges = [range(int(math.ceil(low)), int(math.floor(high)) + 1) for _, low, high, _ in space]
        if math.prod(len(r) for r in ranges) <= evaluations:
            for x in itertools.product(*ranges):
                objective(list(x))
            return "every combination"
    # The first generation and each later one evaluate population x parameters points.
    population = 5
    generations = max(1, evaluations // (population * len(space)) - 1)
    optimize.differential_evolution(lambda x: objective(x), bounds=[(low, high) for _, low, high, _ in space],
                                    seed=seed, popsize=population, maxiter=generations, tol=tolerance,
                                    integrality=integral, polish=False, init="latinhypercube")
    return "differential_evolution"
