"""quor.compute at default settings on the public equilibria (slow: about a
minute and a half; run with QUOR_RUN_SLOW=1). Each computes without hand-picked
parameters, its f_t agrees with the grid average to 5e-4, and W7-X at
s = 0.5 raises NotOmnigenousError instead of ending a process."""
import os

import pytest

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
    src = _compute._resolve_source(shared_data / name)
    with Worker() as w:
        prep = w.call(_engine.prepare, src, s, _compute._options(**_compute._DEFAULTS))
    assert prep.result.helicity == helicity and prep.result.failed_checks == 0
    assert not prep.notes  # loaded at the default Boozer grid refinement
    assert prep.result.trapped_fraction == pytest.approx(prep.trapped_fraction_grid, rel=5e-4)


def test_w7x_at_half_radius_is_refused_as_not_omnigenous(shared_data):
    with pytest.raises(NotOmnigenousError, match="s = 0.5"):
        _compute.compute(shared_data / "wout_w7x_standardConfig.nc", 0.5)
