"""The Boozer field kept as node values: W7-X at the default settings loads in
well under 1 GB and a flock runs on it (through the convention view, since
its origin is a maximum of B), and the results do not depend on the number of
threads of the transformation. Each load runs in a child interpreter (one
Boozer field per process)."""
import json

import pytest

import _quor as q
from conftest import run_child

W7X = "wout_w7x_standardConfig.nc"

W7X_FLOCK = """
import json, math, resource
import _quor as q
B = "f90wrap_boozer_field__"
field = getattr(q, B + "boozer_field_t_initialise")()
getattr(q, B + "boozer_field_init__binding__boozer_fic826")(field, {path!r}, 5, 5, 5)
load_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
get = lambda name: getattr(q, B + "boozer_field_t__get__" + name)(field)
s = 0.25
getattr(q, B + "fix_to_surface__binding__boozer_field_t")(field, s)
iota = getattr(q, B + "get_iota__binding__boozer_field_t")(field, s)
# W7-X: B is largest at the origin and G is negative; the view moves the
# origin by half a field period and reverses the field direction.
view = q.quor_convention_view_init(field, get("nfp"), 0, 1, 1, 0)
iota_v, m, n, sign, psi = q.quor_convention_view_to_view(view, iota, 0.0, 5.0, 1, get("psi_tor_edge"))
flock, split = q.f90wrap_make_fieldline__make_flock_of_fieldlines(
    max_n_fieldlines=40, iota=iota_v, field=view, m_pol=m, n_tor=n, nfp=get("nfp"))
dr = q.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, psi, sign)
result = dict(
    load_peak_mb=load_peak,
    peak_mb=resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0,
    lines=q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7(flock),
    B=getattr(q, B + "compute_b_mod__binding__boozer_field_t")(field, 0.0, 0.0),
    lambda_lc=q.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, view, 20, dr))
print("RESULT " + json.dumps(result))
"""


def result_of(done):
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    line = next(l for l in done.stdout.splitlines() if l.startswith("RESULT "))
    return json.loads(line[len("RESULT "):])


def test_w7x_at_default_settings_loads_in_well_under_1_gb_and_its_flock_runs(shared_data):
    if not (shared_data / W7X).is_file():
        pytest.skip(f"{W7X} is absent from {shared_data}")
    values = result_of(run_child(W7X_FLOCK.format(path=str(shared_data / W7X))))
    # The whole child (interpreter and NumPy included); the coefficient
    # arrays of the full splines would take about 23 GB.
    assert values["load_peak_mb"] < 1024
    assert values["peak_mb"] < 1024
    assert values["lines"] > 0
    # |B| at the origin: the maximum of the bean-shaped plane, about 2.9 T
    assert 2.5 < values["B"] < 3.5
    assert values["lambda_lc"] == values["lambda_lc"] and abs(values["lambda_lc"]) < 1e3


SAMPLES = """
import numpy as np
import _quor as q
q.quor_boozer_set_threads({threads})
assert q.quor_boozer_threads() == {threads}
B = "f90wrap_boozer_field__"
field = getattr(q, B + "boozer_field_t_initialise")()
getattr(q, B + "boozer_field_init__binding__boozer_fic826")(field, {path!r}, 5, 5, 3)
evaluate = getattr(q, B + "evaluate__binding__boozer_field_t")
buffers = [np.zeros(3) for _ in range(4)]
rng = np.random.default_rng(4)
values = []
for s, theta, phi in zip(rng.uniform(0.01, 1.0, 12), rng.uniform(-7, 7, 12), rng.uniform(-7, 7, 12)):
    out = evaluate(field, np.array([s, theta, phi]), *buffers)
    values += [out[0], out[1], *out[2], *out[3], *out[5]]
getattr(q, B + "fix_to_surface__binding__boozer_field_t")(field, 0.37)
for theta, phi in zip(rng.uniform(-7, 7, 20), rng.uniform(-7, 7, 20)):
    B_val, db = getattr(q, B + "compute_b_and_db_dx__binding__boozer_95ea")(field, theta, phi, np.zeros(3))
    values += [B_val, *db, getattr(q, B + "compute_nabla_s__binding__boozer_field_t")(field, theta, phi)]
print("RESULT " + " ".join(float(v).hex() for v in values))
"""


def test_results_do_not_depend_on_the_thread_count(shared_data):
    path = shared_data / "wout_li383_1.4m.nc"
    if not path.is_file():
        pytest.skip(f"{path.name} is absent from {shared_data}")
    runs = []
    for threads in (1, 2, 3):
        done = run_child(SAMPLES.format(threads=threads, path=str(path)))
        assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
        runs.append(next(l for l in done.stdout.splitlines() if l.startswith("RESULT ")))
    assert runs[0] == runs[1] == runs[2]


def test_thread_setting():
    default = q.quor_boozer_threads()
    assert default >= 1
    try:
        q.quor_boozer_set_threads(1)
        assert q.quor_boozer_threads() == 1
        with pytest.raises(ValueError, match=r"Argument threads must be 0 .* \(got -1\)"):
            q.quor_boozer_set_threads(-1)
        assert q.quor_boozer_threads() == 1
    finally:
        q.quor_boozer_set_threads(0)
    assert q.quor_boozer_threads() == default
