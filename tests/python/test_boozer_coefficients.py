"""Flocks and coefficients on Boozer fields of real VMEC equilibria.

Quasi-axisymmetric equilibria (helicity M = 1, N = 0) give a complete flock
and finite coefficients. Equilibria that do not fit the conventions end in
the library's message and exit status 1, never in a number. Each case loads
its own Boozer field, so each runs in a child interpreter."""
import json

import pytest

from conftest import run_child

CHAIN = """
import json, math
import _quor as q
q.f90wrap_error_handling__set_unsafe_mode({unsafe})
field = q.f90wrap_boozer_field__boozer_field_t_initialise()
q.f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826(field, {path!r}, 5, 5, {refinement})
q.f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t(field, {s})
get = lambda name: getattr(q, "f90wrap_boozer_field__boozer_field_t__get__" + name)(field)
nfp, psi_edge, r = get("nfp"), get("psi_tor_edge"), get("r")
iota = q.f90wrap_boozer_field__get_iota__binding__boozer_field_t(field, {s})
m_pol, n_tor = {helicity}
flock, split = q.f90wrap_make_fieldline__make_flock_of_fieldlines(
    max_n_fieldlines=40, iota=iota, field=field, m_pol=m_pol, n_tor=n_tor, nfp=nfp)
dr = q.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, psi_edge, 1)
result = dict(
    lines=q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7(flock),
    dr=dr,
    lambda_lc=q.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, 40, dr),
    remainder=q.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(flock, field, 40, dr),
    offsets=q.f90wrap_coefficients__calc_offset_coefficients(flock, r, dr),
    lambda_s=q.f90wrap_coefficients__calc_finite_boundary_layer_correction(flock, field, r, dr),
    nu_star=q.f90wrap_coefficients__calc_nu_star_crit(flock, r),
    deviation=q.f90wrap_deviation__calc_deviation(flock),
)
print("RESULT " + json.dumps(result))
"""


def run_chain(path, s, helicity, refinement=3, unsafe=False):
    return run_child(CHAIN.format(path=str(path), s=s, helicity=helicity, refinement=refinement,
                                  unsafe=unsafe))


def flatten(values):
    for v in values:
        if isinstance(v, list):
            yield from v
        else:
            yield v


@pytest.mark.parametrize(
    "wout",
    ["wout_li383_1.4m.nc", "wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc"],
)
def test_quasi_axisymmetric_equilibria_give_every_coefficient(shared_data, wout):
    result = run_chain(shared_data / wout, 0.5, (1.0, 0.0))
    assert result.returncode == 0, result.stdout[-2000:] + result.stderr[-2000:]
    line = next(l for l in result.stdout.splitlines() if l.startswith("RESULT "))
    values = json.loads(line[len("RESULT "):])
    assert values["lines"] >= 20
    numbers = list(flatten(v for k, v in values.items() if k != "lines"))
    assert all(isinstance(x, float) and x == x and abs(x) != float("inf") for x in numbers)
    assert values["lambda_lc"] != 0.0 and values["dr"] != 0.0


@pytest.mark.parametrize(
    "wout, helicity, refinement, unsafe, message",
    [
        # the maximum of B sits at the origin: the origin check fails
        ("wout_QI_nfp2_newNT_opt_hires.nc", (0.0, 2.0), 2, False,
         "(theta=phi=0) must be a global and local minimum!"),
        # W7-X's bean-shaped plane at phi = 0 is a maximum of B as well ...
        ("wout_w7x_standardConfig.nc", (0.0, 5.0), 1, False,
         "(theta=phi=0) must be a global and local minimum!"),
        # ... so past that check (unsafe mode) the line through the origin
        # has no maximum on its upper side
        ("wout_w7x_standardConfig.nc", (0.0, 5.0), 1, True,
         "Found no maximum above phi_0 in provided interval!"),
        # quasi-helical with N = -nfp: refused by the helicity validation
        ("wout_LandremanPaul2021_QH_reactorScale_lowres_reference.nc", (1.0, -4.0), 2, False,
         "nonzero N_tor must be equal nfp"),
    ],
)
def test_equilibria_outside_the_conventions_stop(shared_data, wout, helicity, refinement, unsafe,
                                                 message):
    result = run_chain(shared_data / wout, 0.5, helicity, refinement, unsafe)
    assert result.returncode == 1, result.stdout[-2000:] + result.stderr[-2000:]
    assert "RESULT" not in result.stdout
    assert message in result.stdout + result.stderr
