// The quintic spline solvers written once for a single line and for a pack of
// lines solved side by side.
//
// V is double (one line) or a GCC vector of doubles (several lines, one per
// lane). Every arithmetic operation acts lane by lane with the rounding of
// the scalar operation, and nothing here depends on the data (no branches,
// no reordering), so each lane of a pack gets exactly the bits that the
// scalar instantiation gives for that line. The recursion coefficients alpha
// of the eliminations do not depend on the data either; they are scalars.
//
// Layout: every array holds n entries, index 1..n stored at [0..n-1]. `a`
// are the samples; rows[0..4] receive b, c, d, e, f (the Taylor coefficients
// of degree 1..5, offsets in physical units); gamma and y are work arrays of
// n entries, alpha n doubles. Nothing is allocated.
#pragma once

#include <algorithm>

#include "interpolate/spline_kernels.h"

namespace quor::spline_solver {

// The splitting of the quintic operator (1, 26, 66, 26, 1) into the
// tridiagonal operators (1, p, 1) and (1, q, 1): p = 13 + sqrt(105),
// q = 13 - sqrt(105).
inline constexpr double quintic_p = 23.246950765959596;
inline constexpr double quintic_q = 2.753049234040402;
inline constexpr double quintic_q_plus_2 = 4.753049234040402;

// Decaying homogeneous solutions of the periodic closures: rho is the root of
// x^2 + beta x + 1 of modulus below one, sigma = 1 / rho the other root.
inline constexpr double quintic_rho1 = -0.043096288203264166;
inline constexpr double quintic_sigma1 = -23.20385447775633;
inline constexpr double quintic_rho2 = -0.4305753470999737;
inline constexpr double quintic_sigma2 = -2.3224738869404282;

// Nested first differences of consecutive samples (a constant gives exact
// zeros, unlike the weighted sum written out).
template <class V>
inline V diff2(const V& a0, const V& a1, const V& a2) {
  return (a2 - a1) - (a1 - a0);
}
template <class V>
inline V diff3(const V& a0, const V& a1, const V& a2, const V& a3) {
  return diff2(a1, a2, a3) - diff2(a0, a1, a2);
}
template <class V>
inline V diff4(const V& a0, const V& a1, const V& a2, const V& a3, const V& a4) {
  return diff3(a1, a2, a3, a4) - diff3(a0, a1, a2, a3);
}

// Index of a periodic sequence stored with n points (the last one period
// after the first): indices up to n are read as they are, larger ones are
// continued cyclically, j -> j - (n - 1), repeated as often as needed.
inline int cyclic_index(int j, int n) { return j <= n ? j : 1 + (j - 1) % (n - 1); }

// Rows k = 1..count of a unit-step solution times (1/h)^k.
template <class V>
inline void scale_rows(int n, double h, V* const* rows, int count) {
  const double fac = 1.0 / h;
  double fac_k = 1.0;
  for (int r = 0; r < count; ++r) {
    fac_k *= fac;
    for (int i = 0; i < n; ++i) rows[r][i] *= fac_k;
  }
}

// Adds the two decaying homogeneous solutions of u(k-1) + beta u(k) + u(k+1)
// = 0 (roots rho, sigma = 1/rho) to a particular solution u(1..n) computed
// with u(1) = u(n+1) = 0, so that the sum is periodic with n - 1 intervals:
// U(1) = U(n) and U(n+1) = U(2).
template <class V>
inline void close_periodic(int n, double rho, double sigma, V* u) {
  const double denominator = (sigma - rho) * (1.0 - integer_power(rho, n - 1));
  const V un = u[n - 1];
  const V u2 = u[1];
  const V coef_end = (rho * un + u2) / denominator;
  const V coef_start = (sigma * un + u2) / denominator;
  for (int k = 1; k <= n; ++k) {
    u[k - 1] =
        u[k - 1] + coef_end * integer_power(rho, n - k) + coef_start * integer_power(rho, k - 1);
  }
}

// Regular (not periodic) quintic spline, n >= 6. Only the coefficients of
// the points lo..hi (1-based) are formed when a window is given; each is
// what the full solve gives it (the eliminations always run over the whole
// line; the rows of the points outside the window are left as they were,
// except those the window's last pieces continue from).
template <class V>
void quintic_regular(int n, double h, const V* a_in, V* const rows[5], V* gamma_in, V* y_in,
                     double* alpha_in, int lo = 1, int hi = 0) {
  if (hi < lo) {  // no window: every point
    lo = 1;
    hi = n;
  }
  // Points formed by the interior formulas (body), and whether the window
  // reaches the last pieces, which continue the piece n - 4.
  const bool continued = hi >= n - 3;
  const int body_lo = continued ? std::min(lo, n - 4) : lo;
  const int body_hi = continued ? n - 4 : hi;
  auto a = [&](int j) -> const V& { return a_in[j - 1]; };
  auto b = [&](int j) -> V& { return rows[0][j - 1]; };
  auto c = [&](int j) -> V& { return rows[1][j - 1]; };
  auto d = [&](int j) -> V& { return rows[2][j - 1]; };
  auto e = [&](int j) -> V& { return rows[3][j - 1]; };
  auto f = [&](int j) -> V& { return rows[4][j - 1]; };
  auto gamma = [&](int j) -> V& { return gamma_in[j - 1]; };
  auto y = [&](int j) -> V& { return y_in[j - 1]; };
  auto alpha = [&](int j) -> double& { return alpha_in[j - 1]; };

  // End conditions: fourth- and fifth-degree coefficients at the midpoint of
  // the quintic through six end samples, j0 = 1 or n - 5.
  auto e_mid = [&](int j0) {
    return (diff4(a(j0), a(j0 + 1), a(j0 + 2), a(j0 + 3), a(j0 + 4)) +
            diff4(a(j0 + 1), a(j0 + 2), a(j0 + 3), a(j0 + 4), a(j0 + 5))) /
           48.0;
  };
  auto f_mid = [&](int j0) {
    return ((a(j0 + 5) - a(j0)) - 5.0 * (a(j0 + 4) - a(j0 + 1)) + 10.0 * (a(j0 + 3) - a(j0 + 2))) /
           120.0;
  };
  const V e_first = e_mid(1);
  const V f_first = f_mid(1);
  e(1) = e_first - 12.5 * f_first;
  const V e2_estimate = e_first - 7.5 * f_first;
  const V e_last = e_mid(n - 5);
  const V f_last = f_mid(n - 5);
  const V en1_estimate = e_last + 7.5 * f_last;
  e(n) = e_last + 12.5 * f_last;

  // First sweep, y(k) = e(k) + q e(k+1) + e(k+2): y(k-1) + p y(k) + y(k+1) = 5 Delta^4.
  y(1) = quintic_q_plus_2 * e2_estimate;
  y(n - 2) = quintic_q_plus_2 * en1_estimate;
  alpha(1) = 0.0;
  gamma(1) = y(1);
  for (int k = 2; k <= n - 3; ++k) {
    const V r = 5.0 * diff4(a(k - 1), a(k), a(k + 1), a(k + 2), a(k + 3));
    alpha(k) = -1.0 / (alpha(k - 1) + quintic_p);
    gamma(k) = (gamma(k - 1) - r) * alpha(k);
  }
  for (int k = n - 3; k >= 2; --k) y(k) = alpha(k) * y(k + 1) + gamma(k);

  // Second sweep: e(k-1) + q e(k) + e(k+1) = y(k-1).
  alpha(1) = 0.0;
  gamma(1) = e(1);
  for (int k = 2; k <= n - 1; ++k) {
    alpha(k) = -1.0 / (alpha(k - 1) + quintic_q);
    gamma(k) = (gamma(k - 1) - y(k - 1)) * alpha(k);
  }
  for (int k = n - 1; k >= std::max(2, body_lo); --k) e(k) = alpha(k) * e(k + 1) + gamma(k);

  for (int i = body_lo; i <= std::min(body_hi + 1, n - 3); ++i) {
    d(i) = diff3(a(i), a(i + 1), a(i + 2), a(i + 3)) / 6.0 -
           (59.0 * e(i) + 93.0 * e(i + 1) + 27.0 * e(i + 2) + e(i + 3)) / 30.0;
  }
  for (int i = std::min(body_hi, n - 4); i >= body_lo; --i) {
    f(i) = (e(i + 1) - e(i)) / 5.0;
    c(i) = diff2(a(i), a(i + 1), a(i + 2)) / 2.0 - d(i + 1) / 2.0 - 2.5 * d(i) -
           (31.0 * e(i) + 18.0 * e(i + 1) + e(i + 2)) / 10.0;
    b(i) = a(i + 1) - a(i) - c(i) - d(i) - (4.0 * e(i) + e(i + 1)) / 5.0;
  }

  // The last pieces continue the previous one and close on their right sample.
  if (continued) {
    for (int i = n - 3; i <= hi; ++i) {
      b(i) = b(i - 1) + 2.0 * c(i - 1) + 3.0 * d(i - 1) + 4.0 * e(i - 1) + 5.0 * f(i - 1);
      c(i) = c(i - 1) + 3.0 * d(i - 1) + 6.0 * e(i - 1) + 10.0 * f(i - 1);
      d(i) = d(i - 1) + 4.0 * e(i - 1) + 10.0 * f(i - 1);
      if (i <= n - 1) f(i) = a(i + 1) - a(i) - b(i) - c(i) - d(i) - e(i);
    }
    if (hi == n) f(n) = f(n - 1);
  }

  // Row k times (1/h)^k, in the window.
  const double fac = 1.0 / h;
  double fac_k = 1.0;
  for (int r = 0; r < 5; ++r) {
    fac_k *= fac;
    for (int i = lo; i <= hi; ++i) rows[r][i - 1] *= fac_k;
  }
}

// Periodic quintic spline over n - 1 intervals (a(n) = a(1)), n >= 2.
template <class V>
void quintic_periodic(int n, double h, const V* a_in, V* const rows[5], V* gamma_in, V* y_in,
                      double* alpha_in) {
  auto a = [&](int j) -> const V& { return a_in[cyclic_index(j, n) - 1]; };
  auto b = [&](int j) -> V& { return rows[0][j - 1]; };
  auto c = [&](int j) -> V& { return rows[1][j - 1]; };
  auto d = [&](int j) -> V& { return rows[2][j - 1]; };
  auto e = [&](int j) -> V& { return rows[3][j - 1]; };
  auto f = [&](int j) -> V& { return rows[4][j - 1]; };
  auto e_cyc = [&](int j) -> V& { return rows[3][cyclic_index(j, n) - 1]; };
  auto gamma = [&](int j) -> V& { return gamma_in[j - 1]; };
  auto y = [&](int j) -> V& { return y_in[j - 1]; };
  auto alpha = [&](int j) -> double& { return alpha_in[j - 1]; };

  // First sweep, particular solution with y(1) = y(n+1) = 0, then closure.
  alpha(1) = 0.0;
  gamma(1) = V{};
  for (int k = 2; k <= n; ++k) {
    const V r = 5.0 * diff4(a(k - 1), a(k), a(k + 1), a(k + 2), a(k + 3));
    alpha(k) = -1.0 / (alpha(k - 1) + quintic_p);
    gamma(k) = (gamma(k - 1) - r) * alpha(k);
  }
  y(n) = gamma(n);
  for (int k = n - 1; k >= 2; --k) y(k) = alpha(k) * y(k + 1) + gamma(k);
  y(1) = V{};
  close_periodic(n, quintic_rho1, quintic_sigma1, y_in);

  // Second sweep: e(l) + q e(l+1) + e(l+2) = Y(l), e(1) = e(n+1) = 0, closure.
  alpha(1) = 0.0;
  gamma(1) = V{};
  for (int k = 2; k <= n; ++k) {
    alpha(k) = -1.0 / (alpha(k - 1) + quintic_q);
    gamma(k) = (gamma(k - 1) - y(k - 1)) * alpha(k);
  }
  e(n) = gamma(n);
  for (int k = n - 1; k >= 2; --k) e(k) = alpha(k) * e(k + 1) + gamma(k);
  e(1) = V{};
  close_periodic(n, quintic_rho2, quintic_sigma2, rows[3]);

  for (int i = 1; i <= n - 1; ++i) f(i) = (e(i + 1) - e(i)) / 5.0;
  f(n) = f(1);
  for (int i = 1; i <= n - 1; ++i) {
    d(i) = diff3(a(i), a(i + 1), a(i + 2), a(i + 3)) / 6.0 -
           (59.0 * e_cyc(i) + 93.0 * e_cyc(i + 1) + 27.0 * e_cyc(i + 2) + e_cyc(i + 3)) / 30.0;
  }
  d(n) = d(1);
  for (int i = n - 1; i >= 1; --i) {
    c(i) = diff2(a(i), a(i + 1), a(i + 2)) / 2.0 - d(i + 1) / 2.0 - 2.5 * d(i) -
           (31.0 * e_cyc(i) + 18.0 * e_cyc(i + 1) + e_cyc(i + 2)) / 10.0;
    b(i) = a(i + 1) - a(i) - c(i) - d(i) - (4.0 * e_cyc(i) + e_cyc(i + 1)) / 5.0;
  }
  b(n) = b(1);
  c(n) = c(1);

  scale_rows(n, h, rows, 5);
}

}  // namespace quor::spline_solver
