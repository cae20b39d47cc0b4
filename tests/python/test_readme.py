"""The Python examples of the README run as printed: each ```python block in
a fresh interpreter, in an empty folder (the blocks write files there)."""
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[2] / "README.md"
BLOCKS = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), flags=re.S)


def test_readme_has_python_examples():
    assert len(BLOCKS) >= 3


# The optional extras a block needs, by what it calls.
EXTRAS = {"self_consistent": "vmecpp", "QuorBootstrapMismatch": "simsopt"}


@pytest.mark.parametrize("index", range(len(BLOCKS)))
def test_readme_example_runs(index, tmp_path):
    for call, module in EXTRAS.items():
        if call in BLOCKS[index]:
            pytest.importorskip(module, reason=f"the example calls {call}, which needs {module} (not installed)")
    env = dict(os.environ, MPLBACKEND="Agg")
    run = subprocess.run([sys.executable, "-c", BLOCKS[index]], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr[-2000:]
    # The first screen's example states what it prints.
    if "quor.compute(quor.examples.precise_qa(), s=0.5)" in BLOCKS[index]:
        printed = [float(x) for x in run.stdout.split()[:3]]
        assert printed == pytest.approx([0.40850, -7.1906, 1.0660e-08], rel=1e-4)
