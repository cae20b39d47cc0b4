"""Axisymmetric equilibria (ntor = 0) load through the opt-in initialisation;
the original one keeps its exit."""
import json

from conftest import data_file, run_child

LOAD = """
import json
import _quor as q
field = q.f90wrap_boozer_field__boozer_field_t_initialise()
q.{init}(field, {path!r}, 5, 5, 2)
q.f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t(field, 0.5)
values = [q.quor_field_compute_b_mod(field, 0.7, phi) for phi in (0.0, 0.4, 1.3, 2.9, 5.0)]
print("RESULT " + json.dumps(dict(values=values, nfp=q.f90wrap_boozer_field__boozer_field_t__get__nfp(field))))
"""


def test_axisymmetric_initialisation_gives_a_phi_independent_field():
    path = data_file("wout_circular_tokamak.nc")
    result = run_child(LOAD.format(init="quor_boozer_field_init_axisymmetric", path=str(path)))
    assert result.returncode == 0, result.stdout[-2000:] + result.stderr[-2000:]
    values = json.loads(result.stdout.split("RESULT ")[1])
    assert values["nfp"] == 1.0
    b = values["values"]
    assert max(b) - min(b) <= 1e-12 * b[0]


def test_the_original_initialisation_keeps_its_exit():
    path = data_file("wout_circular_tokamak.nc")
    result = run_child(LOAD.format(init="f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826",
                                   path=str(path)))
    assert result.returncode == 255
    assert "Spline not supported for a Phi period of 1, exiting..." in result.stdout + result.stderr
