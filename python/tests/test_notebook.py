"""docs/notebooks/compare-techniques.ipynb runs from start to end (jupyter nbconvert --execute)."""

import json
import os
import re
import shutil
import subprocess
import sys

import nbformat

import kavren
from conftest import ROOT, kavren_render


def test_compare_techniques_notebook_runs(tmp_path):
    notebook = tmp_path / "compare-techniques.ipynb"
    shutil.copy(ROOT / "docs" / "notebooks" / "compare-techniques.ipynb", notebook)
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    # The kernel imports the module these tests import, wherever they run.
    env.pop("MPLBACKEND", None)  # the kernel draws figures inline into the notebook
    env.update(KAVREN_ROOT=str(ROOT), PYDEVD_DISABLE_FILE_VALIDATION="1",
               PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(kavren.__file__))))
    done = subprocess.run([sys.executable, "-m", "nbconvert", "--to", "notebook", "--execute", "--inplace",
                           "--ExecutePreprocessor.timeout=300", str(notebook)],
                          cwd=tmp_path, capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    nb = nbformat.read(notebook, as_version=4)
    outputs = [o for c in nb.cells if c.cell_type == "code" for o in c.outputs]
    assert not [o for o in outputs if o.output_type == "error"]
    text = "".join(o.get("text", "") for o in outputs)
    # Every AO technique measured, the two figures drawn, the page written.
    listed = json.loads(kavren_render("--list").stdout)["pipelines"]
    techniques = [p["name"] for p in listed if p["name"].startswith("AO only:") and "reference" not in p["name"]]
    assert len(re.findall(r"^AO only: .* ms +RMSE 0\.\d+", text, re.M)) == len(techniques) >= 6, text
    assert sum("image/png" in o.get("data", {}) for o in outputs) == 2
    page = (tmp_path / "compare-techniques.html").read_text()
    assert page.count('class="point"') == len(techniques)
