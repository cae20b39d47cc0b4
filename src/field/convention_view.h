// The same flux surface seen in the library's convention.
//
// Flock construction wants the origin at the bottom of the magnetic well,
// G + iota I > 0 and a helicity (M, N) with N = 0 (M = 1) or N = nfp. A field
// given in another convention is presented in this one by three exact
// operations, composed in a view that wraps the user's field:
//
//   operation            B seen at (theta, phi)        I    G    iota  (M, N)   sign sqrt(g)
//   psi_tor_edge T1 origin shift a,b  B(theta + a pi, phi + b pi/nfp)  =    =    =     =        = =
//   T2 reversal          B(theta, phi)                  -I   -G   =     =        =             -psi
//   T3 toroidal mirror   B(theta, -phi)                 =    -G   -iota (M, -N)  -sigma        -psi
//
// Derivatives follow by the chain rule (under T3 dB/dphi changes sign);
// |grad s| and the radial derivative are unchanged. Since B has the periods
// 2 pi and 2 pi/nfp, shifting by a half period and mirroring commute.
//
// Results computed in the view belong to the user's field unchanged (f_t,
// lambda_LC, the remainder, Lambda_A, Lambda_B, Lambda_S, nu*_crit, the
// surface averages), except dr/dA_theta, d_A and d_B, which change sign
// under T2. G + iota I > 0 is a precondition of the formulas (square roots of
// (G + iota I) int lambda/B^2, radial drifts integrated in +phi), reached by
// T2, never by skipping the check.
#pragma once

#include <cstdint>
#include <memory>

#include "field/field_base.h"

namespace quor {

struct convention_operations {
  int shift_theta = 0;   // a in {0, 1}: origin moved to theta = a pi
  int shift_phi = 0;     // b in {0, 1}: origin moved to phi = b pi / nfp
  bool reverse = false;  // T2
  bool mirror = false;   // T3
  // T1 for a field without stellarator symmetry, whose minimum of B lies at
  // no symmetric point: the origin moved further by these angles (radians;
  // applied after the half-period shifts and, for phi, after the mirror).
  double origin_theta = 0.0;
  double origin_phi = 0.0;
};

// The inputs of a computation, in the user's or in the view's convention.
struct surface_inputs {
  double iota;
  double m_pol;
  double n_tor;
  std::int32_t sign_sqrtg;
  double psi_tor_edge;
};

// Results that change with the convention (all others are unchanged).
enum class view_result { dr_datheta, d_A, d_B };

class convention_view_t final : public field_t {
 public:
  // Wraps a deep copy of `base`, whose field period is 2 pi / nfp. Refuses
  // shifts other than 0 and 1 and nfp < 1 with a stop.
  convention_view_t(const field_t& base, double nfp, convention_operations operations);
  convention_view_t(const convention_view_t& other);
  convention_view_t& operator=(const convention_view_t&) = delete;

  B_and_gradient compute_B_and_dB_dx(double theta, double phi) const override;
  double compute_B_mod(double theta, double phi) const override;
  B_sqrtg_and_gradient compute_B_sqrtg_dB_dx(double theta, double phi) const override;
  double rel_accuracy_B() const override;
  covariant_components get_covariant_components() const override;
  double compute_nabla_s(double theta, double phi) const override;
  std::unique_ptr<field_t> clone() const override;

  const convention_operations& operations() const { return operations_; }
  const field_t& base() const { return *base_; }
  double nfp() const { return nfp_; }

  // The inputs of the user's field as the view needs them.
  surface_inputs to_view(const surface_inputs& user) const;
  // Factor (+1 or -1) taking a result computed in the view to the user's
  // convention.
  double result_sign(view_result quantity) const;

 private:
  double theta_of(double theta) const;
  double phi_of(double phi) const;

  std::unique_ptr<field_t> base_;
  double nfp_;
  convention_operations operations_;
};

}  // namespace quor
