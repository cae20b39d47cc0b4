"""The bundled example: a Fourier field of a nearly quasi-isodynamic-like
surface, B = 1 - 0.1 cos(5 phi) + small theta- and phi-dependent ripples,
evaluated on a small grid of angles."""
import numpy as np

import _quor as q

MODES = [(0, 0, 1.0), (0, 1, -0.1), (1, 1, 0.01), (1, 0, 0.005)]  # (m, n, B_mn)
NFP = 5


def make_field():
    m, n, b = (np.array(c) for c in zip(*MODES))
    return q.f90wrap_fourier_field__fourier_field_init(
        m=m.astype(np.int32), n=n.astype(np.int32), b_mn=b.astype(float),
        b_theta_covariant=0.0, b_phi_covariant=1.0, nfp=NFP, n_grid=200)


def print_field_table(field):
    print(f"{'theta':>8} {'phi':>8} {'B':>12} {'dB/dtheta':>12} {'dB/dphi':>12}")
    db = np.zeros(3)
    for theta in np.linspace(0.0, np.pi, 3):
        for phi in np.linspace(0.0, np.pi / NFP, 3):
            B, db = q.f90wrap_fourier_field__compute_b_and_db_dx__binding__fourie42a9(field, theta, phi, db)
            print(f"{theta:8.4f} {phi:8.4f} {B:12.8f} {db[1]:12.8f} {db[2]:12.8f}")


def main():
    field = make_field()
    print("Fourier field, nfp =", NFP, "modes (m, n, B_mn):", MODES)
    print_field_table(field)
    q.f90wrap_fourier_field__fourier_field_t_finalise(field)


if __name__ == "__main__":
    main()
