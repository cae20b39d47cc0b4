"""Shared fixtures for the tests of the _quor module."""
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

import _quor

SHARED_DATA = Path(__file__).resolve().parents[2].parent / "shared" / "data"
# Small public equilibria kept with the repository (see tests/data/README.md).
TEST_DATA = Path(__file__).resolve().parents[1] / "data"


def run_child(code, timeout=600):
    """Runs Python code in a fresh interpreter (fatal stops end the whole
    process) and returns the completed process with text stdout/stderr."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env={**os.environ, "PYTHONUNBUFFERED": "1"},
    )


def make_fourier_field(modes, b_theta=0.0, b_phi=1.0, nfp=1, n_grid=200):
    """A Fourier field from a list of (m, n, amplitude)."""
    m = np.array([mode[0] for mode in modes], dtype=np.int32)
    n = np.array([mode[1] for mode in modes], dtype=np.int32)
    b = np.array([mode[2] for mode in modes], dtype=np.float64)
    return _quor.f90wrap_fourier_field__fourier_field_init(
        m=m, n=n, b_mn=b, b_theta_covariant=b_theta, b_phi_covariant=b_phi, nfp=nfp, n_grid=n_grid
    )


@pytest.fixture
def fourier_field():
    """Factory of Fourier fields that are finalised after the test."""
    made = []

    def factory(modes, **kwargs):
        handle = make_fourier_field(modes, **kwargs)
        made.append(handle)
        return handle

    yield factory
    for handle in made:
        _quor.f90wrap_fourier_field__fourier_field_t_finalise(handle)


@pytest.fixture
def shared_data():
    if not SHARED_DATA.is_dir():
        pytest.skip("shared data folder with VMEC files is absent")
    return SHARED_DATA


def data_file(name):
    """Path of a sample equilibrium: tests/data first, then the shared data
    folder beside the repository. Skips the test, naming the file and both
    folders, when it is in neither."""
    for folder in (TEST_DATA, SHARED_DATA):
        path = folder / name
        if path.is_file():
            return path
    pytest.skip(f"{name} is in neither {TEST_DATA} nor {SHARED_DATA}")
