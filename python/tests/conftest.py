import os
import pathlib
import subprocess
import sys

import pytest

import kavren

ROOT = pathlib.Path(os.environ.get("KAVREN_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
RENDER = os.environ.get("KAVREN_RENDER", str(ROOT / "build" / "src" / "kavren-render"))
# Small enough for seconds, large enough for a blur and a reference to mean something.
SIZE = (96, 72)


def kavren_render(*arguments, check=True):
    """kavren-render on the bundled data folder; the finished process."""
    done = subprocess.run([RENDER, "--data", str(ROOT / "data"), *arguments], cwd=ROOT,
                          capture_output=True, text=True, env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
    if check and done.returncode != 0:
        raise AssertionError(f"kavren-render {' '.join(arguments)}: {done.returncode}\n{done.stderr}")
    return done


def run_python(code):
    """code in a fresh interpreter (a process of its own: its own Workbench, its own memory)."""
    done = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


@pytest.fixture(scope="session")
def wb():
    os.chdir(ROOT)
    bench = kavren.Workbench(data=str(ROOT / "data"), size=SIZE)
    yield bench
    bench.close()
