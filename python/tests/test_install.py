"""cmake --install puts the module into the interpreter's site-packages under the prefix."""

import os
import pathlib
import subprocess
import sys

import pytest

from conftest import ROOT


@pytest.mark.skipif("KAVREN_BUILD_DIR" not in os.environ, reason="run by ctest, which names the build")
def test_installed_module_renders_from_anywhere(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", os.environ["KAVREN_BUILD_DIR"], "--prefix", str(prefix)],
                   check=True, capture_output=True)
    site = prefix / os.environ["KAVREN_PYTHON_INSTALL_DIR"]
    assert (site / "kavren" / "__init__.py").is_file()
    assert list((site / "kavren").glob("_kavren*.so"))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    code = f"""
import kavren
assert kavren.__file__.startswith({str(site)!r}), kavren.__file__
wb = kavren.Workbench(data={str(prefix / 'share/kavren/data')!r}, size=(40, 30))
wb.load_scene("data/scenes/knot.xml")
wb.camera.fit()
r = wb.render("Debug: normals", frames=1, warmup=0)
print(r.image.shape, bool((r.image[:, :, :3] != 1).any()))
"""
    done = subprocess.run([sys.executable, "-c", code], cwd=elsewhere, capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": str(site)})
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "(30, 40, 4) True"
