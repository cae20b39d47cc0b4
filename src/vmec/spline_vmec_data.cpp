#include "vmec/spline_vmec_data.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "interpolate/spl_three_to_five.h"
#include "interpolate/spline_kernels.h"
#include "interpolate/spline_lines.h"
#include "utils/allocate.h"
#include "utils/constants.h"
#include "utils/stop.h"
#include "vmec/vmec_input.h"

namespace quor {

namespace {

// Fewest points a spline of the order can be solved on (regular and
// periodic alike for orders 4 and 5; periodic cubics need 3).
int minimum_points(int order, bool periodic) {
  if (order >= 5) return 6;
  if (order == 4) return 5;
  return periodic ? 3 : 2;
}

int nearest_int(double x) { return static_cast<int>(std::lround(x)); }

struct complex_number {
  double re, im;
};

complex_number multiply(complex_number a, complex_number b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

complex_number reciprocal(complex_number z) {
  const double norm = z.re * z.re + z.im * z.im;
  return {z.re / norm, -z.im / norm};
}

// Largest angular grid and phase-table span: far beyond any equilibrium, and
// small enough that every index into the grids and tables fits an int.
constexpr std::int64_t max_angular_points = std::int64_t{1} << 24;
constexpr std::int64_t max_phase_span = std::int64_t{1} << 26;

// Powers z^j for j = -j_max..j_max by repeated multiplication from 1, the
// negative powers from the reciprocal of z; table[j + j_max].
std::vector<complex_number> phase_table(double h, int j_max) {
  const std::size_t size = 2 * static_cast<std::size_t>(j_max) + 1;
  std::vector<complex_number> table;
  allocate_zeroed(table, {size}, allocation_failure::names("phase table"));
  const complex_number z{std::cos(h), std::sin(h)};
  const complex_number z_inv = reciprocal(z);
  table[static_cast<std::size_t>(j_max)] = {1.0, 0.0};
  for (int j = 1; j <= j_max; ++j) {
    table[static_cast<std::size_t>(j_max + j)] =
        multiply(table[static_cast<std::size_t>(j_max + j - 1)], z);
    table[static_cast<std::size_t>(j_max - j)] =
        multiply(table[static_cast<std::size_t>(j_max - j + 1)], z_inv);
  }
  return table;
}

// The six mode arrays after axis healing, [nstrm][ns] on the uniform rho grid.
struct healed_modes {
  std::vector<double> rmnc, rmns, zmnc, zmns, almnc, almns;
};

// The node values of R, Z and lambda on the grid just set up, all zero.
void allocate_spline_nodes(vmec_spline_nodes& spl) {
  const vmec_stuff_t& vmec = vmec_stuff();
  spl.order_s = vmec.ns_s;
  spl.order_tp = vmec.ns_tp;
  spl.n_s = vector_potential().ns;
  spl.n_theta = vmec.n_theta;
  spl.n_phi = vmec.n_phi;
  spl.cells.clear();
  allocate_zeroed(spl.values,
                  {static_cast<std::size_t>(spl.n_s), static_cast<std::size_t>(spl.n_theta),
                   static_cast<std::size_t>(spl.n_phi), std::size_t{3}},
                  allocation_failure::names("R, Z and lambda node values"));
}

// The grid of the three splines as the construction passes see it.
node_grid_3d spline_grid(const vmec_spline_nodes& spl) {
  const vmec_stuff_t& vmec = vmec_stuff();
  node_grid_3d g;
  g.num_points = {spl.n_s, spl.n_theta, spl.n_phi};
  g.order = {spl.order_s, spl.order_tp, spl.order_tp};
  g.periodic = {false, true, true};
  g.h = {vector_potential().hs, vmec.h_theta, vmec.h_phi};
  return g;
}

// Value, d/drho, d/dtheta, d/dphi of one spline at a cell and its offsets.
struct tensor_value {
  double value, d_rho, d_theta, d_phi;
};

// One quantity q of a block of the three (coefficient (k1, k2, k3) at
// [q + 3 (k1 + n1 (k2 + n2 k3))]) at the offsets of a point in its cell.
tensor_value evaluate_tensor(const double* block, int q, int ns_s, int ns_tp, double d_rho,
                             double d_theta, double d_phi) {
  const int n1 = ns_s + 1, n2 = ns_tp + 1;
  // Horner in rho for every (k2, k3): value and d/drho.
  double a[6][6], da[6][6];
  for (int k3 = 0; k3 <= ns_tp; ++k3) {
    for (int k2 = 0; k2 <= ns_tp; ++k2) {
      double c[6];
      for (int k1 = 0; k1 <= ns_s; ++k1) c[k1] = block[q + 3 * (k1 + n1 * (k2 + n2 * k3))];
      horner_der(c, ns_s, d_rho, a[k3][k2], da[k3][k2]);
    }
  }
  // Horner in theta for every k3: value, d/drho, d/dtheta. (Zeroed only so
  // that the compiler sees them written: rows 0..ns_tp are filled below.)
  double b[6]{}, db_r[6]{}, db_t[6]{};
  for (int k3 = 0; k3 <= ns_tp; ++k3) {
    horner_der(a[k3], ns_tp, d_theta, b[k3], db_t[k3]);
    db_r[k3] = horner(da[k3], ns_tp, d_theta);
  }
  // Horner in phi.
  tensor_value result;
  horner_der(b, ns_tp, d_phi, result.value, result.d_phi);
  result.d_rho = horner(db_r, ns_tp, d_phi);
  result.d_theta = horner(db_t, ns_tp, d_phi);
  return result;
}

// Where a point falls: the interval of the A_phi spline in s, the cells in
// rho, theta and phi, and the offsets in each.
struct vmec_location {
  double s, ds;
  int i_s;
  double rho, d_rho;
  int i_rho;
  int i_theta, i_phi;
  double d_theta, d_phi;
};

// The radial part of a location.
void locate_radius(double s, vmec_location& loc) {
  const vector_potential_t& potential = vector_potential();
  const int ns = potential.ns;
  const double hs = potential.hs;
  loc.s = s;
  loc.i_s = cell_index(s / hs, ns - 1);
  loc.ds = (s / hs - loc.i_s) * hs;
  loc.rho = std::sqrt(s);
  loc.i_rho = cell_index(loc.rho / hs, ns - 2);
  loc.d_rho = (loc.rho / hs - loc.i_rho) * hs;
}

// The angular part: angles into their periods, cells and offsets.
void locate_angles(double theta, double varphi, vmec_location& loc) {
  const vmec_stuff_t& vmec = vmec_stuff();
  theta = reduce_to_period(theta, two_pi_truncated);
  varphi = reduce_to_period(varphi, two_pi_truncated / vmec.nper);
  loc.i_theta = cell_index(theta / vmec.h_theta, vmec.n_theta - 1);
  loc.d_theta = (theta / vmec.h_theta - loc.i_theta) * vmec.h_theta;
  loc.i_phi = cell_index(varphi / vmec.h_phi, vmec.n_phi - 1);
  loc.d_phi = (varphi / vmec.h_phi - loc.i_phi) * vmec.h_phi;
}

// splint_vmec_data's result from the location and the three splines' values
// and derivatives there.
vmec_data_point assemble_vmec_data(const vmec_location& loc, const tensor_value& R,
                                   const tensor_value& Z, const tensor_value& L) {
  vmec_data_point p;
  const vector_potential_point a = interpolate_vector_potential(loc.s, loc.ds, loc.i_s);
  p.A_phi = a.A_phi;
  p.A_theta = a.A_theta;
  p.dA_phi_ds = a.dA_phi_ds;
  p.dA_theta_ds = a.dA_theta_ds;
  p.aiota = -p.dA_phi_ds / p.dA_theta_ds;
  const double rho = loc.rho;
  p.R = R.value;
  p.Z = Z.value;
  p.alam = L.value;
  // d/ds = d/drho * 0.5 / rho.
  p.dR_ds = R.d_rho * 0.5 / rho;
  p.dR_dt = R.d_theta;
  p.dR_dp = R.d_phi;
  p.dZ_ds = Z.d_rho * 0.5 / rho;
  p.dZ_dt = Z.d_theta;
  p.dZ_dp = Z.d_phi;
  p.dl_ds = L.d_rho * 0.5 / rho;
  p.dl_dt = L.d_theta;
  p.dl_dp = L.d_phi;
  return p;
}

}  // namespace

void spline_1d_regular(std::span<double> coef, int order, int n, double h) {
  spl_reg(order, n, h, coef);
}

void spline_1d_periodic(std::span<double> coef, int order, int n, double h) {
  spl_per(order, n, h, coef);
}

void s_to_rho_healaxis(int m, int ns, int nrho, int nheal, std::span<const double> in,
                       std::span<double> out) {
  const vmec_stuff_t& vmec = vmec_stuff();
  const int order = vmec.ns_s;
  const int b = std::max(nheal, 1);
  const double h_s = 1.0 / (ns - 1);
  std::vector<double> table(static_cast<std::size_t>((order + 1) * ns), 0.0);
  auto y = [&](int i) -> double& {  // 1-based sample of the table
    return table[static_cast<std::size_t>((order + 1) * (i - 1))];
  };
  for (int i = b + 1; i <= ns; ++i) {
    const double rho = std::sqrt(static_cast<double>(i - 1) / (ns - 1));
    y(i) = m == 0 ? in[static_cast<std::size_t>(i - 1)]
                  : in[static_cast<std::size_t>(i - 1)] / integer_power(rho, m);
  }
  const double e = y(b + 1), d = y(b + 2), f = y(b + 3);
  for (int i = 1; i <= b; ++i) {
    const double t = static_cast<double>(i - (b + 1));
    if (vmec.old_axis_healing) {
      y(i) = e + t * (4.0 * d - 3.0 * e - f) / 2.0 + t * t * (f + e - 2.0 * d) / 2.0;
    } else {
      y(i) = e + t * (d - e);
    }
  }
  spline_1d_regular(table, order, ns, h_s);
  for (int j = 0; j < nrho; ++j) {
    const double rho = static_cast<double>(j) / (nrho - 1);
    const double s = rho * rho;
    const int interval = cell_index(s * (ns - 1), ns - 1);
    const double ds = s - interval * h_s;
    const double value =
        horner(&table[static_cast<std::size_t>((order + 1) * interval)], order, ds);
    out[static_cast<std::size_t>(j)] = m == 0 ? value : value * integer_power(rho, m);
  }
}

int determine_nheal_for_axis(int m, int ns, std::span<const double> in) {
  if (ns <= 13) return 1;
  std::vector<double> y(static_cast<std::size_t>(ns + 1), 0.0);  // 1-based
  for (int i = 2; i <= ns; ++i) {
    const double rho = std::sqrt(static_cast<double>(i - 1) / (ns - 1));
    y[static_cast<std::size_t>(i)] =
        in[static_cast<std::size_t>(i - 1)] / std::max(integer_power(rho, m), 1e-200);
  }
  for (int i = ns - 12; i >= 2; --i) {
    double max_abs = 0.0;
    for (int k = i; k <= i + 4; ++k)
      max_abs = std::max(max_abs, std::abs(y[static_cast<std::size_t>(k)]));
    const double fourth_difference =
        y[static_cast<std::size_t>(i)] - 4.0 * y[static_cast<std::size_t>(i + 1)] +
        6.0 * y[static_cast<std::size_t>(i + 2)] - 4.0 * y[static_cast<std::size_t>(i + 3)] +
        y[static_cast<std::size_t>(i + 4)];
    if (0.3 * max_abs < std::abs(fourth_difference)) return i;
  }
  return 2;
}

int axis_anchor_index(int ns) {
  const vmec_stuff_t& vmec = vmec_stuff();
  const int guess = nearest_int((ns - 1) * vmec.rho_axis_heal * vmec.rho_axis_heal) + 1;
  return std::max(2, std::min(guess, ns - vmec.ns_s - 1));
}

void s_to_rho_power_law(int m, int ns, int nrho, int anchor, std::span<const double> in,
                        std::span<double> out) {
  const int order = vmec_stuff().ns_s;
  const int power = std::min(m, 50);
  const double h_s = 1.0 / (ns - 1);
  const double s_anchor = static_cast<double>(anchor - 1) / (ns - 1);
  const int n_points = ns - anchor + 1;
  std::vector<double> table(static_cast<std::size_t>((order + 1) * n_points), 0.0);
  for (int i = anchor; i <= ns; ++i) {
    const double rho = std::sqrt(static_cast<double>(i - 1) / (ns - 1));
    const double f = in[static_cast<std::size_t>(i - 1)];
    table[static_cast<std::size_t>((order + 1) * (i - anchor))] =
        power == 0 ? f : f / integer_power(rho, power);
  }
  const double y_anchor = table[0];
  spline_1d_regular(table, order, n_points, h_s);
  const double rho_anchor = std::sqrt(s_anchor);
  for (int j = 0; j < nrho; ++j) {
    const double rho = static_cast<double>(j) / (nrho - 1);
    const double factor = power == 0 ? 1.0 : integer_power(rho, power);
    double y;
    if (rho < rho_anchor) {
      y = y_anchor;
    } else {
      const double s = rho * rho;
      const int interval = cell_index((s - s_anchor) / h_s, n_points - 1);
      const double ds = s - s_anchor - interval * h_s;
      y = horner(&table[static_cast<std::size_t>((order + 1) * interval)], order, ds);
    }
    out[static_cast<std::size_t>(j)] = factor * y;
  }
}

void initialize_vmec_data_and_arrays() {
  const vmec_stuff_t& vmec = vmec_stuff();
  print_line("Splining VMEC data: ns_A = " + std::to_string(vmec.ns_A) +
             "  ns_s = " + std::to_string(vmec.ns_s) + "  ns_tp = " + std::to_string(vmec.ns_tp));
  vmecin();
  vector_potential_t& potential = vector_potential();
  potential.ns = vmec.kpar + 1;
  potential.hs = vmec.s[1] - vmec.s[0];
}

void setup_poloidal_flux_splines() {
  const vmec_stuff_t& vmec = vmec_stuff();
  vector_potential_t& potential = vector_potential();
  const int ns = potential.ns;
  const int ns_A = vmec.ns_A;
  const double hs = potential.hs;

  // iota spline of order ns_A - 1.
  std::vector<double> iota_table(static_cast<std::size_t>(ns_A * ns), 0.0);
  for (int i = 0; i < ns; ++i)
    iota_table[static_cast<std::size_t>(ns_A * i)] = vmec.aiota[static_cast<std::size_t>(i)];
  spline_1d_regular(iota_table, ns_A - 1, ns, hs);

  // Integrate every local polynomial once: one more coefficient row.
  const int rows = ns_A + 1;
  std::vector<double> coef(static_cast<std::size_t>(rows * ns), 0.0);
  for (int i = 0; i < ns; ++i) {
    double* c = &coef[static_cast<std::size_t>(rows * i)];
    for (int k = 0; k < ns_A; ++k) c[k] = iota_table[static_cast<std::size_t>(ns_A * i + k)];
    for (int k = ns_A; k >= 1; --k) c[k] = c[k - 1] / k;
  }
  // Constant terms: the integral from the axis, continuous across nodes.
  coef[0] = 0.0;
  for (int i = 1; i < ns; ++i) {
    coef[static_cast<std::size_t>(rows * i)] =
        horner(&coef[static_cast<std::size_t>(rows * (i - 1))], ns_A, hs);
  }
  potential.sA_phi_order = ns_A;
  potential.sA_phi.resize(coef.size());
  for (std::size_t k = 0; k < coef.size(); ++k) potential.sA_phi[k] = -potential.torflux * coef[k];
}

void setup_angular_grid_and_fourier_synthesis() {
  vmec_stuff_t& vmec = vmec_stuff();
  const vector_potential_t& potential = vector_potential();
  const int ns = potential.ns;
  const int nstrm = vmec.nstrm;
  const std::size_t n_modes = static_cast<std::size_t>(nstrm);
  const std::size_t n_s = static_cast<std::size_t>(ns);

  // 1. Axis healing of every mode onto the uniform rho grid.
  healed_modes healed;
  for (std::vector<double>* array :
       {&healed.rmnc, &healed.rmns, &healed.zmnc, &healed.zmns, &healed.almnc, &healed.almns}) {
    allocate_zeroed(*array, {n_modes, n_s}, allocation_failure::names("axis healing"));
  }
  const std::vector<double>* raw[6] = {&vmec.rmnc, &vmec.rmns,  &vmec.zmnc,
                                       &vmec.zmns, &vmec.almnc, &vmec.almns};
  std::vector<double>* rho_arrays[6] = {&healed.rmnc, &healed.rmns,  &healed.zmnc,
                                        &healed.zmns, &healed.almnc, &healed.almns};
  int anchor = 0;
  if (vmec.axis_healing_power_law) {
    anchor = axis_anchor_index(ns);
    print_line("VMEC axis healing: rho**m continuation below s = " +
               format_real(static_cast<double>(anchor - 1) / (ns - 1)));
  }
  for (std::size_t q = 0; q < n_modes; ++q) {
    const int m = nearest_int(std::abs(vmec.axm[q]));
    int nheal = 0;
    if (!vmec.axis_healing_power_law) {
      nheal = vmec.old_axis_healing_boundary
                  ? std::min(m, 4)
                  : determine_nheal_for_axis(
                        m, ns, std::span<const double>(vmec.rmnc).subspan(q * n_s, n_s));
    }
    for (int a = 0; a < 6; ++a) {
      std::span<const double> in = std::span<const double>(*raw[a]).subspan(q * n_s, n_s);
      std::span<double> out = std::span<double>(*rho_arrays[a]).subspan(q * n_s, n_s);
      if (vmec.axis_healing_power_law) {
        s_to_rho_power_law(m, ns, ns, anchor, in, out);
      } else {
        s_to_rho_healaxis(m, ns, ns, nheal, in, out);
      }
    }
  }

  // 2. Grid sizes from the highest harmonics.
  double axm_max = vmec.axm[0], axn_max = vmec.axn[0];
  double m_abs_max = 0.0, n_abs_max = 0.0;
  for (std::size_t q = 0; q < n_modes; ++q) {
    axm_max = std::max(axm_max, vmec.axm[q]);
    axn_max = std::max(axn_max, vmec.axn[q]);
    m_abs_max = std::max(m_abs_max, std::abs(vmec.axm[q]));
    n_abs_max = std::max(n_abs_max, std::abs(vmec.axn[q]));
  }
  const int m_max = nearest_int(axm_max);
  const int n_max = nearest_int(axn_max);
  print_line("VMEC ns = " + std::to_string(ns) + " m_max = " + std::to_string(m_max) +
             " n_max = " + std::to_string(n_max));

  // 3. Angular grids: theta over [0, 2 pi], phi over one field period. Sizes
  // and phase-table spans are formed in 64 bits so that a large refinement,
  // mode number or period count ends in a message instead of wrapping.
  const std::int64_t multharm = vmec.multharm;
  const int n_grid_max = std::max(n_max, vmec.min_grid_toroidal_harmonic);
  const std::int64_t n_theta = multharm * m_max + 1;
  const std::int64_t n_phi = multharm * n_grid_max + 1;
  vmec.h_theta = two_pi / static_cast<double>(multharm * m_max);
  vmec.h_phi = two_pi / (static_cast<double>(multharm * n_grid_max) * vmec.nper);
  if (n_theta < 1 || n_phi < 1) {
    print_and_stop("setup_angular_grid_and_fourier_synthesis: no angular grid for m_max = " +
                   std::to_string(m_max) + ", n_max = " + std::to_string(n_max));
  }

  // 4. Phase tables. They span every mode number present, which for VMEC's
  // mode tables (m >= 0, |n| <= n_max) is the range of the highest harmonics.
  const std::int64_t m_table = std::max(m_max, nearest_int(m_abs_max)) * (n_theta - 1);
  const std::int64_t n_table = std::max(n_grid_max, nearest_int(n_abs_max)) * (n_phi - 1);
  if (n_theta > max_angular_points || n_phi > max_angular_points || m_table > max_phase_span ||
      n_table > max_phase_span) {
    print_and_stop("setup_angular_grid_and_fourier_synthesis: an angular grid of " +
                   std::to_string(n_theta) + " x " + std::to_string(n_phi) +
                   " points for m_max = " + std::to_string(m_max) +
                   ", n_max = " + std::to_string(n_max) + " and grid refinement " +
                   std::to_string(multharm) + " is too large");
  }
  vmec.n_theta = static_cast<int>(n_theta);
  vmec.n_phi = static_cast<int>(n_phi);
  const std::vector<complex_number> phase_theta =
      phase_table(vmec.h_theta, static_cast<int>(m_table));
  const std::vector<complex_number> phase_phi = phase_table(vmec.h_phi, static_cast<int>(n_table));

  // 5. Node values of R, Z and lambda.
  vmec_spline_nodes& rzl = vmec.rzl;
  allocate_spline_nodes(rzl);
  const std::size_t n_nodes = rzl.nodes();
  std::vector<int> m_of(n_modes), n_of(n_modes);
  for (std::size_t q = 0; q < n_modes; ++q) {
    m_of[q] = nearest_int(vmec.axm[q]);
    n_of[q] = nearest_int(vmec.axn[q]);
  }
  for (int i = 0; i < vmec.n_theta; ++i) {
    for (int k = 0; k < vmec.n_phi; ++k) {
      for (std::size_t q = 0; q < n_modes; ++q) {
        const complex_number e_theta =
            phase_theta[static_cast<std::size_t>(m_table + std::int64_t{m_of[q]} * i)];
        const complex_number e_phi =
            phase_phi[static_cast<std::size_t>(n_table - std::int64_t{n_of[q]} * k)];
        const complex_number cs = multiply(e_theta, e_phi);
        const double C = cs.re, S = cs.im;
        double* node = rzl.values.data() + rzl.node_index(0, i, k);
        for (int j = 0; j < ns; ++j) {
          const std::size_t mode_node = q * n_s + static_cast<std::size_t>(j);
          node[j] += healed.rmnc[mode_node] * C + healed.rmns[mode_node] * S;
          node[j + n_nodes] += healed.zmnc[mode_node] * C + healed.zmns[mode_node] * S;
          node[j + 2 * n_nodes] += healed.almnc[mode_node] * C + healed.almns[mode_node] * S;
        }
      }
    }
  }
  // 6. Phase tables and healed arrays go out of scope here.
}

void spline_over_phi() {
  vmec_stuff_t& vmec = vmec_stuff();
  if (vmec.n_phi == 1) {
    print_line("Spline not supported for a Phi period of 1, exiting...");
    terminate_process(-1);
  }
  // The solvers read as many samples as their order needs: refuse grids that
  // are too coarse instead of reading past their ends.
  const int angular_min = minimum_points(vmec.ns_tp, true);
  if (vmec.n_theta < angular_min || vmec.n_phi < angular_min) {
    print_and_stop("spline_vmec_data: angular grid of " + std::to_string(vmec.n_theta) + " x " +
                   std::to_string(vmec.n_phi) + " points is too coarse for spline order " +
                   std::to_string(vmec.ns_tp) + "; raise the grid refinement");
  }
  // The coefficients are formed from the node values where they are needed.
  vmec.rzl.cells.reset(spline_grid(vmec.rzl), &vmec.rzl.values, 3, 1);
}

// The passes along theta and rho run when coefficients are formed
// (spline_over_phi sets the grid they use).
void spline_over_theta() {}
void spline_over_s() {}

void spline_vmec_data() {
  vmec_stuff_t& vmec = vmec_stuff();
  vector_potential_t& potential = vector_potential();
  // Release the previous equilibrium before building the next one.
  vmec.rzl = vmec_spline_nodes{};
  std::vector<double>().swap(potential.sA_phi);

  new_allocate_vmec_stuff();
  // The axis healing reads three points beyond up to four healed ones, and
  // the radial solvers need their minimum point counts.
  const int radial_min =
      std::max({7, minimum_points(vmec.ns_s, false), minimum_points(vmec.ns_A - 1, false)});
  if (vmec.nsurfm < radial_min) {
    print_and_stop("spline_vmec_data: " + vmec_file_name(vmec) + " has " +
                   std::to_string(vmec.nsurfm) + " flux surfaces; at least " +
                   std::to_string(radial_min) + " are needed");
  }
  initialize_vmec_data_and_arrays();
  setup_poloidal_flux_splines();
  setup_angular_grid_and_fourier_synthesis();
  new_deallocate_vmec_stuff();
  spline_over_phi();
  spline_over_theta();
  spline_over_s();
}

vector_potential_point interpolate_vector_potential(double s, double ds, int interval) {
  if (vector_potential().sA_phi.empty()) spline_vmec_data();
  const vector_potential_t& potential = vector_potential();
  const int order = potential.sA_phi_order;
  vector_potential_point p;
  p.A_theta = potential.torflux * s;
  p.dA_theta_ds = potential.torflux;
  horner_der(&potential.sA_phi[static_cast<std::size_t>((order + 1) * interval)], order, ds,
             p.A_phi, p.dA_phi_ds);
  return p;
}

vmec_data_point splint_vmec_data(double s, double theta, double varphi) {
  if (vector_potential().sA_phi.empty()) spline_vmec_data();
  vmec_stuff_t& vmec = vmec_stuff();
  vmec_location loc;
  locate_angles(theta, varphi, loc);
  locate_radius(s, loc);
  vmec_spline_nodes& rzl = vmec.rzl;
  rzl.cells.set_workers(vmec_worker_threads());
  const std::size_t block =
      static_cast<std::size_t>(3 * (rzl.order_s + 1) * (rzl.order_tp + 1) * (rzl.order_tp + 1));
  const double* c = rzl.cells.cell(loc.i_rho) + block * (static_cast<std::size_t>(loc.i_theta) +
                                                         static_cast<std::size_t>(rzl.n_theta) *
                                                             static_cast<std::size_t>(loc.i_phi));
  tensor_value v[3];
  for (int q = 0; q < 3; ++q) {
    v[q] = evaluate_tensor(c, q, rzl.order_s, rzl.order_tp, loc.d_rho, loc.d_theta, loc.d_phi);
  }
  return assemble_vmec_data(loc, v[0], v[1], v[2]);
}

vmec_data_point splint_vmec_data_from(double s, double theta, double varphi, const double* rzl) {
  if (vector_potential().sA_phi.empty()) spline_vmec_data();
  vmec_location loc;
  locate_angles(theta, varphi, loc);
  locate_radius(s, loc);
  const tensor_value R{rzl[0], rzl[1], rzl[2], rzl[3]};
  const tensor_value Z{rzl[4], rzl[5], rzl[6], rzl[7]};
  const tensor_value L{rzl[8], rzl[9], rzl[10], rzl[11]};
  return assemble_vmec_data(loc, R, Z, L);
}

void evaluate_vmec_splines_at(std::span<const double> s_values,
                              std::span<const double> theta_values,
                              std::span<const double> phi_values, std::vector<double>& out) {
  if (vector_potential().sA_phi.empty()) spline_vmec_data();
  vmec_stuff_t& vmec = vmec_stuff();
  const vmec_spline_nodes& rzl = vmec.rzl;
  const node_grid_3d grid = spline_grid(rzl);
  const std::size_t nt = theta_values.size(), np = phi_values.size(), ns = s_values.size();
  const std::size_t points = nt * np;
  allocate_zeroed(out, {std::size_t{12}, points, ns},
                  allocation_failure::names("R, Z and lambda at the transformation's points"));

  // Where each point falls: radial cells per s, angular cells per (theta,
  // phi); the points of each angular cell listed together.
  std::vector<vmec_location> radial(ns), angular(points);
  for (std::size_t i = 0; i < ns; ++i) locate_radius(s_values[i], radial[i]);
  const std::size_t angular_nodes = grid.angular_nodes();
  std::vector<std::size_t> first(angular_nodes + 1, 0), listed(points);
  auto node_of = [&](const vmec_location& loc) {
    return static_cast<std::size_t>(loc.i_theta) +
           static_cast<std::size_t>(rzl.n_theta) * static_cast<std::size_t>(loc.i_phi);
  };
  for (std::size_t k = 0; k < np; ++k) {
    for (std::size_t j = 0; j < nt; ++j) {
      vmec_location& loc = angular[j + nt * k];
      locate_angles(theta_values[j], phi_values[k], loc);
      ++first[node_of(loc) + 1];
    }
  }
  for (std::size_t a = 0; a < angular_nodes; ++a) first[a + 1] += first[a];
  {
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::size_t g = 0; g < points; ++g) listed[next[node_of(angular[g])]++] = g;
  }

  // The construction passes for each quantity, dimension 3 (phi) first; the
  // sums over the powers of phi run from the highest power down, one power
  // per pass along theta, in the order of the Horner scheme over phi in
  // evaluate_tensor, so the twelve values of a point are its running sums.
  const int o1 = rzl.order_s, o2 = rzl.order_tp, o3 = rzl.order_tp;
  const std::size_t n1 = static_cast<std::size_t>(o1) + 1;
  node_passes p;
  p.reserve(grid, vmec_worker_threads());
  for (std::size_t q = 0; q < 3; ++q) {
    pass_dimension_3(grid, rzl.values.data() + q * rzl.nodes(), p);
    for (int k3 = o3; k3 >= 0; --k3) {
      pass_dimension_2(grid, k3, p);
      pass_dimension_1(
          grid, p, [&](std::size_t a) { return first[a + 1] > first[a]; },
          [&](std::size_t a, const double* lines, std::size_t stride, int) {
            for (std::size_t l = first[a]; l < first[a + 1]; ++l) {
              const std::size_t g = listed[l];
              const vmec_location& at = angular[g];
              for (std::size_t i = 0; i < ns; ++i) {
                const vmec_location& r = radial[i];
                // Horner in rho for every k2, then in theta.
                double v[6], dv[6];
                for (int k2 = 0; k2 <= o2; ++k2) {
                  horner_der(lines + stride * static_cast<std::size_t>(k2) +
                                 n1 * static_cast<std::size_t>(r.i_rho),
                             o1, r.d_rho, v[k2], dv[k2]);
                }
                double b, db_t;
                horner_der(v, o2, at.d_theta, b, db_t);
                const double db_r = horner(dv, o2, at.d_theta);
                // One step of the Horner schemes in phi: value, d/drho,
                // d/dtheta, d/dphi.
                double* sum = out.data() + 12 * (g + points * i) + 4 * q;
                const double t = at.d_phi;
                if (k3 == o3) {
                  sum[0] = b;
                  sum[1] = db_r;
                  sum[2] = db_t;
                  sum[3] = o3 * b;
                } else {
                  sum[0] = sum[0] * t + b;
                  sum[1] = sum[1] * t + db_r;
                  sum[2] = sum[2] * t + db_t;
                  if (k3 >= 1) sum[3] = sum[3] * t + k3 * b;
                }
              }
            }
          });
    }
  }
}

vmec_metric metric_tensor_vmec(double R, double dR_ds, double dR_dt, double dR_dp, double dZ_ds,
                               double dZ_dt, double dZ_dp) {
  vmec_metric m;
  auto& g = m.g;
  g[0][0] = dR_ds * dR_ds + dZ_ds * dZ_ds;
  g[0][1] = dR_ds * dR_dt + dZ_ds * dZ_dt;
  g[0][2] = dR_ds * dR_dp + dZ_ds * dZ_dp;
  g[1][0] = g[0][1];
  g[1][1] = dR_dt * dR_dt + dZ_dt * dZ_dt;
  g[1][2] = dR_dt * dR_dp + dZ_dt * dZ_dp;
  g[2][0] = g[0][2];
  g[2][1] = g[1][2];
  g[2][2] = dR_dp * dR_dp + R * R + dZ_dp * dZ_dp;
  m.sqrtg = (dR_dt * dZ_ds - dZ_dt * dR_ds) * R;
  return m;
}

vmec_field_point vmec_field(double s, double theta, double varphi) {
  const vmec_data_point p = splint_vmec_data(s, theta, varphi);
  const vmec_metric metric =
      metric_tensor_vmec(p.R, p.dR_ds, p.dR_dt, p.dR_dp, p.dZ_ds, p.dZ_dt, p.dZ_dp);
  return vmec_field_from(p, metric);
}

vmec_field_point vmec_field_from(const vmec_data_point& p, const vmec_metric& metric) {
  // Metric of (s, vartheta, phi), vartheta = theta + lambda: g' = J^T g J
  // with J the derivatives of (s, theta, phi) by (s, vartheta, phi).
  const double d = 1.0 / (1.0 + p.dl_dt);
  const double J[3][3] = {{1.0, 0.0, 0.0}, {-p.dl_ds * d, d, -p.dl_dp * d}, {0.0, 0.0, 1.0}};
  double gJ[3][3];
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) {
      gJ[k][j] = metric.g[k][0] * J[0][j] + metric.g[k][1] * J[1][j] + metric.g[k][2] * J[2][j];
    }
  }
  double gs[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      gs[i][j] = J[0][i] * gJ[0][j] + J[1][i] * gJ[1][j] + J[2][i] * gJ[2][j];
    }
  }
  const double sqg = metric.sqrtg * d;

  vmec_field_point f;
  f.A_theta = p.A_theta;
  f.A_phi = p.A_phi;
  f.dA_theta_ds = p.dA_theta_ds;
  f.dA_phi_ds = p.dA_phi_ds;
  f.aiota = p.aiota;
  f.sqg = sqg;
  f.alam = p.alam;
  f.dl_ds = p.dl_ds;
  f.dl_dt = p.dl_dt;
  f.dl_dp = p.dl_dp;
  f.Bctrvr_vartheta = -p.dA_phi_ds / sqg;
  f.Bctrvr_varphi = p.dA_theta_ds / sqg;
  f.Bcovar_r = gs[0][1] * f.Bctrvr_vartheta + gs[0][2] * f.Bctrvr_varphi;
  f.Bcovar_vartheta = gs[1][1] * f.Bctrvr_vartheta + gs[1][2] * f.Bctrvr_varphi;
  f.Bcovar_varphi = gs[2][1] * f.Bctrvr_vartheta + gs[2][2] * f.Bctrvr_varphi;
  return f;
}

}  // namespace quor
