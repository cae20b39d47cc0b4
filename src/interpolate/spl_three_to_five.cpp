// Coefficient solvers for interpolating splines of order 3, 4 and 5.
//
// The recurrences are written with 1-based indices, as in their derivation:
// a(i) is sample i, b(i) .. f(i) are the Taylor coefficients of degree 1 .. 5
// at grid point i. Every tridiagonal system u(k-1) + beta u(k) + u(k+1) = r(k)
// is solved by one forward elimination into u(k) = alpha(k) u(k+1) + gamma(k)
// and one back substitution.
//
// Weighted sums of samples whose weights add up to zero are formed as nested
// first differences (diff2, diff3, diff4 below): written out left to right,
// a(k+3) - 4 a(k+2) + 6 a(k+1) - 4 a(k) + a(k-1) leaves rounding residues for
// most constants, while differences of differences vanish exactly, so a
// constant gives coefficient rows that are exactly zero.
#include "interpolate/spl_three_to_five.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "interpolate/spline_kernels.h"
#include "interpolate/spline_solver_kernels.h"
#include "utils/allocate.h"
#include "utils/stop.h"

namespace quor {

namespace {

// Decaying homogeneous solutions of the quartic periodic closure: rho is the
// root of x^2 + 10 x + 1 of modulus below one, sigma = 1 / rho the other root.
constexpr double quartic_rho = -0.10102051443364424;  // -5 + sqrt(24)
constexpr double quartic_sigma = -9.898979485566356;  // -5 - sqrt(24)

using spline_solver::cyclic_index;
using spline_solver::diff2;
using spline_solver::diff3;
using spline_solver::diff4;

// 1-based access to a vector, so the recurrences read as they are derived.
class one_based {
 public:
  explicit one_based(std::vector<double>& v) : data_(v.data()) {}
  double& operator()(int i) const { return data_[i - 1]; }

 private:
  double* data_;
};

// 1-based read access to samples.
class samples {
 public:
  explicit samples(std::span<const double> a) : data_(a.data()) {}
  double operator()(int i) const { return data_[i - 1]; }

 private:
  const double* data_;
};

void require_points(const char* solver, int n, int minimum) {
  if (n < minimum) {
    std::string message = solver;
    message += ": need at least ";
    message += std::to_string(minimum);
    message += " points, got n = ";
    message += std::to_string(n);
    stop_with_message(message);
  }
}

void make_rows(int n, std::initializer_list<std::vector<double>*> rows) {
  // n >= 1: every caller has checked its points.
  for (std::vector<double>* row : rows) allocate_zeroed(*row, {n}, allocation_failure::here());
}

// Row k of a unit-step solution times (1/h)^k, k = 1..4.
void scale_rows(int n, double h, std::vector<double>& b, std::vector<double>& c,
                std::vector<double>& d, std::vector<double>& e) {
  double* const rows[4] = {b.data(), c.data(), d.data(), e.data()};
  spline_solver::scale_rows(n, h, rows, 4);
}

}  // namespace

void splreg(int n, double h, std::span<const double> a_in, std::vector<double>& b_vec,
            std::vector<double>& c_vec, std::vector<double>& d_vec) {
  require_points("splreg", n, 1);
  make_rows(n, {&b_vec, &c_vec, &d_vec});
  std::vector<double> alpha_vec, gamma_vec;
  make_rows(n, {&alpha_vec, &gamma_vec});
  const samples a(a_in);
  one_based b(b_vec), c(c_vec), d(d_vec), alpha(alpha_vec), gamma(gamma_vec);

  // c(i) = s''(x_i)/2, natural ends c(1) = c(n) = 0.
  alpha(1) = 0.0;
  gamma(1) = 0.0;
  for (int i = 1; i <= n - 2; ++i) {
    const double g = -4.0 * h - alpha(i) * h;
    alpha(i + 1) = h / g;
    const double r = -3.0 * diff2(a(i), a(i + 1), a(i + 2)) / h;
    gamma(i + 1) = (h * gamma(i) + r) / g;
  }
  c(n) = 0.0;
  for (int i = n - 1; i >= 1; --i) c(i) = alpha(i) * c(i + 1) + gamma(i);

  for (int i = 1; i <= n - 1; ++i) {
    b(i) = (a(i + 1) - a(i)) / h - h * (c(i + 1) + 2.0 * c(i)) / 3.0;
    d(i) = (c(i + 1) - c(i)) / (3.0 * h);
  }
  b(n) = 0.0;
  c(n) = 0.0;
  d(n) = 0.0;
}

void spfper(int m, std::vector<double>& amx1_vec, std::vector<double>& amx2_vec,
            std::vector<double>& amx3_vec) {
  require_points("spfper", m, 1);
  make_rows(m, {&amx1_vec, &amx2_vec, &amx3_vec});
  one_based amx1(amx1_vec), amx2(amx2_vec), amx3(amx3_vec);
  if (m == 1) {
    // One unknown on a cycle of one interval: both neighbours are the point
    // itself, so the matrix is the single entry 4 + 1 + 1.
    amx1(1) = std::sqrt(6.0);
    return;
  }
  amx1(1) = 2.0;
  amx2(1) = 0.5;
  amx3(1) = 0.5;
  for (int i = 2; i <= m - 1; ++i) {
    amx1(i) = std::sqrt(4.0 - amx2(i - 1) * amx2(i - 1));
    amx2(i) = 1.0 / amx1(i);
    amx3(i) = -amx3(i - 1) * amx2(i - 1) / amx1(i);
  }
  amx3(m - 1) = amx3(m - 1) + 1.0 / amx1(m - 1);
  amx2(m - 1) = amx3(m - 1);
  double sum = 0.0;
  for (int i = 1; i <= m - 1; ++i) sum += amx3(i) * amx3(i);
  amx1(m) = std::sqrt(4.0 - sum);
}

void splper(int n, double h, std::span<const double> a_in, std::vector<double>& b_vec,
            std::vector<double>& c_vec, std::vector<double>& d_vec) {
  require_points("splper", n, 2);
  make_rows(n, {&b_vec, &c_vec, &d_vec});
  const int m = n - 1;
  std::vector<double> amx1_vec, amx2_vec, amx3_vec, w_vec;
  spfper(m, amx1_vec, amx2_vec, amx3_vec);
  make_rows(m, {&w_vec});
  const samples a(a_in);
  one_based b(b_vec), c(c_vec), d(d_vec), amx1(amx1_vec), amx2(amx2_vec), amx3(amx3_vec), w(w_vec);

  // Right-hand sides, stored in w and overwritten by the forward sweep.
  const double h2 = h * h;
  w(1) = 3.0 * ((a(2) - a(1)) - (a(n) - a(n - 1))) / h2;
  for (int i = 2; i <= m; ++i) w(i) = 3.0 * diff2(a(i - 1), a(i), a(i + 1)) / h2;

  if (m == 1) {
    c(1) = w(1) / amx1(1) / amx1(1);
  } else {
    w(1) = w(1) / amx1(1);
    for (int i = 2; i <= m - 1; ++i) w(i) = (w(i) - amx2(i - 1) * w(i - 1)) / amx1(i);
    double sum = 0.0;
    for (int i = 1; i <= m - 1; ++i) sum += amx3(i) * w(i);
    w(m) = (w(m) - sum) / amx1(m);

    c(m) = w(m) / amx1(m);
    c(m - 1) = (w(m - 1) - amx2(m - 1) * c(m)) / amx1(m - 1);
    for (int i = m - 2; i >= 1; --i) {
      c(i) = (w(i) - amx3(i) * c(m) - amx2(i) * c(i + 1)) / amx1(i);
    }
  }

  c(n) = c(1);
  for (int i = 1; i <= m; ++i) {
    b(i) = (a(i + 1) - a(i)) / h - h * (2.0 * c(i) + c(i + 1)) / 3.0;
    d(i) = (c(i + 1) - c(i)) / (3.0 * h);
  }
  b(n) = b(1);
  d(n) = d(1);
}

void spl_four_reg(int n, double h, std::span<const double> a_in, std::vector<double>& b_vec,
                  std::vector<double>& c_vec, std::vector<double>& d_vec,
                  std::vector<double>& e_vec) {
  require_points("spl_four_reg", n, 5);
  make_rows(n, {&b_vec, &c_vec, &d_vec, &e_vec});
  std::vector<double> alpha_vec, gamma_vec, z_vec;
  make_rows(n, {&alpha_vec, &gamma_vec, &z_vec});
  const samples a(a_in);
  one_based b(b_vec), c(c_vec), d(d_vec), e(e_vec), alpha(alpha_vec), gamma(gamma_vec), z(z_vec);

  // End conditions: third- and fourth-degree Taylor coefficients at the
  // centre of the quartic through the first (last) five samples.
  const double d_first = ((a(5) - a(1)) / 2.0 - (a(4) - a(2))) / 6.0;
  const double e_first =
      (diff2(a(1), a(3), a(5)) / 2.0 - 4.0 * (diff2(a(2), a(3), a(4)) / 2.0)) / 12.0;
  d(1) = d_first - 8.0 * e_first;
  d(2) = d_first - 4.0 * e_first;
  z(1) = d(1) + d(2);
  const double d_last = ((a(n) - a(n - 4)) / 2.0 - (a(n - 1) - a(n - 3))) / 6.0;
  const double e_last =
      (diff2(a(n - 4), a(n - 2), a(n)) / 2.0 - 4.0 * (diff2(a(n - 3), a(n - 2), a(n - 1)) / 2.0)) /
      12.0;
  d(n - 1) = d_last + 4.0 * e_last;
  d(n) = d_last + 8.0 * e_last;
  z(n - 1) = d(n - 1) + d(n);

  // Sums z(i) = d(i) + d(i+1): z(i-1) + 10 z(i) + z(i+1) = 4 Delta^3.
  alpha(1) = 0.0;
  gamma(1) = z(1);
  for (int k = 2; k <= n - 2; ++k) {
    const double r = 4.0 * diff3(a(k - 1), a(k), a(k + 1), a(k + 2));
    alpha(k) = -1.0 / (alpha(k - 1) + 10.0);
    gamma(k) = (gamma(k - 1) - r) * alpha(k);
  }
  for (int k = n - 2; k >= 2; --k) z(k) = alpha(k) * z(k + 1) + gamma(k);

  for (int i = n - 2; i >= 1; --i) d(i) = z(i) - d(i + 1);

  for (int i = n - 2; i >= 1; --i) {
    e(i) = (d(i + 1) - d(i)) / 4.0;
    c(i) = diff2(a(i), a(i + 1), a(i + 2)) / 2.0 - (11.0 * d(i) + 12.0 * d(i + 1) + d(i + 2)) / 8.0;
    b(i) = a(i + 1) - a(i) - c(i) - (3.0 * d(i) + d(i + 1)) / 4.0;
  }

  // Last interval: continuation of interval n-2, closed on a(n).
  b(n - 1) = b(n - 2) + 2.0 * c(n - 2) + 3.0 * d(n - 2) + 4.0 * e(n - 2);
  c(n - 1) = c(n - 2) + 3.0 * d(n - 2) + 6.0 * e(n - 2);
  e(n - 1) = a(n) - a(n - 1) - b(n - 1) - c(n - 1) - d(n - 1);

  b(n) = b(n - 1) + 2.0 * c(n - 1) + 3.0 * d(n - 1) + 4.0 * e(n - 1);
  c(n) = c(n - 1) + 3.0 * d(n - 1) + 6.0 * e(n - 1);
  e(n) = e(n - 1);

  scale_rows(n, h, b_vec, c_vec, d_vec, e_vec);
}

void spl_four_per(int n, double h, std::span<const double> a_in, std::vector<double>& b_vec,
                  std::vector<double>& c_vec, std::vector<double>& d_vec,
                  std::vector<double>& e_vec) {
  require_points("spl_four_per", n, 2);
  make_rows(n, {&b_vec, &c_vec, &d_vec, &e_vec});
  std::vector<double> alpha_vec, gamma_vec, z_vec;
  make_rows(n, {&alpha_vec, &gamma_vec, &z_vec});
  const samples a_raw(a_in);
  auto a = [&](int j) { return a_raw(cyclic_index(j, n)); };
  one_based b(b_vec), c(c_vec), d(d_vec), e(e_vec), alpha(alpha_vec), gamma(gamma_vec), z(z_vec);

  // Particular solution of the sums with z(1) = z(n+1) = 0.
  alpha(1) = 0.0;
  gamma(1) = 0.0;
  for (int k = 2; k <= n; ++k) {
    const double r = 4.0 * diff3(a(k - 1), a(k), a(k + 1), a(k + 2));
    alpha(k) = -1.0 / (alpha(k - 1) + 10.0);
    gamma(k) = (gamma(k - 1) - r) * alpha(k);
  }
  z(n) = gamma(n);
  for (int k = n - 1; k >= 2; --k) z(k) = alpha(k) * z(k + 1) + gamma(k);
  z(1) = 0.0;
  spline_solver::close_periodic(n, quartic_rho, quartic_sigma, z_vec.data());

  // d from the sums; the alternating shift halves d(1) and keeps every sum.
  d(n) = 0.0;
  for (int k = n - 1; k >= 1; --k) d(k) = z(k) - d(k + 1);
  const double half_d1 = d(1) / 2.0;
  for (int k = 1; k <= n; ++k) d(k) = (k % 2 == 1) ? d(k) - half_d1 : d(k) + half_d1;

  for (int i = 1; i <= n; ++i) {
    // On the last interval the period end is read as the period start.
    auto a_i = [&](int j) { return (i == n - 1 && j == n) ? a(1) : a(j); };
    auto d_i = [&](int j) { return (i == n - 1 && j == n) ? d(1) : d(cyclic_index(j, n)); };
    e(i) = (d_i(i + 1) - d_i(i)) / 4.0;
    c(i) = diff2(a_i(i), a_i(i + 1), a_i(i + 2)) / 2.0 -
           (11.0 * d_i(i) + 12.0 * d_i(i + 1) + d_i(i + 2)) / 8.0;
    b(i) = a_i(i + 1) - a_i(i) - c(i) - (3.0 * d_i(i) + d_i(i + 1)) / 4.0;
  }

  scale_rows(n, h, b_vec, c_vec, d_vec, e_vec);
}

void spl_five_reg(int n, double h, std::span<const double> a, std::vector<double>& b_vec,
                  std::vector<double>& c_vec, std::vector<double>& d_vec,
                  std::vector<double>& e_vec, std::vector<double>& f_vec) {
  require_points("spl_five_reg", n, 6);
  make_rows(n, {&b_vec, &c_vec, &d_vec, &e_vec, &f_vec});
  std::vector<double> alpha, gamma, y;
  make_rows(n, {&alpha, &gamma, &y});
  double* const rows[5] = {b_vec.data(), c_vec.data(), d_vec.data(), e_vec.data(), f_vec.data()};
  spline_solver::quintic_regular(n, h, a.data(), rows, gamma.data(), y.data(), alpha.data());
}

void spl_five_per(int n, double h, std::span<const double> a, std::vector<double>& b_vec,
                  std::vector<double>& c_vec, std::vector<double>& d_vec,
                  std::vector<double>& e_vec, std::vector<double>& f_vec) {
  require_points("spl_five_per", n, 2);
  make_rows(n, {&b_vec, &c_vec, &d_vec, &e_vec, &f_vec});
  std::vector<double> alpha, gamma, y;
  make_rows(n, {&alpha, &gamma, &y});
  double* const rows[5] = {b_vec.data(), c_vec.data(), d_vec.data(), e_vec.data(), f_vec.data()};
  spline_solver::quintic_periodic(n, h, a.data(), rows, gamma.data(), y.data(), alpha.data());
}

namespace {

// Row 0 of the table into a work vector, the solver, rows 1..ns back.
template <typename Solver>
void solve_table(int ns, int n, std::span<double> splcoe, Solver&& solver) {
  const std::size_t stride = static_cast<std::size_t>(ns) + 1;
  std::vector<double> a;
  allocate_zeroed(a, {n}, allocation_failure::here());
  for (int i = 0; i < n; ++i) a[i] = splcoe[stride * i];
  std::vector<double> rows[5];
  solver(a, rows);
  for (int k = 1; k <= ns; ++k) {
    for (int i = 0; i < n; ++i) splcoe[k + stride * i] = rows[k - 1][i];
  }
}

}  // namespace

void spl_reg(int ns, int n, double h, std::span<double> splcoe) {
  switch (ns) {
    case 3:
      solve_table(ns, n, splcoe, [&](const std::vector<double>& a, std::vector<double>* r) {
        splreg(n, h, a, r[0], r[1], r[2]);
      });
      break;
    case 4:
      solve_table(ns, n, splcoe, [&](const std::vector<double>& a, std::vector<double>* r) {
        spl_four_reg(n, h, a, r[0], r[1], r[2], r[3]);
      });
      break;
    case 5:
      solve_table(ns, n, splcoe, [&](const std::vector<double>& a, std::vector<double>* r) {
        spl_five_reg(n, h, a, r[0], r[1], r[2], r[3], r[4]);
      });
      break;
    default:
      print_line("wrong spline order");
  }
}

void spl_per(int ns, int n, double h, std::span<double> splcoe) {
  switch (ns) {
    case 3:
      solve_table(ns, n, splcoe, [&](const std::vector<double>& a, std::vector<double>* r) {
        splper(n, h, a, r[0], r[1], r[2]);
      });
      break;
    case 4:
      solve_table(ns, n, splcoe, [&](const std::vector<double>& a, std::vector<double>* r) {
        spl_four_per(n, h, a, r[0], r[1], r[2], r[3]);
      });
      break;
    case 5:
      solve_table(ns, n, splcoe, [&](const std::vector<double>& a, std::vector<double>* r) {
        spl_five_per(n, h, a, r[0], r[1], r[2], r[3], r[4]);
      });
      break;
    default:
      print_line("wrong spline order");
  }
}

}  // namespace quor
