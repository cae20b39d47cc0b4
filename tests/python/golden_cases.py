"""The cases of the golden-value harness and the code that computes them.

Each case builds one field (a Fourier field, or a Boozer field from a VMEC
file), evaluates every field operation at a few hundred points, builds flocks
and computes every coefficient on them. The values are written exactly (floats
as hexadecimal strings, inputs included), so a later build can be compared
bit for bit with the build that recorded them.

Run as a script in a fresh interpreter, one case per process (only one Boozer
field can be loaded per process):

    python golden_cases.py CASE OUT.json

`scripts/record_golden.py` records every case into tests/data/golden/, and
`test_golden.py` recomputes them and compares.
"""
import json
import math
import random
import sys
from pathlib import Path

TWO_PI = 2.0 * math.pi

# Fourier fields: the README's well, the bundled example, a quasi-helical
# field with a ripple, a well whose maxima split, and a quasi-axisymmetric
# one on a coarser grid. Each flock entry: (iota, max lines, M, N, psi_tor_edge,
# major radius, sign of sqrt g, n_eta values).
FOURIER_CASES = {
    "fourier_readme": dict(
        modes=[(0, 0, 1.0), (0, 1, -0.1)], b_theta=0.3, b_phi=1.2, nfp=5, n_grid=200,
        flocks=[(0.5, 30, 0.0, 5.0, 0.7, 1.0, 1, [100, 60, 20])]),
    "fourier_example": dict(
        modes=[(0, 0, 1.0), (0, 1, -0.1), (1, 1, -0.01)], b_theta=0.05, b_phi=1.0, nfp=5,
        n_grid=200, flocks=[(0.42, 60, 0.0, 5.0, 0.25, 1.0, 1, [100])]),
    "fourier_helical": dict(
        modes=[(0, 0, 1.0), (1, 1, -0.08), (0, 1, 0.004)], b_theta=0.2, b_phi=1.1, nfp=4,
        n_grid=200, flocks=[(1.3, 40, 1.0, 4.0, 0.4, 3.0, 1, [30])]),
    "fourier_rippled": dict(
        modes=[(0, 0, 1.0), (0, 1, -0.1), (0, 3, 0.02)], b_theta=0.3, b_phi=1.2, nfp=5,
        n_grid=200, flocks=[(0.5, 30, 0.0, 5.0, 0.7, 1.0, -1, [40])]),
    "fourier_axisymmetric": dict(
        modes=[(0, 0, 1.0), (1, 0, -0.06), (1, 1, -0.003), (2, 1, 0.001)], b_theta=0.1,
        b_phi=2.0, nfp=3, n_grid=100, flocks=[(0.42, 40, 1.0, 0.0, 0.5, 2.0, 1, [60])]),
}

# Boozer fields from VMEC files: load at (orders 5, 5, refinement), evaluate
# everywhere, then fix each surface, evaluate on it and run the flock chain
# with helicity (M, N) and the file's own nfp.
VMEC_CASES = {
    f"{key}_r{refinement}": dict(file=file, refinement=refinement, helicity=(1.0, 0.0),
                                 surfaces=surfaces, flocks=True, max_lines=40, n_eta=[40])
    for key, file, surfaces in [
        ("li383", "wout_li383_1.4m.nc", [0.1, 0.5, 0.8]),
        ("qa", "wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc", [0.25, 0.5, 0.8]),
    ]
    for refinement in (3, 5)
}
# Field operations only: an equilibrium without stellarator symmetry, and W7-X
# on a coarse angular grid (its origin is a maximum of B, so no flock).
VMEC_CASES.update({
    "lsp_asymmetric_r3": dict(file="wout_LandremanSenguptaPlunk_section5p3.nc", refinement=3,
                              surfaces=[0.3, 0.7], flocks=False),
    "w7x_r1": dict(file="wout_w7x_standardConfig.nc", refinement=1, surfaces=[0.5], flocks=False),
})

CASES = sorted(FOURIER_CASES) + sorted(VMEC_CASES)

SHARED_DATA = Path(__file__).resolve().parents[2].parent / "shared" / "data"


def case_file(name):
    """The VMEC file a case reads, or None for a Fourier case."""
    return VMEC_CASES[name]["file"] if name in VMEC_CASES else None


# The equilibrium bundled with the package: the QA cases run from it when the
# shared data are absent.
EXAMPLES = Path(__file__).resolve().parents[2] / "python" / "quor" / "examples"


def data_dir_of(name):
    """The folder holding a VMEC case's file (the shared data first), or None."""
    for folder in (SHARED_DATA, EXAMPLES):
        if (folder / case_file(name)).is_file():
            return folder
    return None


# --- exact encoding -----------------------------------------------------------


REFUSED = "refused"


def encode(value):
    if isinstance(value, bool) or isinstance(value, int) or value == REFUSED:
        return value
    if isinstance(value, float):
        return value.hex()
    if isinstance(value, (list, tuple)):
        return [encode(v) for v in value]
    if hasattr(value, "tolist"):
        return encode(value.tolist())
    raise TypeError(f"cannot encode {type(value).__name__}")


# --- points ----------------------------------------------------------------------


def angle_points(nfp, count, seed):
    """(theta, phi) pairs: grid-like special angles (0, the periods, their
    negatives, far outside one period) followed by random ones."""
    period = TWO_PI / nfp
    special = [(0.0, 0.0), (TWO_PI, 0.0), (0.0, period), (TWO_PI, period), (-TWO_PI, -period),
               (math.pi, 0.5 * period), (-1.0e-12, 1.0e-12), (1.0e3, -1.0e3), (-0.3, 7.0)]
    rng = random.Random(seed)
    points = list(special)
    while len(points) < count:
        points.append((rng.uniform(-2.0 * TWO_PI, 2.0 * TWO_PI), rng.uniform(-3.0 * period, 3.0 * period)))
    return points


def volume_points(nfp, count, seed):
    """(s, theta, phi) triples over the whole volume: the innermost node, exact
    radial nodes, the boundary, a little beyond it, a negative s, then random."""
    rng = random.Random(seed)
    special_s = [1.0e-6, 1.0e-4, 0.0025, 0.04, 0.25, 0.5, 1.0, 1.02, -0.3]
    points = [(s, th, ph) for s, (th, ph) in zip(special_s, angle_points(nfp, len(special_s), seed))]
    while len(points) < count:
        # a third of the points crowd towards the axis, where the radial cells are used most unevenly
        s = rng.uniform(0.0, 1.0) ** 2 if rng.random() < 0.3 else rng.uniform(0.001, 1.0)
        points.append((s, rng.uniform(-TWO_PI, 2.0 * TWO_PI), rng.uniform(-TWO_PI / nfp, 2.0 * TWO_PI / nfp)))
    return points


# --- flock and coefficients -----------------------------------------------------


def record_flock(q, out, key, field, iota, max_lines, m_pol, n_tor, nfp, psi_edge, major_radius,
                 sign_sqrtg, n_etas):
    """Builds a flock, records every line and every coefficient under `key`."""
    flock, split = q.f90wrap_make_fieldline__make_flock_of_fieldlines(
        max_n_fieldlines=max_lines, iota=iota, field=field, m_pol=m_pol, n_tor=n_tor, nfp=nfp)
    out[f"{key}/split"] = [int(split)]
    flock_get = lambda name: getattr(q, f"f90wrap_fieldline_mod__flock_of_fieldlines_t__get__{name}")(flock)
    out[f"{key}/flock"] = [flock_get(n) for n in ("iota", "m_pol", "n_tor", "nfp", "iota_p", "i_ref", "eta_b")]
    n_lines = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7(flock)
    out[f"{key}/n_lines"] = [n_lines]
    line_fields = ["xi_0", "theta_0", "phi_0", "iota", "eta_b", "delta_eta", "integral_lambda_b_35fa",
                   "delta_aspect_ratio", "integral_one_over_a7fb", "radial_drift", "integral_nabla_s_o78e4"]
    lines, maxima = [], []
    for index in range(1, n_lines + 1):
        line = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5(flock, index)
        lines.append([getattr(q, f"f90wrap_fieldline_mod__fieldline_t__get__{n}")(line) for n in line_fields])
        row = []
        for accessor in ("phi_max", "phi_max_error", "b_max"):
            row.extend(array_values(getattr(q, f"f90wrap_fieldline_mod__fieldline_t__array__{accessor}")(line)))
        maxima.append(row)
    out[f"{key}/lines"] = lines
    out[f"{key}/maxima"] = maxima
    dr = q.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, psi_edge, sign_sqrtg)
    out[f"{key}/dr_datheta"] = [dr]
    for n_eta in n_etas:
        out[f"{key}/lambda_lc/{n_eta}"] = [q.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, n_eta, dr)]
        out[f"{key}/remainder/{n_eta}"] = [
            q.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(flock, field, n_eta, dr)]
    out[f"{key}/offsets"] = list(q.f90wrap_coefficients__calc_offset_coefficients(flock, major_radius, dr))
    out[f"{key}/lambda_s"] = [
        q.f90wrap_coefficients__calc_finite_boundary_layer_correction(flock, field, major_radius, dr)]
    out[f"{key}/nu_star_crit"] = [q.f90wrap_coefficients__calc_nu_star_crit(flock, major_radius)]
    out[f"{key}/deviation"] = list(q.f90wrap_deviation__calc_deviation(flock))
    averages = q.f90wrap_surface_average_mod__calc_surface_averages(flock)
    out[f"{key}/surface_averages"] = [
        q.f90wrap_surface_average_mod__surface_average_t__get__normalb3be(averages)] + [
        getattr(q, f"f90wrap_surface_average_mod__surface_average_t__get__{n}")(averages)
        for n in ("b_squared", "lambda_b", "nabla_s")]
    q.f90wrap_surface_average_mod__surface_average_t_finalise(averages)
    q.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)


def array_values(descriptor):
    """The doubles behind an array accessor's (ndim, code, shape, address)."""
    import ctypes

    ndim, code, shape, address = descriptor
    if address == 0 or shape[0] == 0:
        return []
    return list((ctypes.c_double * shape[0]).from_address(address))


# --- the two kinds of case -----------------------------------------------------------


def run_fourier(q, case, out):
    import numpy as np

    m, n, b = zip(*case["modes"])
    field = q.f90wrap_fourier_field__fourier_field_init(
        m=np.array(m, np.int32), n=np.array(n, np.int32), b_mn=np.array(b, float),
        b_theta_covariant=case["b_theta"], b_phi_covariant=case["b_phi"], nfp=case["nfp"],
        n_grid=case["n_grid"])
    out["rel_accuracy_B"] = [q.f90wrap_fourier_field__rel_accuracy_b__binding__fourier_field_t(field)]
    out["covariant"] = list(q.f90wrap_fourier_field__get_covariant_components__binding__f0a87(field))
    out["mn_max"] = [q.f90wrap_fourier_field__fourier_field_t__get__mn_max(field)]
    points = angle_points(case["nfp"], 300, 1)
    out["points"] = points
    db = np.zeros(3)
    rows = []
    for theta, phi in points:
        B, db = q.f90wrap_fourier_field__compute_b_and_db_dx__binding__fourie42a9(field, theta, phi, db)
        rows.append([B, *db, q.f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t(field, theta, phi),
                     q.f90wrap_fourier_field__compute_nabla_s__binding__fourier_fi8d29(field, theta, phi)])
    out["B_dB_Bmod_nabla_s"] = rows
    for i, flock_case in enumerate(case["flocks"]):
        iota, max_lines, m_pol, n_tor, psi_edge, major_radius, sign, n_etas = flock_case
        record_flock(q, out, f"flock{i}", field, iota, max_lines, m_pol, n_tor, float(case["nfp"]),
                     psi_edge, major_radius, sign, n_etas)
    q.f90wrap_fourier_field__fourier_field_t_finalise(field)


def run_vmec(q, case, out, data_dir):
    import numpy as np

    B = "f90wrap_boozer_field__"
    field = getattr(q, B + "boozer_field_t_initialise")()
    getattr(q, B + "boozer_field_init__binding__boozer_fic826")(
        field, str(Path(data_dir) / case["file"]), 5, 5, case["refinement"])
    get = lambda name: getattr(q, B + "boozer_field_t__get__" + name)(field)
    nfp, psi_edge, major_radius = get("nfp"), get("psi_tor_edge"), get("r")
    out["record"] = [nfp, psi_edge, major_radius]
    out["rel_accuracy_B"] = [getattr(q, B + "rel_accuracy_b__binding__boozer_field_t")(field)]
    iota_s = [0.0, 1.0e-6, 1.0e-3, 0.01, 0.1, 0.25, 0.3333, 0.5, 0.75, 0.9, 0.99, 1.0]
    out["iota_s"] = iota_s
    out["iota"] = [getattr(q, B + "get_iota__binding__boozer_field_t")(field, s) for s in iota_s]

    evaluate = getattr(q, B + "evaluate__binding__boozer_field_t")
    points = volume_points(int(nfp), 300, 2)
    out["evaluate_points"] = points
    rows = [None] * len(points)
    buffers = [np.zeros(3) for _ in range(4)]
    # In the order of s: each evaluation is independent of the others, but the
    # spline coefficients of a radial cell are formed when first needed, so
    # going outwards forms each cell once.
    for index in sorted(range(len(points)), key=lambda i: points[i][0]):
        point = points[index]
        if not 0.0 < point[0] <= 1.0:
            # outside the plasma: refused (the values were recorded when it
            # extrapolated; see test_golden)
            try:
                evaluate(field, np.array(point), *buffers)
            except ValueError:
                rows[index] = REFUSED
                continue
        B_mod, sqrtg, bder, hcovar, hctrvr, hcurl = evaluate(field, np.array(point), *buffers)
        rows[index] = [B_mod, sqrtg, *bder, *hcovar, *hctrvr, *hcurl]
    out["evaluate"] = rows

    fix = getattr(q, B + "fix_to_surface__binding__boozer_field_t")
    b_and_db = getattr(q, B + "compute_b_and_db_dx__binding__boozer_95ea")
    b_sqrtg = getattr(q, B + "compute_b_sqrtg_db_dx__binding__booze2b3f")
    b_mod = getattr(q, B + "compute_b_mod__binding__boozer_field_t")
    nabla_s = getattr(q, B + "compute_nabla_s__binding__boozer_field_t")
    covariant = getattr(q, B + "get_covariant_components__binding__bo0dee")
    surface_points = angle_points(int(nfp), 120, 3)
    out["surface_points"] = surface_points
    for s in case["surfaces"]:
        fix(field, s)
        key = f"s={s}"
        out[f"{key}/covariant"] = list(covariant(field))
        rows = []
        db = np.zeros(3)
        for theta, phi in surface_points:
            B_val, db = b_and_db(field, theta, phi, db)
            row = [B_val, *db]
            B_val, sqrtg, db = b_sqrtg(field, theta, phi, db)
            row += [B_val, sqrtg, *db, b_mod(field, theta, phi), nabla_s(field, theta, phi)]
            rows.append(row)
        out[f"{key}/field"] = rows
        if not case["flocks"]:
            continue
        iota = getattr(q, B + "get_iota__binding__boozer_field_t")(field, s)
        m_pol, n_tor = case["helicity"]
        record_flock(q, out, key, field, iota, case["max_lines"], m_pol, n_tor, nfp, psi_edge,
                     major_radius, 1, case["n_eta"])


def run_case(name, data_dir=SHARED_DATA):
    """Computes one case in this process and returns {key: values}."""
    import _quor as q

    out = {}
    if name in FOURIER_CASES:
        run_fourier(q, FOURIER_CASES[name], out)
    else:
        run_vmec(q, VMEC_CASES[name], out, data_dir)
    out["did_fail_any_sanity_check"] = [bool(q.f90wrap_error_handling__did_fail_any_sanity_check())]
    return out


def main(argv):
    name, target = argv[1], argv[2]
    data_dir = argv[3] if len(argv) > 3 else SHARED_DATA
    values = {key: encode(value) for key, value in run_case(name, data_dir).items()}
    Path(target).write_text(json.dumps({"case": name, "values": values}, indent=0) + "\n")


if __name__ == "__main__":
    main(sys.argv)
