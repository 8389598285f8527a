"""Kavren from Python: pipelines rendered in-process into numpy arrays.

    import kavren
    wb = kavren.Workbench(data="data", size=(400, 300))
    wb.load_scene("data/scenes/courtyard.xml")
    wb.camera.from_file("data/camera.ini")
    wb.set("gtao.radius", 0.2)
    r = wb.render("AO only: ground-truth AO", frames=5, save=["aoBlurred"])
    ref = wb.reference(rays=64)
    print(kavren.metrics(r.textures["aoBlurred"], ref.image, mask=ref.mask))

The frames are kavren-render's: the same session, frame step, read-backs,
parameter checks, reference and metrics (render/ below the workbench's app
layer). One Workbench per process at a time: the workbench's registries and
its GL context belong to the process.
"""

import atexit
import json

import numpy as np

from . import _kavren
from ._kavren import Error

__all__ = ["Workbench", "Render", "Reference", "Timing", "Error", "metrics", "read_exr"]

atexit.register(_kavren._shutdown)


class Timing:
    """One pass's (or the frame's) milliseconds over the timed frames, summarised by the
    workbench's statistics: median, median absolute deviation, the median's 95 % interval."""

    def __init__(self, name, samples, summary):
        self.name = name
        self.samples = list(samples)
        self.median = summary["median"]
        self.mad = summary["mad"]
        self.min = summary["min"]
        self.max = summary["max"]
        # 95 % confidence interval of the median, from order statistics ([min, max] below 6 frames).
        self.interval = (summary["ci95_low"], summary["ci95_high"])

    def __repr__(self):
        return f"Timing({self.name!r}, median={self.median:.3f} ms over {len(self.samples)} frames)"


class Render:
    """What Workbench.render returns.

    image: the final image, float32 (height, width, 4), row 0 at the top.
    textures: the textures asked for by name, each float32 (h, w, 4).
    passes: Timing per pass in the pipeline's order ("final output" last).
    frame: Timing of the whole frame step.
    """

    def __init__(self, raw):
        self.pipeline = raw["pipeline"]
        self.image = raw["image"]
        self.textures = raw["textures"]
        self.passes = {name: Timing(name, ms, summary) for name, ms, summary in raw["passes"]}
        self.frame = Timing("frame", raw["frames_ms"], raw["frame_summary"])

    @property
    def cost(self):
        """Median milliseconds of the frame."""
        return self.frame.median

    def __repr__(self):
        return f"Render({self.pipeline!r}, {self.image.shape[1]}x{self.image.shape[0]}, {self.frame!r})"


class Reference:
    """The ray-traced reference of the last rendered frame.

    image: float32 (h, w, 4), visibility in r, g, b, depth in a; row 0 at the top.
    error: each pixel's standard error, float32 (h, w, 4) as (e, e, e, depth), 0 off the surface.
    mask: bool (h, w), True where the G-buffer shows a surface.
    rays: rays per pixel traced; rms_error: sqrt(mean(error^2)) over the surface;
    radius: the radius traced with; note: why it is not the technique's radius uniform (or "");
    floor: with noise_floor=True, the metrics a perfect technique gets from the reference's noise.
    Unpacks as (image, error).
    """

    def __init__(self, raw):
        self.image = raw["image"]
        self.error = raw["error"]
        self.mask = raw["mask"]
        self.rays = raw["rays"]
        self.rms_error = raw["rms_error"]
        self.radius = raw["radius"]
        self.note = raw["note"]
        self.floor = raw["floor"]
        self.seconds = raw["seconds"]

    def __iter__(self):
        return iter((self.image, self.error))


class Camera:
    """The workbench's camera (libQGLViewer's), as kavren-render sets it."""

    def __init__(self, native):
        self._native = native

    def from_file(self, path):
        """A camera file (camera.ini), read strictly as the camera dock reads it."""
        self._native.from_file(str(path))

    def to_file(self, path):
        self._native.to_file(str(path))

    def look_at(self, eye, target, fov=None, up=(0.0, 1.0, 0.0)):
        """The camera at eye looking at target, rolled so that up points up (kavren-render's
        --look-from/--look-at on a fresh camera); fov: vertical field of view in radians."""
        self._native.look_at([float(v) for v in eye], [float(v) for v in target], fov, [float(v) for v in up])

    def orbit(self, views):
        """One step of 2 pi / views about the world's y axis through the origin."""
        self._native.orbit(int(views))

    def fit(self):
        """Along the view direction until the scene's bounding sphere fills the view."""
        self._native.fit()

    position = property(lambda self: np.array(self._native.position))
    view_direction = property(lambda self: np.array(self._native.view_direction))
    orientation = property(lambda self: np.array(self._native.orientation), doc="(x, y, z, w), w the scalar")
    fov = property(lambda self: self._native.fov)
    view_matrix = property(lambda self: self._native.view_matrix, doc="4 x 4, M @ v (In_ViewMatrix)")
    projection_matrix = property(lambda self: self._native.projection_matrix, doc="4 x 4 (In_ProjectionMatrix)")


class Workbench:
    """The workbench without a window: a surfaceless EGL context, a data folder, a scene, a camera.

    data: the data folder ("data/..." paths in files resolve inside it).
    size: (width, height) of the final image; the passes keep the pool's size.
    threads: worker threads of the ray-traced reference (None: every core).
    verbose: the workbench's notices (listing, import steps) on its standard output.
    """

    def __init__(self, data="data", size=(800, 600), threads=None, verbose=False):
        self._native = _kavren.Workbench(str(data), tuple(size), threads, verbose)
        self.camera = Camera(self._native.camera)

    def close(self):
        """Lets another Workbench open; this one is unusable afterwards."""
        self._native.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def data(self):
        return self._native.data

    @property
    def problems(self):
        """GPU programs of the data folder that did not link, each with the reason."""
        return list(self._native.problems)

    @property
    def size(self):
        return self._native.size

    @size.setter
    def size(self, size):
        self._native.size = tuple(size)

    def listing(self):
        """Everything kavren-render --list gives, as Python data."""
        return json.loads(self._native.listing())

    def pipelines(self):
        """Each pipeline with its passes (the textures each reads and writes)."""
        return self.listing()["pipelines"]

    def textures(self):
        return self.listing()["textures"]

    def parameters(self, program):
        """The declared parameters of a GPU program, with type, value and range."""
        for p in self.listing()["programs"]:
            if p["name"] == program:
                return p["parameters"]
        raise Error(f'no GPU program "{program}"')

    def load_scene(self, path):
        """A scene description file; it becomes the current scene. Returns its name."""
        return self._native.load_scene(str(path), False)

    def load_mesh(self, path):
        """One mesh file as a scene of its own, made current. Returns the scene's name."""
        return self._native.load_scene(str(path), True)

    def use_scene(self, name):
        """A scene loaded earlier becomes current again (its animations from their start)."""
        self._native.use_scene(name)

    def set(self, key, value):
        """A declared parameter, checked as kavren-render --set checks it ("gtao.radius", 0.2)."""
        self._native.set(key, value)

    def get(self, key):
        return self._native.get(key)

    def set_animation_frame(self, frame):
        """Every frame shows this frame of animated entities (None: they advance a frame per draw)."""
        self._native.set_animation_frame(-1 if frame is None else int(frame))

    def render(self, pipeline, frames=5, warmup=3, save=()):
        """warmup untimed frames, then frames timed ones; the final image and the textures in save."""
        if isinstance(save, str):
            save = [save]
        return Render(self._native.render(pipeline, int(frames), int(warmup), list(save)))

    def reference(self, rays=None, error=0.004, noise_floor=False):
        """The ray-traced reference of the last rendered pipeline's last frame.

        error: rays are added in rounds until the RMS standard error over the surface is at most
        this (None: exactly `rays`); rays: per pixel, the most with a target (None: 65536 with a
        target, else the reference element's count)."""
        return Reference(self._native.reference(rays, error, noise_floor))


def _channel(image):
    image = np.asarray(image, dtype=np.float32)
    if image.ndim == 3:
        image = image[:, :, 0]
    if image.ndim != 2:
        raise Error("metrics: images of shape (height, width) or (height, width, channels)")
    return np.ascontiguousarray(image)


def metrics(a, b, mask=None):
    """RMSE, PSNR, SSIM and FLIP of the first channels of a and b over the mask, by the workbench's
    code (FLIP: the whole image filtered, its mean over the mask, as grey linear values)."""
    if mask is not None:
        mask = np.ascontiguousarray(np.asarray(mask, dtype=bool))
    return _kavren.metrics(_channel(a), _channel(b), mask)


def read_exr(path):
    """An OpenEXR file as the workbench reads it: float32 (height, width, 4), row 0 at the top."""
    return _kavren.read_exr(str(path))


from . import report  # noqa: E402  (both need Error and metrics above)
from .tuning import TuneResult, pareto_front, tune  # noqa: E402

__all__ += ["tune", "TuneResult", "pareto_front", "report"]
