"""The bundled example: every bootstrap coefficient on one flux surface.

Without arguments it uses a Fourier field shipped here: a mirror-like,
poloidally closed surface (helicity M = 0, N = nfp = 5),
B = 1 - 0.1 cos(5 phi) - 0.01 cos(theta - 5 phi), builds a flock of field
lines and prints B on a few angles and the coefficient table.

With a VMEC file (`--vmec wout_xyz.nc [--s 0.5]`) it loads the equilibrium,
transforms it to Boozer coordinates, fixes the surface s and prints the same
table for a quasi-axisymmetric helicity (M = 1, N = 0).
"""
import argparse
import os
import sys

import numpy as np

import _quor as q

MODES = [(0, 0, 1.0), (0, 1, -0.1), (1, 1, -0.01)]  # (m, n, B_mn), n per field period
NFP = 5
IOTA = 0.42
B_THETA, B_PHI = 0.05, 1.0  # covariant components, in the units of B times length
MAJOR_RADIUS = 1.0
PSI_TOR_EDGE = 0.25
N_ETA = 100
MAX_FIELDLINES = 60


def fourier_field():
    m, n, b = (np.array(c) for c in zip(*MODES))
    return q.f90wrap_fourier_field__fourier_field_init(
        m=m.astype(np.int32), n=n.astype(np.int32), b_mn=b.astype(float),
        b_theta_covariant=B_THETA, b_phi_covariant=B_PHI, nfp=NFP, n_grid=200)


def print_field_table(field, nfp):
    print(f"\n{'theta':>8} {'phi':>8} {'B':>12} {'dB/dtheta':>12} {'dB/dphi':>12}")
    db = np.zeros(3)
    for theta in np.linspace(0.0, np.pi, 3):
        for phi in np.linspace(0.0, np.pi / nfp, 3):
            B, db = q.f90wrap_fourier_field__compute_b_and_db_dx__binding__fourie42a9(field, theta, phi, db)
            print(f"{theta:8.4f} {phi:8.4f} {B:12.8f} {db[1]:12.8f} {db[2]:12.8f}")


def coefficient_table(field, iota, m_pol, n_tor, nfp, major_radius, psi_tor_edge, sign_sqrtg=1):
    """Builds the flock and returns the coefficients as (label, value) rows."""
    flock, split = q.f90wrap_make_fieldline__make_flock_of_fieldlines(
        max_n_fieldlines=MAX_FIELDLINES, iota=iota, field=field, m_pol=m_pol, n_tor=n_tor, nfp=nfp)
    try:
        n_lines = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7(flock)
        dr = q.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, psi_tor_edge, sign_sqrtg)
        lambda_lc = q.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, N_ETA, dr)
        remainder = q.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(flock, field, N_ETA, dr)
        lambda_a, lambda_b = q.f90wrap_coefficients__calc_offset_coefficients(flock, major_radius, dr)
        lambda_s = q.f90wrap_coefficients__calc_finite_boundary_layer_correction(
            flock, field, major_radius, dr)
        nu_star = q.f90wrap_coefficients__calc_nu_star_crit(flock, major_radius)
        d_a, d_b = q.f90wrap_deviation__calc_deviation(flock)
        averages = q.f90wrap_surface_average_mod__calc_surface_averages(flock)
        get = lambda name: getattr(q, f"f90wrap_surface_average_mod__surface_average_t__get__{name}")(averages)
        rows = [
            ("field lines", n_lines),
            ("iota (rational)", q.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__iota(flock)),
            ("maxima split", bool(split)),
            ("dr/dA_theta", dr),
            ("lambda_LC", lambda_lc),
            ("non-omnigenous remainder", remainder),
            ("Lambda_A", lambda_a),
            ("Lambda_B", lambda_b),
            ("Lambda_S", lambda_s),
            ("nu*_crit", nu_star),
            ("d_A", d_a),
            ("d_B", d_b),
            ("<normalization>", q.f90wrap_surface_average_mod__surface_average_t__get__normalb3be(averages)),
            ("<B^2>", get("b_squared")),
            ("<lambda_b>", get("lambda_b")),
            ("<|grad s|>", get("nabla_s")),
        ]
        q.f90wrap_surface_average_mod__surface_average_t_finalise(averages)
        return rows
    finally:
        q.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)


def print_rows(rows):
    print(f"\n{'quantity':<26} {'value':>24}")
    for label, value in rows:
        text = f"{value:24.16e}" if isinstance(value, float) else f"{value!s:>24}"
        print(f"{label:<26} {text}")


def run_fourier():
    field = fourier_field()
    print(f"Fourier field, nfp = {NFP}, modes (m, n, B_mn): {MODES}")
    print(f"iota = {IOTA}, helicity M = 0, N = {NFP}, R = {MAJOR_RADIUS}, psi_tor_edge = {PSI_TOR_EDGE}")
    print_field_table(field, NFP)
    print_rows(coefficient_table(field, IOTA, 0.0, float(NFP), float(NFP), MAJOR_RADIUS, PSI_TOR_EDGE))
    q.f90wrap_fourier_field__fourier_field_t_finalise(field)


def run_vmec(path, s, refinement):
    if not os.path.isfile(path):
        sys.exit(f"error: VMEC file not found: {path}")
    field = q.f90wrap_boozer_field__boozer_field_t_initialise()
    q.f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826(field, path, 5, 5, refinement)
    q.f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t(field, s)
    get = lambda name: getattr(q, f"f90wrap_boozer_field__boozer_field_t__get__{name}")(field)
    nfp, psi_edge, major_radius = get("nfp"), get("psi_tor_edge"), get("r")
    iota = q.f90wrap_boozer_field__get_iota__binding__boozer_field_t(field, s)
    print(f"\nVMEC file {path}: s = {s}, nfp = {nfp:g}, iota = {iota:.6f}, R = {major_radius:.4f} m,"
          f" psi_tor_edge = {psi_edge:.6f} Wb")
    # dr/dA_theta carries the sign of the Boozer Jacobian; +1 here, pass the
    # equilibrium's own sign in real work.
    print_rows(coefficient_table(field, iota, 1.0, 0.0, nfp, major_radius, psi_edge, sign_sqrtg=1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vmec", help="VMEC wout file (netCDF) of a quasi-axisymmetric equilibrium")
    parser.add_argument("--s", type=float, default=0.5, help="normalised toroidal flux of the surface")
    parser.add_argument("--refinement", type=int, default=3, help="angular grid refinement of the Boozer splines")
    args = parser.parse_args()
    if args.vmec:
        run_vmec(args.vmec, args.s, args.refinement)
    else:
        run_fourier()


if __name__ == "__main__":
    main()
