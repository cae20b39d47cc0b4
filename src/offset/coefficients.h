// Coefficients of the bootstrap current of a flux surface from the surface
// averages and the deviation of a flock: the critical collisionality, the
// offset coefficients Lambda_A and Lambda_B, the scaling factor dr/dA_theta
// for the choice of effective radius and the finite boundary layer
// correction Lambda_S. Every failed input check prints its lines on standard
// output and stops the process (exit status 1).
#pragma once

#include <cstdint>

#include "field/field_base.h"
#include "fieldline/fieldline.h"

namespace quor {

// Critical collisionality nu*_crit = (1 - 1/(eta_b B_min))^2 2 pi R eta_b / (8 I_ref),
// the lower limit of validity of the asymptotic model, with the collisionality
// defined by the major radius R; B_min is the smallest b_max(1) of the lines.
double calc_nu_star_crit(const flock_of_fieldlines_t& flock, double r);

struct offset_coefficients_t {
  double lambda_A;
  double lambda_B;
};

// Lambda_A = d_A dr_datheta sqrt(pi R / 2), Lambda_B = d_B pi R dr_datheta / 2.
// R must be positive and dr_datheta not NaN.
offset_coefficients_t calc_offset_coefficients(const flock_of_fieldlines_t& flock, double r,
                                               double dr_datheta);

// dr/dA_theta = sign_sqrtg / (<|grad s|> psi_tor_edge); sign_sqrtg is the sign
// of the Jacobian, +1 or -1.
double calc_gradient_scaling_factor_r_eff(const flock_of_fieldlines_t& flock, double psi_tor_edge,
                                          std::int32_t sign_sqrtg);

// Lambda_S = -(B_phi M + B_theta N) / (M iota - N) dr_datheta
//            * sqrt(I_ref / eta_b / (2 pi R)) <B^2> eta_b^2 / <lambda_b> C_S.
double calc_finite_boundary_layer_correction(const flock_of_fieldlines_t& flock,
                                             const field_t& field, double r, double dr_datheta);

}  // namespace quor
