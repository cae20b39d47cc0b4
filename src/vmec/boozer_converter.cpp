#include "vmec/boozer_converter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "interpolate/batch_interpolate_1d.h"
#include "interpolate/batch_interpolate_3d.h"
#include "interpolate/node_spline_3d.h"
#include "interpolate/spl_three_to_five.h"
#include "interpolate/spline_kernels.h"
#include "interpolate/spline_lines.h"
#include "utils/allocate.h"
#include "utils/constants.h"
#include "utils/parallel.h"
#include "utils/stop.h"
#include "vmec/spline_vmec_data.h"
#include "vmec/vmec_state.h"

namespace quor {

namespace {

// Lagrange coefficients on the npoi nodes xp at x (plag_coeff), into coef:
// coef[i] the basis polynomials, with nder = 1 also coef[npoi + i] their
// derivatives.
void lagrange_coefficients(int npoi, int nder, double x, const double* xp, double* coef) {
  const std::size_t n = static_cast<std::size_t>(npoi);
  for (std::size_t i = 0; i < n; ++i) {
    double product = 1.0;
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) product *= (x - xp[j]) / (xp[i] - xp[j]);
    }
    coef[i] = product;
  }
  if (nder >= 1) {
    for (std::size_t i = 0; i < n; ++i) {
      double sum = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        if (k == i) continue;
        double product = 1.0;
        for (std::size_t l = 0; l < n; ++l) {
          if (l != i && l != k) product *= (x - xp[l]) / (xp[i] - xp[l]);
        }
        sum += product / (xp[i] - xp[k]);
      }
      coef[n + i] = sum;
    }
  }
}

// The basis polynomials alone.
void lagrange_basis(int npoi, double x, const double* xp, double* coef) {
  lagrange_coefficients(npoi, 0, x, xp, coef);
}

// Per-point quantities carried from the VMEC grid to the Boozer grid.
enum record_slot : int {
  slot_delta_theta = 0,
  slot_delta_phi,
  slot_bmod,
  slot_bcov_s,
  slot_bcov_vartheta,
  slot_bcov_phi,
  slot_sqrt_g_ss,  // only with use_B_r
};

// Private state of the transformation. The quantities on the Boozer grid are
// kept as node values in the input layout of the batch splines,
// [i1 + N1 (i2 + N2 (i3 + N3 q))] over (rho, theta, phi): their splines are the
// records' grids plus coefficients formed cell by cell from these values
// (interpolate/node_spline_3d.h), bit for bit those of the constructed
// splines.
struct boozer_sub_state {
  std::vector<double> field3d_values;      // |B|, B_rho, |grad s| (|B| alone without use_B_r)
  std::vector<double> delt_delp_V_values;  // (dtheta, dphi) over the VMEC angles
  std::vector<double> delt_delp_B_values;  // over the Boozer angles, with use_del_tp_B

  BatchSplineData1D aphi_batch_spline;
  BatchSplineData1D bcovar_tp_batch_spline;
  BatchSplineData3D field3d_batch_spline;  // the grids; coefficients from the caches
  BatchSplineData3D delt_delp_V_batch_spline;
  BatchSplineData3D delt_delp_B_batch_spline;
  radial_cell_cache field3d_cells;
  radial_cell_cache delt_delp_V_cells;
  radial_cell_cache delt_delp_B_cells;
  bool aphi_ready = false;
  bool bcovar_ready = false;
  bool field3d_ready = false;
  bool delt_delp_V_ready = false;
  bool delt_delp_B_ready = false;

  // |B| and |grad s| on the surfaces evaluated last: the field3d spline at
  // their rho with the radial sums done (batch_spline_slice), and the
  // surface functions there.
  struct surface_t {
    double s = 0.0;  // the |s| asked for
    bool formed = false;
    batch_spline_slice field3d;
    std::uint64_t used = 0;
  };
  std::vector<surface_t> surfaces;
  std::uint64_t surface_clock = 0;
};

struct boozer_module_state {
  boozer_coordinates_t coordinates;
  boozer_state_t state;
  boozer_diagnostics_t diagnostics;
  boozer_sub_state sub;
};

boozer_module_state& module() {
  static boozer_module_state instance;
  return instance;
}

boozer_sub_state& sub() { return module().sub; }

bool order_ok(int order) { return order >= 3 && order <= 5; }

// Surfaces kept with their radial sums (more after boozer_form_surfaces).
constexpr std::size_t kept_surfaces = 4;
// Bytes of sums that boozer_form_surfaces forms in one pass (at least one
// surface), or, when more, as many as the pass's own arrays take: a large
// grid's sums then stay within what its pass needs anyway (W7-X at
// refinement 5: five surfaces of 29 MB beside a pass of 160 MB, the worker's
// peak 470 MB against 540 MB of its load).
constexpr std::size_t surface_batch_budget = std::size_t{96} << 20;
// Bytes of coefficients the cache of field3d cells may hold (at least one
// cell is kept).
constexpr std::size_t field3d_cell_budget = std::size_t{128} << 20;

std::array<double, 3> box_max() {
  const boozer_coordinates_t& bc = module().coordinates;
  return {(bc.ns_B - 1) * bc.hs_B, (bc.n_theta_B - 1) * bc.h_theta_B,
          (bc.n_phi_B - 1) * bc.h_phi_B};
}

// The grid of a Boozer spline of nq quantities as the batch constructor sets
// it, and the cache that forms its cells from values.
void prepare_node_spline(BatchSplineData3D& grid, radial_cell_cache& cells,
                         const std::vector<double>& values, int nq, std::size_t budget) {
  const boozer_coordinates_t& bc = module().coordinates;
  const std::array<int, 3> n{bc.ns_B, bc.n_theta_B, bc.n_phi_B};
  const std::array<int, 3> order{bc.ns_s_B, bc.ns_tp_B, bc.ns_tp_B};
  set_batch_splines_3d_grid({0.0, 0.0, 0.0}, box_max(), n, nq, order, {false, true, true}, grid);
  const node_grid_3d g{grid.num_points, grid.order, grid.periodic, grid.h_step};
  const std::size_t cell_bytes =
      g.powers() * static_cast<std::size_t>(nq) * g.angular_nodes() * sizeof(double);
  cells.reset(g, &values, nq, budget / std::max<std::size_t>(cell_bytes, 1));
}

void build_boozer_aphi_batch_spline() {
  boozer_sub_state& st = sub();
  const vmec_stuff_t& vmec = vmec_stuff();
  const vector_potential_t& potential = vector_potential();
  destroy_batch_splines_1d(st.aphi_batch_spline);
  st.aphi_ready = false;
  if (!order_ok(vmec.ns_A)) {
    stop_with_message("build_boozer_aphi_batch_spline: spline order must be 3..5");
  }
  set_batch_splines_1d_coefficients(0.0, potential.hs, potential.ns, 1, vmec.ns_A, false,
                                    potential.sA_phi, st.aphi_batch_spline);
  st.aphi_ready = true;
}

void build_boozer_bcovar_tp_batch_spline() {
  boozer_sub_state& st = sub();
  const boozer_coordinates_t& bc = module().coordinates;
  destroy_batch_splines_1d(st.bcovar_tp_batch_spline);
  st.bcovar_ready = false;
  if (!order_ok(bc.ns_s_B)) {
    stop_with_message("build_boozer_bcovar_tp_batch_spline: spline order must be 3..5");
  }
  const std::size_t n = static_cast<std::size_t>(bc.ns_B);
  const std::size_t rows = static_cast<std::size_t>(bc.ns_s_B + 1);
  std::vector<double> y(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    y[i] = bc.s_Bcovar_tp_B[rows * (2 * i)];
    y[i + n] = bc.s_Bcovar_tp_B[rows * (2 * i + 1)];
  }
  construct_batch_splines_1d(0.0, (bc.ns_B - 1) * bc.hs_B, y, bc.ns_B, 2, bc.ns_s_B, false,
                             st.bcovar_tp_batch_spline);
  st.bcovar_ready = true;
}

void build_boozer_field3d_batch_spline() {
  boozer_sub_state& st = sub();
  boozer_coordinates_t& bc = module().coordinates;
  st.field3d_cells.clear();
  st.surfaces.clear();
  st.field3d_ready = false;
  const std::size_t nodes = static_cast<std::size_t>(bc.ns_B) *
                            static_cast<std::size_t>(bc.n_theta_B) *
                            static_cast<std::size_t>(bc.n_phi_B);
  if (st.field3d_values.size() < nodes) {
    stop_with_message("build_boozer_field3d_batch_spline: bmod_grid not allocated");
  }
  if (bc.use_B_r) {
    if (st.field3d_values.size() < 3 * nodes) {
      stop_with_message("build_boozer_field3d_batch_spline: sqrt_g_ss_grid not allocated");
    }
  }
  if (!order_ok(bc.ns_s_B) || !order_ok(bc.ns_tp_B)) {
    stop_with_message("build_boozer_field3d_batch_spline: spline order must be 3..5");
  }
  const int nq = bc.use_B_r ? 3 : 1;
  prepare_node_spline(st.field3d_batch_spline, st.field3d_cells, st.field3d_values, nq,
                      field3d_cell_budget);
  st.field3d_ready = true;
}

void build_boozer_delt_delp_batch_splines() {
  boozer_sub_state& st = sub();
  const boozer_coordinates_t& bc = module().coordinates;
  st.delt_delp_V_cells.clear();
  st.delt_delp_B_cells.clear();
  st.delt_delp_V_ready = false;
  st.delt_delp_B_ready = false;
  if (st.delt_delp_V_values.empty()) {
    stop_with_message("build_boozer_delt_delp_batch_splines: delt_delp_V_grid not allocated");
  }
  if (bc.use_del_tp_B && st.delt_delp_B_values.empty()) {
    stop_with_message("build_boozer_delt_delp_batch_splines: delt_delp_B_grid not allocated");
  }
  if (!order_ok(bc.ns_s_B) || !order_ok(bc.ns_tp_B)) {
    stop_with_message("build_boozer_delt_delp_batch_splines: order must be 3..5");
  }
  prepare_node_spline(st.delt_delp_V_batch_spline, st.delt_delp_V_cells, st.delt_delp_V_values, 2,
                      0);
  st.delt_delp_V_ready = true;
  if (bc.use_del_tp_B) {
    prepare_node_spline(st.delt_delp_B_batch_spline, st.delt_delp_B_cells, st.delt_delp_B_values, 2,
                        0);
    st.delt_delp_B_ready = true;
  }
}

// Periodic splines through the samples of `count` lines of n points and
// their integrals from the first point: out[j + n line] = int_0^{x_j} of
// line `line` (out[n line] = 0), interval by interval (sum_k c_k h^(k+1) /
// (k+1)) and accumulated. Each line gets the coefficients spl_per gives it.
template <class Sample>
void integrate_periodic_lines(std::size_t count, int n, int order, double h, Sample&& sample,
                              std::vector<double>& table, std::vector<double>& out,
                              spline_line_workspace& ws) {
  const std::size_t rows = static_cast<std::size_t>(order + 1);
  const std::size_t points = static_cast<std::size_t>(n);
  solve_spline_lines(
      order, true, n, h, count, sample,
      [&](std::size_t line, int j, int k, double v) {
        table[static_cast<std::size_t>(k) + rows * (static_cast<std::size_t>(j) + points * line)] =
            v;
      },
      ws);
  for (std::size_t line = 0; line < count; ++line) {
    double* w = out.data() + points * line;
    w[0] = 0.0;
    for (std::size_t j = 1; j < points; ++j) {
      const double* c = &table[rows * (j - 1 + points * line)];
      double integral = 0.0;
      double h_power = h;
      for (int k = 0; k <= order; ++k) {
        integral += c[k] * h_power / (k + 1);
        h_power *= h;
      }
      w[j] = w[j - 1] + integral;
    }
  }
}

// One-dimensional inversion: on a line of n nodes x_l = l h (l = 0..n-1)
// whose records sit at `records` with stride `line_stride` between nodes, the
// shifted coordinates x_l + shift(l) (shift in record slot `shift_slot`) are
// extended periodically by one period on each side, and every target
// x'_t = t h gets all nrec quantities by Lagrange interpolation over
// order + 1 nodes around it.
class line_inverter {
 public:
  line_inverter(int n, int order, double h, int nrec)
      : n_(n),
        order_(order),
        h_(h),
        nrec_(nrec),
        positions_(static_cast<std::size_t>(3 * n - 2)),
        nodes_(static_cast<std::size_t>(order + 1)),
        coef_(static_cast<std::size_t>(order + 1)) {}

  void invert(const double* records, std::size_t line_stride, int shift_slot, double* out,
              std::size_t out_stride) {
    // Extended indices 2 - n .. 2n - 1 (1-based); positions_[l - (2 - n)].
    const int lo = 2 - n_;
    const int hi = 2 * n_ - 1;
    for (int l = lo; l <= hi; ++l) {
      positions_[static_cast<std::size_t>(l - lo)] =
          (l - 1) * h_ + records[line_stride * static_cast<std::size_t>(inside(l) - 1) +
                                 static_cast<std::size_t>(shift_slot)];
    }
    const int half = (order_ + 1) / 2;
    for (int t = 1; t <= n_; ++t) {
      const double target = (t - 1) * h_;
      const int m = binsrc(positions_, lo, hi, target);
      // Keep the stencil inside the extended line (it only moves for
      // mappings that are far from monotone).
      const int start = std::clamp(m - half, lo, hi - order_);
      for (int p = 0; p <= order_; ++p) {
        nodes_[static_cast<std::size_t>(p)] = positions_[static_cast<std::size_t>(start + p - lo)];
      }
      lagrange_basis(order_ + 1, target, nodes_.data(), coef_.data());
      double* o = out + out_stride * static_cast<std::size_t>(t - 1);
      for (int q = 0; q < nrec_; ++q) o[q] = 0.0;
      for (int p = 0; p <= order_; ++p) {
        const double* r = records + line_stride * static_cast<std::size_t>(inside(start + p) - 1);
        const double c = coef_[static_cast<std::size_t>(p)];
        for (int q = 0; q < nrec_; ++q) o[q] += c * r[q];
      }
    }
  }

 private:
  // The node inside 1..n whose values an extended node takes.
  int inside(int l) const {
    if (l < 1) return l + (n_ - 1);
    if (l > n_) return l - (n_ - 1);
    return l;
  }

  int n_, order_;
  double h_;
  int nrec_;
  std::vector<double> positions_;
  std::vector<double> nodes_;
  std::vector<double> coef_;
};

// --- the transformation, step by step ----------------------------------------
//
// On radial node i (rho_i = max(i hs, 0.001), s_i = rho_i^2) the VMEC field is
// sampled on the angular grid, the generating function of the angle shifts is
// integrated from it, the shifts are formed, and every per-point quantity is
// carried to the Boozer grid by two one-dimensional inversions. Radial nodes
// are independent until the radial covariant component, which differentiates
// the shifts across five nodes; the nodes are shared among the worker
// threads, each computing its nodes with the same arithmetic, so the results
// do not depend on the number of threads.

// What the steps of one radial node share: the transformation's sizes and
// the arrays every node writes into.
struct transform_t {
  int ns = 0, nt = 0, np = 0, order_tp = 0;
  std::size_t n_points = 0;
  std::size_t rec = 0;  // quantities per point
  bool use_B_r = false, use_del_tp_B = false;
  double h_theta = 0.0, h_phi = 0.0;
  std::vector<double> s_node, theta_node, phi_node;
  std::vector<double> rho_node, iota_node;
  // R, Z, lambda and their derivatives at every point of every node.
  std::vector<double> rzl;
  // Boozer-grid dphi and covariant triple of every node, [i][g] and [i][g][3],
  // for the radial covariant component.
  std::vector<double> dphi_B, bcov_B;

  std::size_t at(int j, int k) const {
    return static_cast<std::size_t>(k) * static_cast<std::size_t>(nt) + static_cast<std::size_t>(j);
  }
  // Node-value index of quantity q at radial node i and grid point g.
  std::size_t node_value(int i, std::size_t g, std::size_t q) const {
    return static_cast<std::size_t>(i) + static_cast<std::size_t>(ns) * (g + n_points * q);
  }
};

// The scratch of one worker, sized before the workers start.
struct transform_worker {
  std::vector<double> records, records_t, records_b;  // on the VMEC grid, after theta, Boozer grid
  std::vector<double> b_theta_v, b_phi_v, lambda, w;
  std::vector<double> w_line, table;
  spline_line_workspace lines;
  line_inverter invert_theta, invert_phi;

  explicit transform_worker(const transform_t& tr)
      : invert_theta(tr.nt, tr.order_tp, tr.h_theta, static_cast<int>(tr.rec)),
        invert_phi(tr.np, tr.order_tp, tr.h_phi, static_cast<int>(tr.rec)) {
    const std::size_t n = tr.n_points;
    const auto scratch = allocation_failure::names("Boozer transformation scratch");
    for (std::vector<double>* v : {&records, &records_t, &records_b}) {
      allocate_zeroed(*v, {n, tr.rec}, scratch);
    }
    for (std::vector<double>* v : {&b_theta_v, &b_phi_v, &lambda, &w}) {
      allocate_zeroed(*v, {n}, scratch);
    }
    const std::size_t longest = static_cast<std::size_t>(std::max(tr.nt, tr.np));
    allocate_zeroed(w_line, {longest, static_cast<std::size_t>(tr.nt)}, scratch);
    allocate_zeroed(
        table,
        {static_cast<std::size_t>(tr.order_tp + 1), longest, static_cast<std::size_t>(tr.nt)},
        scratch);
    lines.reserve(tr.order_tp, std::max(tr.nt, tr.np), scratch);
  }
};

// 3.1 The field on the VMEC grid of node i: the covariant components in VMEC
// angles B_theta^V = (1 + lambda_theta) B_vartheta and B_phi^V = B_phi +
// lambda_phi B_vartheta, lambda, and the per-point records (|B|, the
// symmetry-flux covariant triple, |grad s| = sqrt(g_tt g_pp - g_tp^2) /
// |sqrt g|). Returns iota of the node.
double field_on_vmec_grid(const transform_t& tr, int i, transform_worker& wk) {
  double iota = 0.0;
  const double s = tr.s_node[static_cast<std::size_t>(i)];
  for (int k = 0; k < tr.np; ++k) {
    const double phi = tr.phi_node[static_cast<std::size_t>(k)];
    for (int j = 0; j < tr.nt; ++j) {
      const double theta = tr.theta_node[static_cast<std::size_t>(j)];
      const std::size_t g = tr.at(j, k);
      const vmec_data_point p = splint_vmec_data_from(
          s, theta, phi, &tr.rzl[12 * (g + tr.n_points * static_cast<std::size_t>(i))]);
      const vmec_metric metric =
          metric_tensor_vmec(p.R, p.dR_ds, p.dR_dt, p.dR_dp, p.dZ_ds, p.dZ_dt, p.dZ_dp);
      const vmec_field_point f = vmec_field_from(p, metric);
      wk.b_theta_v[g] = (1.0 + f.dl_dt) * f.Bcovar_vartheta;
      wk.b_phi_v[g] = f.Bcovar_varphi + f.dl_dp * f.Bcovar_vartheta;
      wk.lambda[g] = f.alam;
      double* r = &wk.records[g * tr.rec];
      r[slot_bmod] =
          std::sqrt(f.Bctrvr_vartheta * f.Bcovar_vartheta + f.Bctrvr_varphi * f.Bcovar_varphi);
      r[slot_bcov_s] = f.Bcovar_r;
      r[slot_bcov_vartheta] = f.Bcovar_vartheta;
      r[slot_bcov_phi] = f.Bcovar_varphi;
      if (tr.use_B_r) {
        r[slot_sqrt_g_ss] =
            std::sqrt(metric.g[1][1] * metric.g[2][2] - metric.g[1][2] * metric.g[1][2]) /
            std::abs(metric.sqrtg);
      }
      iota = f.aiota;
    }
  }
  return iota;
}

// 3.2 The surface functions I and G: the means of B_theta^V and B_phi^V over
// one period of each angle (the last theta and phi nodes repeat the first).
std::array<double, 2> surface_functions(const transform_t& tr, const transform_worker& wk) {
  double sum_i = 0.0, sum_g = 0.0;
  for (int k = 0; k < tr.np - 1; ++k) {
    for (int j = 0; j < tr.nt - 1; ++j) {
      sum_i += wk.b_theta_v[tr.at(j, k)];
      sum_g += wk.b_phi_v[tr.at(j, k)];
    }
  }
  const double count = static_cast<double>(tr.nt - 1) * static_cast<double>(tr.np - 1);
  return {sum_i / count, sum_g / count};
}

// 3.3 The generating function w with dw/dtheta = B_theta^V - I and dw/dphi =
// B_phi^V - G, zero at the origin: the spline of B_theta^V along theta at the
// first phi node integrated and made periodic (its mean slope removed), then
// from every theta node the spline of B_phi^V along phi integrated from
// there and made periodic the same way.
void generating_function(const transform_t& tr, transform_worker& wk) {
  const int nt = tr.nt, np = tr.np;
  integrate_periodic_lines(
      1, nt, tr.order_tp, tr.h_theta, [&](std::size_t, int j) { return wk.b_theta_v[tr.at(j, 0)]; },
      wk.table, wk.w_line, wk.lines);
  const double trend_theta = wk.w_line[static_cast<std::size_t>(nt - 1)];
  for (int j = 0; j < nt; ++j) {
    wk.w[tr.at(j, 0)] = wk.w_line[static_cast<std::size_t>(j)] - j * trend_theta / (nt - 1);
  }
  // Line j: B_phi^V along phi from theta node j.
  integrate_periodic_lines(
      static_cast<std::size_t>(nt), np, tr.order_tp, tr.h_phi,
      [&](std::size_t j, int k) { return wk.b_phi_v[tr.at(static_cast<int>(j), k)]; }, wk.table,
      wk.w_line, wk.lines);
  for (int j = 0; j < nt; ++j) {
    const double* w_line =
        wk.w_line.data() + static_cast<std::size_t>(np) * static_cast<std::size_t>(j);
    const double w_start = wk.w[tr.at(j, 0)];
    for (int k = 0; k < np; ++k) wk.w[tr.at(j, k)] = w_start + w_line[k];
    const double trend_phi = wk.w[tr.at(j, np - 1)] - wk.w[tr.at(j, 0)];
    for (int k = 0; k < np; ++k) wk.w[tr.at(j, k)] -= k * trend_phi / (np - 1);
  }
}

// 3.4 The angle shifts on the VMEC grid: requiring the covariant components
// I and G in the shifted angles gives w = I dtheta + G dphi, and with
// dtheta = lambda + iota dphi, dphi = (w - I lambda) / (G + iota I). Into the
// records and the VMEC-angle shift values.
void angle_shifts(const transform_t& tr, int i, double iota, double I, double G,
                  transform_worker& wk, std::vector<double>& delt_delp_V) {
  for (std::size_t g = 0; g < tr.n_points; ++g) {
    const double delta_phi = (wk.w[g] - I * wk.lambda[g]) / (G + iota * I);
    const double delta_theta = wk.lambda[g] + iota * delta_phi;
    wk.records[g * tr.rec + slot_delta_theta] = delta_theta;
    wk.records[g * tr.rec + slot_delta_phi] = delta_phi;
    delt_delp_V[tr.node_value(i, g, 0)] = delta_theta;
    delt_delp_V[tr.node_value(i, g, 1)] = delta_phi;
  }
}

// 3.5, 3.6 The inversion to the Boozer grid: first in theta on every phi
// node (theta + dtheta is the Boozer theta there), then in phi on every
// Boozer theta node; every record follows its point.
void invert_to_boozer_grid(const transform_t& tr, transform_worker& wk) {
  const std::size_t rec = tr.rec;
  for (int k = 0; k < tr.np; ++k) {
    wk.invert_theta.invert(&wk.records[tr.at(0, k) * rec], rec, slot_delta_theta,
                           &wk.records_t[tr.at(0, k) * rec], rec);
  }
  for (int j = 0; j < tr.nt; ++j) {
    wk.invert_phi.invert(&wk.records_t[tr.at(j, 0) * rec], rec * static_cast<std::size_t>(tr.nt),
                         slot_delta_phi, &wk.records_b[tr.at(j, 0) * rec],
                         rec * static_cast<std::size_t>(tr.nt));
  }
}

// 3.7 The Boozer-grid values of node i into the node values of the splines,
// and what the radial covariant component needs.
void store_node(transform_t& tr, int i, const transform_worker& wk, boozer_sub_state& st) {
  const std::size_t base = static_cast<std::size_t>(i) * tr.n_points;
  for (std::size_t g = 0; g < tr.n_points; ++g) {
    const double* r = &wk.records_b[g * tr.rec];
    st.field3d_values[tr.node_value(i, g, 0)] = r[slot_bmod];
    if (tr.use_del_tp_B) {
      st.delt_delp_B_values[tr.node_value(i, g, 0)] = r[slot_delta_theta];
      st.delt_delp_B_values[tr.node_value(i, g, 1)] = r[slot_delta_phi];
    }
    if (tr.use_B_r) {
      st.field3d_values[tr.node_value(i, g, 2)] = r[slot_sqrt_g_ss];
      tr.dphi_B[base + g] = r[slot_delta_phi];
      tr.bcov_B[3 * (base + g)] = r[slot_bcov_s];
      tr.bcov_B[3 * (base + g) + 1] = r[slot_bcov_vartheta];
      tr.bcov_B[3 * (base + g) + 2] = r[slot_bcov_phi];
    }
  }
}

// 4. The radial covariant component in Boozer coordinates with respect to
// rho, on node i (1-based):
//   B_rho = 2 rho B_s - B_vartheta d(iota dphi)/drho - B_phi d(dphi)/drho,
// the derivatives at fixed Boozer angles by the derivative of the Lagrange
// polynomial through five radial nodes (1..5 near the axis, ns-4..ns at the
// edge, i-2..i+2 between).
void radial_covariant_component(const transform_t& tr, int i, boozer_sub_state& st) {
  const int ns = tr.ns;
  int first;
  if (i <= 2) {
    first = 1;
  } else if (i >= ns - 1) {
    first = ns - 4;
  } else {
    first = i - 2;
  }
  double stencil_rho[5], coef[10];
  for (int l = 0; l < 5; ++l) stencil_rho[l] = tr.rho_node[static_cast<std::size_t>(first - 1 + l)];
  const double rho = tr.rho_node[static_cast<std::size_t>(i - 1)];
  lagrange_coefficients(5, 1, rho, stencil_rho, coef);
  const double* dcoef = &coef[5];
  const std::size_t base = static_cast<std::size_t>(i - 1) * tr.n_points;
  for (std::size_t g = 0; g < tr.n_points; ++g) {
    double d_iota_dphi = 0.0, d_dphi = 0.0;
    for (int l = 0; l < 5; ++l) {
      const std::size_t node = static_cast<std::size_t>(first - 1 + l);
      const double delta_phi = tr.dphi_B[node * tr.n_points + g];
      d_iota_dphi += dcoef[l] * tr.iota_node[node] * delta_phi;
      d_dphi += dcoef[l] * delta_phi;
    }
    const double* cov = &tr.bcov_B[3 * (base + g)];
    st.field3d_values[tr.node_value(i - 1, g, 1)] =
        2.0 * rho * cov[0] - cov[1] * d_iota_dphi - cov[2] * d_dphi;
  }
}

void transform_to_boozer() {
  boozer_coordinates_t& bc = module().coordinates;
  boozer_sub_state& st = sub();
  const vmec_stuff_t& vmec = vmec_stuff();
  const vector_potential_t& potential = vector_potential();

  // 1. The Boozer grid is the VMEC grid.
  bc.ns_s_B = vmec.ns_s;
  bc.ns_tp_B = vmec.ns_tp;
  bc.ns_B = potential.ns;
  bc.n_theta_B = vmec.n_theta;
  bc.n_phi_B = vmec.n_phi;
  bc.hs_B = potential.hs;
  bc.h_theta_B = vmec.h_theta;
  bc.h_phi_B = vmec.h_phi;

  // 2.
  print_line("Transforming to Boozer coordinates");
  print_line(bc.use_B_r ? "B_r is computed" : "B_r is not computed");

  transform_t tr;
  tr.ns = bc.ns_B;
  tr.nt = bc.n_theta_B;
  tr.np = bc.n_phi_B;
  tr.order_tp = bc.ns_tp_B;
  tr.n_points = static_cast<std::size_t>(tr.nt) * static_cast<std::size_t>(tr.np);
  tr.rec = bc.use_B_r ? 7 : 6;
  tr.use_B_r = bc.use_B_r;
  tr.use_del_tp_B = bc.use_del_tp_B;
  tr.h_theta = bc.h_theta_B;
  tr.h_phi = bc.h_phi_B;
  const std::size_t n_nodes = static_cast<std::size_t>(tr.ns);

  // The radial covariant component needs five radial nodes.
  if (bc.use_B_r && tr.ns < 5) {
    print_and_stop("get_boozer_coordinates: " + std::to_string(tr.ns) +
                   " radial nodes are too few for the radial covariant component (at least 5)");
  }

  allocate_zeroed(bc.s_Bcovar_tp_B, {static_cast<std::size_t>(bc.ns_s_B + 1), 2, n_nodes},
                  allocation_failure::names("s_Bcovar_tp_B"));
  allocate_zeroed(st.field3d_values, {n_nodes, tr.n_points, std::size_t{bc.use_B_r ? 3u : 1u}},
                  allocation_failure::names("bmod_grid"));
  allocate_zeroed(st.delt_delp_V_values, {n_nodes, tr.n_points, 2},
                  allocation_failure::names("delt_delp_V_grid"));
  if (bc.use_del_tp_B)
    allocate_zeroed(st.delt_delp_B_values, {n_nodes, tr.n_points, 2},
                    allocation_failure::names("delt_delp_B_grid"));
  if (bc.use_B_r) {
    allocate_zeroed(tr.dphi_B, {n_nodes, tr.n_points},
                    allocation_failure::names("Boozer-grid delta phi"));
    allocate_zeroed(tr.bcov_B, {n_nodes, tr.n_points, 3},
                    allocation_failure::names("Boozer-grid covariant components"));
  }

  // The points of every node: rho_i = max(i hs, 0.001), the angular grid.
  tr.s_node.resize(n_nodes);
  tr.rho_node.resize(n_nodes);
  tr.iota_node.resize(n_nodes);
  for (int i = 0; i < tr.ns; ++i) {
    const double rho = std::max(i * bc.hs_B, 0.001);
    tr.rho_node[static_cast<std::size_t>(i)] = rho;
    tr.s_node[static_cast<std::size_t>(i)] = rho * rho;
  }
  tr.theta_node.resize(static_cast<std::size_t>(tr.nt));
  for (int j = 0; j < tr.nt; ++j) tr.theta_node[static_cast<std::size_t>(j)] = j * bc.h_theta_B;
  tr.phi_node.resize(static_cast<std::size_t>(tr.np));
  for (int k = 0; k < tr.np; ++k) tr.phi_node[static_cast<std::size_t>(k)] = k * bc.h_phi_B;

  // R, Z and lambda at all these points, in one pass over the VMEC splines.
  evaluate_vmec_splines_at(tr.s_node, tr.theta_node, tr.phi_node, tr.rzl);

  // 3. Every radial node, the nodes shared among the workers.
  const int workers = static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(vmec_worker_threads()), n_nodes));
  std::vector<transform_worker> scratch;
  scratch.reserve(static_cast<std::size_t>(workers));
  for (int w = 0; w < workers; ++w) scratch.emplace_back(tr);
  const std::size_t rows = static_cast<std::size_t>(bc.ns_s_B + 1);
  parallel_ranges(n_nodes, workers, [&](std::size_t begin, std::size_t end, int w) {
    transform_worker& wk = scratch[static_cast<std::size_t>(w)];
    for (std::size_t node = begin; node < end; ++node) {
      const int i = static_cast<int>(node);
      const double iota = field_on_vmec_grid(tr, i, wk);
      tr.iota_node[node] = iota;
      const auto [I, G] = surface_functions(tr, wk);
      bc.s_Bcovar_tp_B[rows * (2 * node)] = I;
      bc.s_Bcovar_tp_B[rows * (2 * node + 1)] = G;
      generating_function(tr, wk);
      angle_shifts(tr, i, iota, I, G, wk, st.delt_delp_V_values);
      invert_to_boozer_grid(tr, wk);
      store_node(tr, i, wk, st);
    }
  });
  scratch.clear();
  release(tr.rzl);

  // 4. The radial covariant component, once every node's shifts are known.
  if (bc.use_B_r) {
    parallel_ranges(n_nodes, workers, [&](std::size_t begin, std::size_t end, int) {
      for (std::size_t node = begin; node < end; ++node) {
        radial_covariant_component(tr, static_cast<int>(node) + 1, st);
      }
    });
  }

  // 5.
  print_line("done");

  // 6.
  build_boozer_aphi_batch_spline();
  build_boozer_bcovar_tp_batch_spline();
  build_boozer_field3d_batch_spline();
  build_boozer_delt_delp_batch_splines();
}

}  // namespace

boozer_coordinates_t& boozer_coordinates() { return module().coordinates; }
const boozer_state_t& boozer_state() { return module().state; }
boozer_diagnostics_t& boozer_diagnostics() { return module().diagnostics; }

void reset_boozer_converter() { module() = boozer_module_state{}; }

std::vector<double> plag_coeff(int npoi, int nder, double x, std::span<const double> xp) {
  std::vector<double> coef(static_cast<std::size_t>(npoi) * static_cast<std::size_t>(nder + 1),
                           0.0);
  lagrange_coefficients(npoi, nder, x, xp.data(), coef.data());
  return coef;
}

int binsrc(std::span<const double> p, int nmin, int nmax, double xi) {
  const auto at = [&](int i) { return p[static_cast<std::size_t>(i - nmin)]; };
  if (xi <= at(nmin)) return nmin + 1;
  if (xi >= at(nmax)) return nmax;
  int lower = nmin, upper = nmax;
  for (int step = 0; step < nmax - nmin && upper - lower > 1; ++step) {
    const int middle = (lower + upper) / 2;
    if (xi >= at(middle)) {
      lower = middle;
    } else {
      upper = middle;
    }
  }
  return upper;
}

void reset_boozer_batch_splines() {
  boozer_sub_state& st = sub();
  destroy_batch_splines_1d(st.aphi_batch_spline);
  destroy_batch_splines_1d(st.bcovar_tp_batch_spline);
  destroy_batch_splines_3d(st.field3d_batch_spline);
  destroy_batch_splines_3d(st.delt_delp_V_batch_spline);
  destroy_batch_splines_3d(st.delt_delp_B_batch_spline);
  st.aphi_ready = st.bcovar_ready = st.field3d_ready = false;
  st.delt_delp_V_ready = st.delt_delp_B_ready = false;
  for (radial_cell_cache* cells :
       {&st.field3d_cells, &st.delt_delp_V_cells, &st.delt_delp_B_cells}) {
    cells->clear();
  }
  st.surfaces.clear();
  for (std::vector<double>* values :
       {&st.field3d_values, &st.delt_delp_V_values, &st.delt_delp_B_values}) {
    release(*values);
  }
  std::vector<double>().swap(module().coordinates.s_Bcovar_tp_B);
}

void sync_boozer_state() {
  boozer_state_t& state = module().state;
  state.torflux = vector_potential().torflux;
  state.nper = vmec_stuff().nper;
  state.use_B_r = module().coordinates.use_B_r;
  state.num_field_quantities = sub().field3d_ready ? sub().field3d_batch_spline.num_quantities : 0;
}

void get_boozer_coordinates(std::optional<std::string> vmec_file,
                            std::optional<std::int32_t> radial_spline_order,
                            std::optional<std::int32_t> angular_spline_order,
                            std::optional<std::int32_t> grid_refinement) {
  if (vmec_file) {
    const std::int32_t ns_s = radial_spline_order.value_or(5);
    const std::int32_t ns_tp = angular_spline_order.value_or(5);
    const std::int32_t multharm = grid_refinement.value_or(5);
    // Refuse settings the splines cannot be built with before reading the
    // file: the run would otherwise read and transform everything first.
    if (!order_ok(ns_s)) {
      stop_with_message("get_boozer_coordinates: radial spline order must be 3..5, got " +
                        std::to_string(ns_s));
    }
    if (!order_ok(ns_tp)) {
      stop_with_message("get_boozer_coordinates: angular spline order must be 3..5, got " +
                        std::to_string(ns_tp));
    }
    if (multharm < 1) {
      stop_with_message("get_boozer_coordinates: grid refinement must be at least 1, got " +
                        std::to_string(multharm));
    }
    vmec_stuff_t& vmec = vmec_stuff();
    vmec.netcdffile = vmec_file->substr(0, 1000);
    vmec.ns_s = ns_s;
    vmec.ns_tp = ns_tp;
    vmec.multharm = multharm;
    spline_vmec_data();
  } else if (vector_potential().sA_phi.empty()) {
    // No equilibrium in memory: build it from the configured file.
    spline_vmec_data();
  }
  reset_boozer_batch_splines();
  transform_to_boozer();
  sync_boozer_state();
}

boozer_point splint_boozer_coord(double s, double theta_B, double phi_B, int derivative_level,
                                 bool with_nabla_s) {
  boozer_diagnostics_t& diag = module().diagnostics;
  const boozer_state_t& state = module().state;
  boozer_sub_state& st = sub();
  if (diag.dodiag) ++diag.icounter;
  if (s <= 0.0) {
    diag.rnegflag = 1;
    s = std::abs(s);
  }

  boozer_point b{};
  b.A_theta = state.torflux * s;
  b.dA_theta_ds = state.torflux;

  if (!st.aphi_ready) stop_with_message("splint_boozer_coord: Aphi batch spline not initialized");
  {
    double y[1], dy[1], d2y[1], d3y[1] = {0.0};
    if (derivative_level >= 1) {
      evaluate_batch_splines_1d_der3(st.aphi_batch_spline, s, y, dy, d2y, d3y);
    } else {
      evaluate_batch_splines_1d_der2(st.aphi_batch_spline, s, y, dy, d2y);
    }
    b.A_phi = y[0];
    b.dA_phi_ds = dy[0];
    b.d2A_phi_ds2 = d2y[0];
    b.d3A_phi_ds3 = derivative_level >= 1 ? d3y[0] : 0.0;
  }

  const double rho = std::sqrt(s);
  theta_B = reduce_to_period(theta_B, two_pi_truncated);
  phi_B = reduce_to_period(phi_B, two_pi_truncated / state.nper);

  if (!st.field3d_ready) {
    stop_with_message("splint_boozer_coord: Bmod/Br batch spline not initialized");
  }
  {
    const int nq = st.field3d_batch_spline.num_quantities;
    double y[3] = {0.0, 0.0, 0.0};
    double dy[9] = {0.0};
    double d2y[18] = {0.0};
    const std::array<double, 3> x{rho, theta_B, phi_B};
    st.field3d_cells.set_workers(vmec_worker_threads());
    if (derivative_level >= 1) {
      evaluate_batch_splines_3d_der2(st.field3d_batch_spline, st.field3d_cells, x,
                                     std::span<double>(y, 3), std::span<double>(dy, 9),
                                     std::span<double>(d2y, 18));
    } else {
      evaluate_batch_splines_3d_der(st.field3d_batch_spline, st.field3d_cells, x,
                                    std::span<double>(y, 3), std::span<double>(dy, 9));
    }
    const double inv_2rho = 1.0 / (2.0 * rho);
    // |B|: chain rule from rho to s.
    b.Bmod = y[0];
    b.dBmod = {dy[0] * inv_2rho, dy[1], dy[2]};
    if (derivative_level >= 1) {
      b.d2Bmod[0] = d2y[0] / (4.0 * rho * rho) - dy[0] / (4.0 * rho * rho * rho);
      if (derivative_level >= 2) {
        b.d2Bmod[1] = d2y[1] * inv_2rho;
        b.d2Bmod[2] = d2y[2] * inv_2rho;
        b.d2Bmod[3] = d2y[3];
        b.d2Bmod[4] = d2y[4];
        b.d2Bmod[5] = d2y[5];
      }
    }
    if (state.use_B_r && nq >= 3) {
      // B_s = B_rho / (2 rho) and its derivatives.
      const double br = y[1];
      const double* dbr = &dy[3];
      const double* d2br = &d2y[6];
      b.B_r = br * inv_2rho;
      b.dB_r = {dbr[0] / (4.0 * rho * rho) - br / (4.0 * rho * rho * rho), dbr[1] * inv_2rho,
                dbr[2] * inv_2rho};
      if (derivative_level >= 1) {
        // g = B_rho / (2 rho): g' and g'' with respect to rho.
        const double g1 = dbr[0] / (2.0 * rho) - br / (2.0 * rho * rho);
        const double g2 = d2br[0] / (2.0 * rho) - dbr[0] / (rho * rho) + br / (rho * rho * rho);
        b.d2B_r[0] = g2 / (4.0 * rho * rho) - g1 / (4.0 * rho * rho * rho);
        if (derivative_level >= 2) {
          b.d2B_r[1] = (d2br[1] / (2.0 * rho) - dbr[1] / (2.0 * rho * rho)) * inv_2rho;
          b.d2B_r[2] = (d2br[2] / (2.0 * rho) - dbr[2] / (2.0 * rho * rho)) * inv_2rho;
          b.d2B_r[3] = d2br[3] * inv_2rho;
          b.d2B_r[4] = d2br[4] * inv_2rho;
          b.d2B_r[5] = d2br[5] * inv_2rho;
        }
      }
      if (with_nabla_s) b.nabla_s = y[2];
    }
  }

  if (!st.bcovar_ready) {
    stop_with_message("splint_boozer_coord: Bcovar_tp batch spline not initialized");
  }
  {
    double y[2], dy[2], d2y[2];
    evaluate_batch_splines_1d_der2(st.bcovar_tp_batch_spline, rho, y, dy, d2y);
    b.B_theta = y[0];
    b.B_phi = y[1];
    b.dB_theta_ds = dy[0] / (2.0 * rho);
    b.dB_phi_ds = dy[1] / (2.0 * rho);
    if (derivative_level >= 1) {
      b.d2B_theta_ds2 = d2y[0] / (4.0 * rho * rho) - dy[0] / (4.0 * rho * rho * rho);
      b.d2B_phi_ds2 = d2y[1] / (4.0 * rho * rho) - dy[1] / (4.0 * rho * rho * rho);
    }
  }
  return b;
}

std::optional<boozer_shifts> delthe_delphi_BV(int isw, double s, double theta, double phi) {
  boozer_sub_state& st = sub();
  const BatchSplineData3D* spline = nullptr;
  radial_cell_cache* cells = nullptr;
  if (isw == 0) {
    if (!st.delt_delp_V_ready) return boozer_shifts{0.0, 0.0, {0.0, 0.0}, {0.0, 0.0}};
    spline = &st.delt_delp_V_batch_spline;
    cells = &st.delt_delp_V_cells;
  } else if (isw == 1) {
    if (!module().coordinates.use_del_tp_B) {
      print_line("delthe_delphi_BV : Boozer data is not loaded");
      return std::nullopt;
    }
    if (!st.delt_delp_B_ready)
      stop_with_message("delthe_delphi_BV: B batch spline not initialized");
    spline = &st.delt_delp_B_batch_spline;
    cells = &st.delt_delp_B_cells;
  } else {
    print_line("delthe_delphi_BV : unknown value of switch isw");
    return std::nullopt;
  }
  double y[2], dy[6];
  cells->set_workers(vmec_worker_threads());
  evaluate_batch_splines_3d_der(*spline, *cells, {std::sqrt(s), theta, phi},
                                std::span<double>(y, 2), std::span<double>(dy, 6));
  return boozer_shifts{y[0], y[1], {dy[1], dy[2]}, {dy[4], dy[5]}};
}

namespace {

bool same_surface(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The quantities of field3d a surface holds: |B| and |grad s| (B_rho is not
// evaluated on a surface), straight from the node values.
std::span<const int> surface_quantities() {
  static constexpr int with_nabla_s[] = {0, 2};
  return std::span<const int>(with_nabla_s, sub().field3d_batch_spline.num_quantities >= 3 ? 2 : 1);
}

// The surface s (already |s|) with its radial sums, formed when missing.
const boozer_sub_state::surface_t& surface_at(double s) {
  boozer_sub_state& st = sub();
  ++st.surface_clock;
  // Bit for bit, so that a NaN s (a field fixed to NaN through its setter)
  // finds its surface too instead of forming it again on every call.
  for (boozer_sub_state::surface_t& surface : st.surfaces) {
    if (surface.formed &&
        std::bit_cast<std::uint64_t>(surface.s) == std::bit_cast<std::uint64_t>(s)) {
      surface.used = st.surface_clock;
      return surface;
    }
  }
  boozer_sub_state::surface_t* slot = nullptr;
  if (st.surfaces.size() < kept_surfaces) {
    slot = &st.surfaces.emplace_back();
  } else {
    slot = &*std::min_element(st.surfaces.begin(), st.surfaces.end(),
                              [](const auto& a, const auto& b) { return a.used < b.used; });
  }
  // Emptied while it is formed: a stop in between leaves no half-made entry
  // under the new s.
  slot->formed = false;
  // No cell is stored for it.
  batch_spline_slice* const one[1] = {&slot->field3d};
  const double rho = std::sqrt(s);
  make_node_spline_slices(st.field3d_batch_spline, st.field3d_values, surface_quantities(),
                          std::span<const double>(&rho, 1), vmec_worker_threads(), one);
  slot->s = s;
  slot->formed = true;
  slot->used = st.surface_clock;
  return *slot;
}

// What splint_boozer_coord does before the 3D spline: the diagnostics, |s|,
// the check of the A_phi spline, the reduced angles; then the check of the
// 3D spline. Its sums over rho come from the surface (formed when missing,
// unless the caller needs no value of the 3D spline).
struct surface_point_t {
  const boozer_sub_state::surface_t* surface;
  double rho, theta_B, phi_B;
};

surface_point_t prepare_surface_point(double s, double theta_B, double phi_B,
                                      bool with_sums = true) {
  boozer_diagnostics_t& diag = module().diagnostics;
  const boozer_state_t& state = module().state;
  const boozer_sub_state& st = sub();
  if (diag.dodiag) ++diag.icounter;
  if (s <= 0.0) {
    diag.rnegflag = 1;
    s = std::abs(s);
  }
  if (!st.aphi_ready) stop_with_message("splint_boozer_coord: Aphi batch spline not initialized");
  surface_point_t p;
  p.rho = std::sqrt(s);
  p.theta_B = reduce_to_period(theta_B, two_pi_truncated);
  p.phi_B = reduce_to_period(phi_B, two_pi_truncated / state.nper);
  if (!st.field3d_ready) {
    stop_with_message("splint_boozer_coord: Bmod/Br batch spline not initialized");
  }
  p.surface = with_sums ? &surface_at(s) : nullptr;
  return p;
}

void require_bcovar() {
  if (!sub().bcovar_ready) {
    stop_with_message("splint_boozer_coord: Bcovar_tp batch spline not initialized");
  }
}

}  // namespace

int boozer_form_surfaces(std::span<const double> s_list) {
  boozer_sub_state& st = sub();
  if (s_list.empty()) return 0;
  if (!st.field3d_ready) {
    stop_with_message("splint_boozer_coord: Bmod/Br batch spline not initialized");
  }
  const auto kept = [&](double s) {
    return std::any_of(st.surfaces.begin(), st.surfaces.end(), [&](const auto& surface) {
      return surface.formed && same_surface(surface.s, s);
    });
  };
  if (kept(std::abs(s_list[0]))) return 0;
  const BatchSplineData3D& grid = st.field3d_batch_spline;
  const std::size_t sums_bytes =
      2 * sizeof(double) * static_cast<std::size_t>(grid.order[1] + 1) *
      static_cast<std::size_t>(grid.order[2] + 1) * static_cast<std::size_t>(grid.num_quantities) *
      static_cast<std::size_t>(grid.num_points[1]) * static_cast<std::size_t>(grid.num_points[2]);
  // The pass holds the lines along dimension 3 and along dimension 2 of
  // every node (node_passes).
  const std::size_t pass_bytes =
      sizeof(double) * static_cast<std::size_t>(grid.order[1] + grid.order[2] + 2) *
      static_cast<std::size_t>(grid.num_points[0]) * static_cast<std::size_t>(grid.num_points[1]) *
      static_cast<std::size_t>(grid.num_points[2]);
  const std::size_t budget = std::max(surface_batch_budget, pass_bytes);
  const std::size_t most = std::max<std::size_t>(budget / sums_bytes, 1);
  std::vector<double> wanted;
  for (const double s : s_list) {
    if (wanted.size() >= most) break;
    const double a = std::abs(s);
    if (kept(a) ||
        std::any_of(wanted.begin(), wanted.end(), [&](double w) { return same_surface(w, a); })) {
      continue;
    }
    wanted.push_back(a);
  }
  // Room for the new surfaces: the surfaces used longest ago go first.
  const std::size_t room = std::max(kept_surfaces, wanted.size());
  std::sort(st.surfaces.begin(), st.surfaces.end(),
            [](const auto& a, const auto& b) { return a.used > b.used; });
  st.surfaces.resize(std::min(st.surfaces.size(), room - wanted.size()));
  const std::size_t old = st.surfaces.size();
  st.surfaces.resize(old + wanted.size());
  std::vector<double> rho;
  std::vector<batch_spline_slice*> slices;
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    st.surfaces[old + j].formed = false;
    rho.push_back(std::sqrt(wanted[j]));
    slices.push_back(&st.surfaces[old + j].field3d);
  }
  make_node_spline_slices(grid, st.field3d_values, surface_quantities(), rho, vmec_worker_threads(),
                          slices);
  // The list's order as the order of use: its first surface counts as the
  // one used last.
  ++st.surface_clock;
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    boozer_sub_state::surface_t& surface = st.surfaces[old + j];
    surface.s = wanted[j];
    surface.formed = true;
    surface.used = st.surface_clock + wanted.size() - j;
  }
  st.surface_clock += wanted.size();
  return static_cast<int>(wanted.size());
}

std::array<double, 2> boozer_surface_covariant(double s) {
  const surface_point_t p = prepare_surface_point(s, 0.0, 0.0, false);
  require_bcovar();
  double y[2], dy[2], d2y[2];
  evaluate_batch_splines_1d_der2(sub().bcovar_tp_batch_spline, p.rho, y, dy, d2y);
  return {y[0], y[1]};
}

double boozer_surface_iota(double s) {
  boozer_diagnostics_t& diag = module().diagnostics;
  const boozer_state_t& state = module().state;
  const boozer_sub_state& st = sub();
  if (diag.dodiag) ++diag.icounter;
  if (s <= 0.0) {
    diag.rnegflag = 1;
    s = std::abs(s);
  }
  if (!st.aphi_ready) stop_with_message("splint_boozer_coord: Aphi batch spline not initialized");
  double y[1], dy[1], d2y[1];
  evaluate_batch_splines_1d_der2(st.aphi_batch_spline, s, y, dy, d2y);
  if (!st.field3d_ready) {
    stop_with_message("splint_boozer_coord: Bmod/Br batch spline not initialized");
  }
  require_bcovar();
  return -dy[0] / state.torflux;
}

boozer_surface_bmod_t boozer_surface_bmod(double s, double theta_B, double phi_B) {
  const surface_point_t p = prepare_surface_point(s, theta_B, phi_B);
  double y;
  std::array<double, 3> dy;
  evaluate_batch_spline_slice_der(p.surface->field3d, 0, p.theta_B, p.phi_B, y, dy);
  require_bcovar();
  const double inv_2rho = 1.0 / (2.0 * p.rho);
  return {y, {dy[0] * inv_2rho, dy[1], dy[2]}};
}

std::optional<double> boozer_surface_nabla_s(double s, double theta_B, double phi_B) {
  const surface_point_t p = prepare_surface_point(s, theta_B, phi_B);
  const boozer_sub_state& st = sub();
  std::optional<double> nabla_s;
  if (module().state.use_B_r && st.field3d_batch_spline.num_quantities >= 3) {
    nabla_s = evaluate_batch_spline_slice_value(p.surface->field3d, 2, p.theta_B, p.phi_B);
  }
  require_bcovar();
  return nabla_s;
}

void set_boozer_threads(int threads) { vmec_stuff().threads = threads < 0 ? 0 : threads; }

int boozer_threads() { return vmec_worker_threads(); }

std::array<double, 2> vmec_to_boozer(double s, double theta, double phi) {
  const boozer_shifts d = delthe_delphi_BV(0, s, theta, phi).value();
  return {reduce_to_period(theta + d.delta_theta, two_pi_truncated),
          reduce_to_period(phi + d.delta_phi, two_pi_truncated / module().state.nper)};
}

std::array<double, 2> boozer_to_vmec(double s, double theta_B, double phi_B) {
  double theta = theta_B, phi = phi_B;
  if (module().coordinates.use_del_tp_B) {
    if (const std::optional<boozer_shifts> start = delthe_delphi_BV(1, s, theta_B, phi_B)) {
      theta = theta_B - start->delta_theta;
      phi = phi_B - start->delta_phi;
    }
  }
  for (int iteration = 0; iteration < 100; ++iteration) {
    const boozer_shifts d = delthe_delphi_BV(0, s, theta, phi).value();
    const double r_theta = theta + d.delta_theta - theta_B;
    const double r_phi = phi + d.delta_phi - phi_B;
    const double a11 = 1.0 + d.ddelta_theta[0], a12 = d.ddelta_theta[1];
    const double a21 = d.ddelta_phi[0], a22 = 1.0 + d.ddelta_phi[1];
    const double det = a11 * a22 - a12 * a21;
    const double step_theta = (a22 * r_theta - a12 * r_phi) / det;
    const double step_phi = (a11 * r_phi - a21 * r_theta) / det;
    theta -= step_theta;
    phi -= step_phi;
    if (std::abs(step_theta) + std::abs(step_phi) < 1e-14) break;
  }
  return {theta, phi};
}

}  // namespace quor
