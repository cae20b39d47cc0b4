"""quor.compute at default settings on the public equilibria (slow: a few
minutes; run with QUOR_RUN_SLOW=1). Each computes without hand-picked
parameters, its f_t agrees with the grid average to 5e-4, every public wout
computes near the axis, at mid radius and near the edge (the fields without
stellarator symmetry included), and W7-X at s = 0.5 raises
NotOmnigenousError in strict mode instead of ending a process."""
import os

import pytest

import quor
from quor import NotOmnigenousError, _compute, _engine
from quor._worker import Worker

pytestmark = pytest.mark.skipif(not os.environ.get("QUOR_RUN_SLOW"),
                                reason="slow: set QUOR_RUN_SLOW=1")

CASES = [
    ("wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc", 0.5, (1, 0)),
    ("wout_li383_1.4m.nc", 0.5, (1, 0)),
    ("wout_QI_nfp2_newNT_opt_hires.nc", 0.5, (0, 2)),
    ("wout_w7x_standardConfig.nc", 0.25, (0, 5)),
    ("wout_LandremanPaul2021_QH_reactorScale_lowres_reference.nc", 0.5, (1, -4)),
    ("wout_circular_tokamak_aspect_100_reference.nc", 0.5, (1, 0)),
]


@pytest.mark.parametrize("name, s, helicity", CASES)
def test_equilibrium_computes_and_agrees_with_the_grid_average(shared_data, name, s, helicity):
    job = _compute.worker_input(shared_data / name, s)  # the default field: the equilibrium's |B|
    with Worker() as w:
        prep = w.call(_engine.prepare, job.source, job.s, job.options)
    assert prep.result.helicity == helicity and prep.result.failed_checks == 0
    assert not prep.notes  # nothing lowered
    assert prep.result.trapped_fraction == pytest.approx(prep.trapped_fraction_grid, rel=5e-4)


def test_w7x_at_half_radius_is_refused_as_not_omnigenous_when_strict(shared_data):
    with pytest.raises(NotOmnigenousError, match="s = 0.5"):
        _compute.compute(shared_data / "wout_w7x_standardConfig.nc", 0.5, strict=True)


PROFILE_FILES = [
    "wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc",
    "wout_LandremanPaul2021_QH_reactorScale_lowres_reference.nc",
    "wout_QI_nfp2_newNT_opt_hires.nc",
    "wout_li383_1.4m.nc",
    "wout_w7x_standardConfig.nc",
    "wout_up_down_asymmetric_tokamak.nc",
    "wout_LandremanSenguptaPlunk_section5p3.nc",
]


@pytest.mark.parametrize("name", PROFILE_FILES)
def test_every_surface_computes_with_the_grid_average_f_t(shared_data, name):
    """Near the axis, at mid radius and near the edge: every surface computes
    (one helicity along the profile), f_t agrees with the grid average of the
    same field to 5e-4 and is trusted; what is not trusted says why."""
    table = quor.scan(shared_data / name, "0.05,0.5,0.95", progress=False)
    assert not table.failed, [r.error for r in table.failed]
    assert len(set(table.column("helicity"))) == 1 or name.startswith("wout_LandremanSenguptaPlunk")
    for r in table:
        grid = r.omnigeneity.trapped_fraction_grid
        assert r.trapped_fraction == pytest.approx(grid, rel=5e-4), r.s
        assert r.trusted["trapped_fraction"].ok
        assert all(t.reason for t in r.trusted.values())
