#include "interpolate/spline_build_lines.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "interpolate/spl_three_to_five.h"

namespace quor {

namespace {

void copy_row(const std::vector<double>& from, std::span<double> to, int n) {
  std::copy_n(from.begin(), n, to.begin());
}

}  // namespace

void spl_three_reg_line(int n, double h, std::span<const double> a, std::span<double> b,
                        std::span<double> c, std::span<double> d) {
  if (n < 2) return;
  // Natural end conditions c(1) = c(n) = 0; interior equations
  // c(i-1) + 4 c(i) + c(i+1) = 3 (a(i+1) - 2 a(i) + a(i-1)) / h^2, multiplied
  // by h and eliminated as c(i) = alpha(i) c(i+1) + gamma(i). alpha lives in
  // b and gamma in d until the back substitution has consumed them.
  std::span<double> alpha = b;
  std::span<double> gamma = d;
  alpha[0] = 0.0;
  gamma[0] = 0.0;
  for (int i = 0; i < n - 2; ++i) {
    const double g = -4.0 * h - alpha[i] * h;
    const double r = -3.0 * ((a[i + 2] - a[i + 1]) - (a[i + 1] - a[i])) / h;
    alpha[i + 1] = h / g;
    gamma[i + 1] = (h * gamma[i] + r) / g;
  }
  c[n - 1] = 0.0;
  for (int i = n - 2; i >= 0; --i) c[i] = alpha[i] * c[i + 1] + gamma[i];
  for (int i = 0; i < n - 1; ++i) {
    b[i] = (a[i + 1] - a[i]) / h - h * (c[i + 1] + 2.0 * c[i]) / 3.0;
    d[i] = (c[i + 1] - c[i]) / (3.0 * h);
  }
  b[n - 1] = 0.0;
  c[n - 1] = 0.0;
  d[n - 1] = 0.0;
}

void spl_three_per_line(int n, double h, std::span<const double> a, std::span<double> b,
                        std::span<double> c, std::span<double> d) {
  if (n < 2) return;
  const int m = n - 1;
  if (m == 1) {
    // A single sample per period: the spline is the constant a(1).
    b[0] = b[1] = c[0] = c[1] = d[0] = d[1] = 0.0;
    return;
  }
  // The cyclic system c(i-1) + 4 c(i) + c(i+1) = r(i), c(0) = c(m),
  // c(m+1) = c(1), is A = T + u v^T with T tridiagonal (unit off-diagonals,
  // diagonal 4 except T(1,1) = 4 - gamma and T(m,m) = 4 - 1/gamma),
  // u = (gamma, 0, ..., 0, 1) and v = (1, 0, ..., 0, 1/gamma), gamma = -4.
  // Sherman-Morrison: c = y - z (v.y) / (1 + v.z) with T y = r and T z = u.
  // Both tridiagonal solves share one elimination; the pivots' reciprocals
  // p(i) = 1/g'(i-1) are kept in b, y in c and z in d.
  constexpr double gam = -4.0;
  const double h2 = h * h;
  auto rhs = [&](int i) {  // zero-based i = 0..m-1
    if (i == 0) return 3.0 * (a[1] - a[0] - a[n - 1] + a[n - 2]) / h2;
    return 3.0 * (a[i + 1] - 2.0 * a[i] + a[i - 1]) / h2;
  };
  auto diag = [&](int i) {
    if (i == 0) return 4.0 - gam;
    if (i == m - 1) return 4.0 - 1.0 / gam;
    return 4.0;
  };
  std::span<double> p = b;
  std::span<double> y = c;
  std::span<double> z = d;
  double gp = diag(0);
  y[0] = rhs(0) / gp;
  z[0] = gam / gp;
  for (int i = 1; i < m; ++i) {
    p[i] = 1.0 / gp;
    gp = diag(i) - p[i];
    const double u = (i == m - 1) ? 1.0 : 0.0;
    y[i] = (rhs(i) - y[i - 1]) / gp;
    z[i] = (u - z[i - 1]) / gp;
  }
  for (int i = m - 2; i >= 0; --i) {
    y[i] = y[i] - p[i + 1] * y[i + 1];
    z[i] = z[i] - p[i + 1] * z[i + 1];
  }
  const double vy = y[0] - y[m - 1] / 4.0;
  const double vz = 1.0 + z[0] - z[m - 1] / 4.0;
  for (int i = 0; i < m; ++i) c[i] = y[i] - z[i] * vy / vz;
  c[n - 1] = c[0];
  for (int i = 0; i < m; ++i) {
    b[i] = (a[i + 1] - a[i]) / h - h * (2.0 * c[i] + c[i + 1]) / 3.0;
    d[i] = (c[i + 1] - c[i]) / (3.0 * h);
  }
  b[n - 1] = b[0];
  d[n - 1] = d[0];
}

void spl_four_reg_line(int n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e) {
  std::vector<double> vb, vc, vd, ve;
  spl_four_reg(n, h, a.first(n), vb, vc, vd, ve);
  copy_row(vb, b, n);
  copy_row(vc, c, n);
  copy_row(vd, d, n);
  copy_row(ve, e, n);
}

void spl_four_per_line(int n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e) {
  std::vector<double> vb, vc, vd, ve;
  spl_four_per(n, h, a.first(n), vb, vc, vd, ve);
  copy_row(vb, b, n);
  copy_row(vc, c, n);
  copy_row(vd, d, n);
  copy_row(ve, e, n);
}

void spl_five_reg_line(int n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e,
                       std::span<double> f) {
  std::vector<double> vb, vc, vd, ve, vf;
  spl_five_reg(n, h, a.first(n), vb, vc, vd, ve, vf);
  copy_row(vb, b, n);
  copy_row(vc, c, n);
  copy_row(vd, d, n);
  copy_row(ve, e, n);
  copy_row(vf, f, n);
}

void spl_five_per_line(int n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e,
                       std::span<double> f) {
  std::vector<double> vb, vc, vd, ve, vf;
  spl_five_per(n, h, a.first(n), vb, vc, vd, ve, vf);
  copy_row(vb, b, n);
  copy_row(vc, c, n);
  copy_row(vd, d, n);
  copy_row(ve, e, n);
  copy_row(vf, f, n);
}

void spl_build_line_inplace(int order, bool periodic, int n, double h, std::span<double> work,
                            int num_lines, int line) {
  if (order < 3 || order > 5) return;
  const std::size_t len = static_cast<std::size_t>(n);
  auto row = [&](int k) {
    const std::size_t offset =
        len * (static_cast<std::size_t>(line) +
               static_cast<std::size_t>(num_lines) * static_cast<std::size_t>(k));
    return work.subspan(offset, len);
  };
  const std::span<const double> a = row(0);
  switch (order) {
    case 3:
      if (periodic)
        spl_three_per_line(n, h, a, row(1), row(2), row(3));
      else
        spl_three_reg_line(n, h, a, row(1), row(2), row(3));
      break;
    case 4:
      if (periodic)
        spl_four_per_line(n, h, a, row(1), row(2), row(3), row(4));
      else
        spl_four_reg_line(n, h, a, row(1), row(2), row(3), row(4));
      break;
    case 5:
      if (periodic)
        spl_five_per_line(n, h, a, row(1), row(2), row(3), row(4), row(5));
      else
        spl_five_reg_line(n, h, a, row(1), row(2), row(3), row(4), row(5));
      break;
  }
}

}  // namespace quor
