"""The typed stub of _quor: it is what the generator makes from the module's
binding table today, and a type checker reads it from the installed
stub-only package, with the parameter and result types of the table."""
import importlib.util
import subprocess
import sys
import textwrap
from pathlib import Path

import _quor

ROOT = Path(__file__).resolve().parents[2]
STUB = ROOT / "python" / "_quor.pyi"


def load_generator():
    found = importlib.util.spec_from_file_location("generate_stub", ROOT / "scripts" / "generate_stub.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_stub_is_generated_from_the_module_table():
    assert STUB.read_text() == load_generator().render(_quor), (
        "python/_quor.pyi is stale: run python3 scripts/generate_stub.py")


def test_mypy_reads_the_installed_stub(tmp_path):
    script = tmp_path / "uses_quor.py"
    script.write_text(textwrap.dedent(
        """
        import numpy as np
        import _quor as q

        field = q.f90wrap_fourier_field__fourier_field_init(
            m=np.array([0, 1], np.int32), n=np.array([0, 1], np.int32), b_mn=np.array([1.0, 0.1]),
            b_theta_covariant=0.0, b_phi_covariant=1.0, nfp=1, n_grid=20)
        db = np.zeros(3, np.float32)
        b, out = q.f90wrap_fourier_field__compute_b_and_db_dx__binding__fourie42a9(field, 0.1, 0.2, db)
        reveal_type(b)
        reveal_type(out)
        flock, split = q.f90wrap_make_fieldline__make_flock_of_fieldlines(30, 0.5, field, 0.0, 5.0, 5.0)
        reveal_type(flock)
        q.f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t(field, "0.1", 0.2)
        """
    ))
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "--no-error-summary", str(script)],
        capture_output=True, text=True, timeout=300, cwd=tmp_path,
    )
    lines = result.stdout.splitlines()
    assert 'Revealed type is "float"' in lines[0], result.stdout
    assert "_32Bit" in lines[1], result.stdout  # the caller's float32 array comes back typed
    assert 'Revealed type is "list[int]"' in lines[2], result.stdout
    assert "incompatible type" in lines[3] and "Argument 2" in lines[3], result.stdout
    assert len(lines) == 4, result.stdout
