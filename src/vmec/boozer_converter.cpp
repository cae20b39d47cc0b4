#include "vmec/boozer_converter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "interpolate/batch_interpolate_1d.h"
#include "interpolate/batch_interpolate_3d.h"
#include "interpolate/spl_three_to_five.h"
#include "interpolate/spline_kernels.h"
#include "utils/allocate.h"
#include "utils/constants.h"
#include "utils/stop.h"
#include "vmec/spline_vmec_data.h"
#include "vmec/vmec_state.h"

namespace quor {

namespace {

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

// Private state of the transformation: grids on every radial node (node
// slowest, then phi, then theta fastest: [i][k][j]) and the batch splines.
struct boozer_sub_state {
  std::vector<double> bmod_grid;         // [ns_B][n_phi_B][n_theta_B]
  std::vector<double> br_grid;           // B_rho, with use_B_r
  std::vector<double> sqrt_g_ss_grid;    // |grad s|, with use_B_r
  std::vector<double> delt_delp_V_grid;  // [ns_B][n_phi_B][n_theta_B][2], VMEC angles
  std::vector<double> delt_delp_B_grid;  // same over Boozer angles, with use_del_tp_B

  BatchSplineData1D aphi_batch_spline;
  BatchSplineData1D bcovar_tp_batch_spline;
  BatchSplineData3D field3d_batch_spline;
  BatchSplineData3D delt_delp_V_batch_spline;
  BatchSplineData3D delt_delp_B_batch_spline;
  bool aphi_ready = false;
  bool bcovar_ready = false;
  bool field3d_ready = false;
  bool delt_delp_V_ready = false;
  bool delt_delp_B_ready = false;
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

// Values of the batch-spline input layout y[i1 + N1 (i2 + N2 (i3 + N3 q))]
// over (rho, theta, phi) from grids stored [i][k][j] (node, phi, theta).
void gather_grid(const std::vector<double>& grid, int stride, int component, int q,
                 std::vector<double>& y) {
  const boozer_coordinates_t& bc = module().coordinates;
  const std::size_t n1 = static_cast<std::size_t>(bc.ns_B);
  const std::size_t n2 = static_cast<std::size_t>(bc.n_theta_B);
  const std::size_t n3 = static_cast<std::size_t>(bc.n_phi_B);
  for (std::size_t i = 0; i < n1; ++i) {
    for (std::size_t k = 0; k < n3; ++k) {
      for (std::size_t j = 0; j < n2; ++j) {
        y[i + n1 * (j + n2 * (k + n3 * static_cast<std::size_t>(q)))] =
            grid[((i * n3 + k) * n2 + j) * static_cast<std::size_t>(stride) +
                 static_cast<std::size_t>(component)];
      }
    }
  }
}

std::array<double, 3> box_max() {
  const boozer_coordinates_t& bc = module().coordinates;
  return {(bc.ns_B - 1) * bc.hs_B, (bc.n_theta_B - 1) * bc.h_theta_B,
          (bc.n_phi_B - 1) * bc.h_phi_B};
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
  destroy_batch_splines_3d(st.field3d_batch_spline);
  st.field3d_ready = false;
  if (st.bmod_grid.empty())
    stop_with_message("build_boozer_field3d_batch_spline: bmod_grid not allocated");
  if (bc.use_B_r) {
    if (st.sqrt_g_ss_grid.empty()) {
      stop_with_message("build_boozer_field3d_batch_spline: sqrt_g_ss_grid not allocated");
    }
    if (st.br_grid.empty())
      stop_with_message("build_boozer_field3d_batch_spline: br_grid not allocated");
  }
  if (!order_ok(bc.ns_s_B) || !order_ok(bc.ns_tp_B)) {
    stop_with_message("build_boozer_field3d_batch_spline: spline order must be 3..5");
  }
  const int nq = bc.use_B_r ? 3 : 1;
  std::vector<double> y;
  allocate_zeroed(y,
                  {static_cast<std::size_t>(bc.ns_B), static_cast<std::size_t>(bc.n_theta_B),
                   static_cast<std::size_t>(bc.n_phi_B), static_cast<std::size_t>(nq)},
                  allocation_failure::names("field3d values"));
  gather_grid(st.bmod_grid, 1, 0, 0, y);
  if (bc.use_B_r) {
    gather_grid(st.br_grid, 1, 0, 1, y);
    gather_grid(st.sqrt_g_ss_grid, 1, 0, 2, y);
  }
  construct_batch_splines_3d({0.0, 0.0, 0.0}, box_max(), y, {bc.ns_B, bc.n_theta_B, bc.n_phi_B}, nq,
                             {bc.ns_s_B, bc.ns_tp_B, bc.ns_tp_B}, {false, true, true},
                             st.field3d_batch_spline);
  st.field3d_ready = true;
}

void build_boozer_delt_delp_batch_splines() {
  boozer_sub_state& st = sub();
  const boozer_coordinates_t& bc = module().coordinates;
  destroy_batch_splines_3d(st.delt_delp_V_batch_spline);
  destroy_batch_splines_3d(st.delt_delp_B_batch_spline);
  st.delt_delp_V_ready = false;
  st.delt_delp_B_ready = false;
  if (st.delt_delp_V_grid.empty()) {
    stop_with_message("build_boozer_delt_delp_batch_splines: delt_delp_V_grid not allocated");
  }
  if (bc.use_del_tp_B && st.delt_delp_B_grid.empty()) {
    stop_with_message("build_boozer_delt_delp_batch_splines: delt_delp_B_grid not allocated");
  }
  if (!order_ok(bc.ns_s_B) || !order_ok(bc.ns_tp_B)) {
    stop_with_message("build_boozer_delt_delp_batch_splines: order must be 3..5");
  }
  std::vector<double> y;
  allocate_zeroed(y,
                  {static_cast<std::size_t>(bc.ns_B), static_cast<std::size_t>(bc.n_theta_B),
                   static_cast<std::size_t>(bc.n_phi_B), 2},
                  allocation_failure::names("delt_delp values"));
  const std::array<int, 3> n{bc.ns_B, bc.n_theta_B, bc.n_phi_B};
  const std::array<int, 3> order{bc.ns_s_B, bc.ns_tp_B, bc.ns_tp_B};
  gather_grid(st.delt_delp_V_grid, 2, 0, 0, y);
  gather_grid(st.delt_delp_V_grid, 2, 1, 1, y);
  construct_batch_splines_3d({0.0, 0.0, 0.0}, box_max(), y, n, 2, order, {false, true, true},
                             st.delt_delp_V_batch_spline);
  st.delt_delp_V_ready = true;
  if (bc.use_del_tp_B) {
    gather_grid(st.delt_delp_B_grid, 2, 0, 0, y);
    gather_grid(st.delt_delp_B_grid, 2, 1, 1, y);
    construct_batch_splines_3d({0.0, 0.0, 0.0}, box_max(), y, n, 2, order, {false, true, true},
                               st.delt_delp_B_batch_spline);
    st.delt_delp_B_ready = true;
  }
}

// Integral over every interval of the periodic spline through the samples
// y[0..n-1], accumulated from 0: w[0] = 0, w[j] = int_0^{x_j}.
void integrate_periodic(const std::vector<double>& samples, int order, double h,
                        std::vector<double>& table, std::vector<double>& w) {
  const int n = static_cast<int>(samples.size());
  const std::size_t rows = static_cast<std::size_t>(order + 1);
  table.assign(rows * static_cast<std::size_t>(n), 0.0);
  for (int j = 0; j < n; ++j)
    table[rows * static_cast<std::size_t>(j)] = samples[static_cast<std::size_t>(j)];
  spl_per(order, n, h, table);
  w.assign(static_cast<std::size_t>(n), 0.0);
  for (int j = 1; j < n; ++j) {
    const double* c = &table[rows * static_cast<std::size_t>(j - 1)];
    double integral = 0.0;
    double h_power = h;
    for (int k = 0; k <= order; ++k) {
      integral += c[k] * h_power / (k + 1);
      h_power *= h;
    }
    w[static_cast<std::size_t>(j)] = w[static_cast<std::size_t>(j - 1)] + integral;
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
        nodes_(static_cast<std::size_t>(order + 1)) {}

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
      const std::vector<double> coef = plag_coeff(order_ + 1, 0, target, nodes_);
      double* o = out + out_stride * static_cast<std::size_t>(t - 1);
      for (int q = 0; q < nrec_; ++q) o[q] = 0.0;
      for (int p = 0; p <= order_; ++p) {
        const double* r = records + line_stride * static_cast<std::size_t>(inside(start + p) - 1);
        const double c = coef[static_cast<std::size_t>(p)];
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
};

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

  const int ns = bc.ns_B;
  const int nt = bc.n_theta_B;
  const int np = bc.n_phi_B;
  const int order_tp = bc.ns_tp_B;
  const std::size_t n_nodes = static_cast<std::size_t>(ns);
  const std::size_t n_points = static_cast<std::size_t>(nt) * static_cast<std::size_t>(np);
  const int nrec = bc.use_B_r ? 7 : 6;
  const std::size_t rec = static_cast<std::size_t>(nrec);

  // The radial covariant component needs five radial nodes.
  if (bc.use_B_r && ns < 5) {
    print_and_stop("get_boozer_coordinates: " + std::to_string(ns) +
                   " radial nodes are too few for the radial covariant component (at least 5)");
  }

  allocate_zeroed(bc.s_Bcovar_tp_B, {static_cast<std::size_t>(bc.ns_s_B + 1), 2, n_nodes},
                  allocation_failure::names("s_Bcovar_tp_B"));
  allocate_zeroed(st.bmod_grid, {n_nodes, n_points}, allocation_failure::names("bmod_grid"));
  allocate_zeroed(st.delt_delp_V_grid, {n_nodes, n_points, 2},
                  allocation_failure::names("delt_delp_V_grid"));
  if (bc.use_del_tp_B)
    allocate_zeroed(st.delt_delp_B_grid, {n_nodes, n_points, 2},
                    allocation_failure::names("delt_delp_B_grid"));
  // Kept for the radial covariant component: iota and rho of every node,
  // the Boozer-grid dphi and covariant triple.
  std::vector<double> iota_node(n_nodes), rho_node(n_nodes);
  std::vector<double> dphi_B, bcov_B;
  if (bc.use_B_r) {
    allocate_zeroed(st.sqrt_g_ss_grid, {n_nodes, n_points},
                    allocation_failure::names("sqrt_g_ss_grid"));
    allocate_zeroed(st.br_grid, {n_nodes, n_points}, allocation_failure::names("br_grid"));
    allocate_zeroed(dphi_B, {n_nodes, n_points},
                    allocation_failure::names("Boozer-grid delta phi"));
    allocate_zeroed(bcov_B, {n_nodes, n_points, 3},
                    allocation_failure::names("Boozer-grid covariant components"));
  }

  // Per radial node, records on the VMEC grid [k][j], after the theta
  // inversion and on the Boozer grid.
  std::vector<double> records(n_points * rec), records_t(n_points * rec), records_b(n_points * rec);
  std::vector<double> b_theta_v(n_points), b_phi_v(n_points), lambda(n_points), w(n_points);
  std::vector<double> line, table, w_line;
  line_inverter invert_theta(nt, order_tp, bc.h_theta_B, nrec);
  line_inverter invert_phi(np, order_tp, bc.h_phi_B, nrec);
  const auto at = [nt](int j, int k) {
    return static_cast<std::size_t>(k) * static_cast<std::size_t>(nt) + static_cast<std::size_t>(j);
  };

  // 3.
  for (int i = 0; i < ns; ++i) {
    const double rho = std::max(i * bc.hs_B, 0.001);
    const double s = rho * rho;
    rho_node[static_cast<std::size_t>(i)] = rho;
    double iota = 0.0;

    // 3.1 The field on the VMEC grid.
    for (int k = 0; k < np; ++k) {
      const double phi = k * bc.h_phi_B;
      for (int j = 0; j < nt; ++j) {
        const double theta = j * bc.h_theta_B;
        const vmec_data_point p = splint_vmec_data(s, theta, phi);
        const vmec_metric metric =
            metric_tensor_vmec(p.R, p.dR_ds, p.dR_dt, p.dR_dp, p.dZ_ds, p.dZ_dt, p.dZ_dp);
        const vmec_field_point f = vmec_field_from(p, metric);
        const std::size_t g = at(j, k);
        b_theta_v[g] = (1.0 + f.dl_dt) * f.Bcovar_vartheta;
        b_phi_v[g] = f.Bcovar_varphi + f.dl_dp * f.Bcovar_vartheta;
        lambda[g] = f.alam;
        double* r = &records[g * rec];
        r[slot_bmod] =
            std::sqrt(f.Bctrvr_vartheta * f.Bcovar_vartheta + f.Bctrvr_varphi * f.Bcovar_varphi);
        r[slot_bcov_s] = f.Bcovar_r;
        r[slot_bcov_vartheta] = f.Bcovar_vartheta;
        r[slot_bcov_phi] = f.Bcovar_varphi;
        if (bc.use_B_r) {
          r[slot_sqrt_g_ss] =
              std::sqrt(metric.g[1][1] * metric.g[2][2] - metric.g[1][2] * metric.g[1][2]) /
              std::abs(metric.sqrtg);
        }
        iota = f.aiota;
      }
    }
    iota_node[static_cast<std::size_t>(i)] = iota;

    // 3.2 The surface functions: means over one period of each angle.
    double sum_i = 0.0, sum_g = 0.0;
    for (int k = 0; k < np - 1; ++k) {
      for (int j = 0; j < nt - 1; ++j) {
        sum_i += b_theta_v[at(j, k)];
        sum_g += b_phi_v[at(j, k)];
      }
    }
    const double count = static_cast<double>(nt - 1) * static_cast<double>(np - 1);
    const double I = sum_i / count;
    const double G = sum_g / count;
    const std::size_t rows = static_cast<std::size_t>(bc.ns_s_B + 1);
    bc.s_Bcovar_tp_B[rows * (2 * static_cast<std::size_t>(i))] = I;
    bc.s_Bcovar_tp_B[rows * (2 * static_cast<std::size_t>(i) + 1)] = G;

    // 3.3 Generating function: along theta at the first phi node, then
    // along phi from every theta node, each made periodic.
    line.assign(static_cast<std::size_t>(nt), 0.0);
    for (int j = 0; j < nt; ++j) line[static_cast<std::size_t>(j)] = b_theta_v[at(j, 0)];
    integrate_periodic(line, order_tp, bc.h_theta_B, table, w_line);
    const double trend_theta = w_line[static_cast<std::size_t>(nt - 1)];
    for (int j = 0; j < nt; ++j) {
      w[at(j, 0)] = w_line[static_cast<std::size_t>(j)] - j * trend_theta / (nt - 1);
    }
    line.assign(static_cast<std::size_t>(np), 0.0);
    for (int j = 0; j < nt; ++j) {
      for (int k = 0; k < np; ++k) line[static_cast<std::size_t>(k)] = b_phi_v[at(j, k)];
      integrate_periodic(line, order_tp, bc.h_phi_B, table, w_line);
      const double w_start = w[at(j, 0)];
      for (int k = 0; k < np; ++k) w[at(j, k)] = w_start + w_line[static_cast<std::size_t>(k)];
      const double trend_phi = w[at(j, np - 1)] - w[at(j, 0)];
      for (int k = 0; k < np; ++k) w[at(j, k)] -= k * trend_phi / (np - 1);
    }

    // 3.4 Shifts on the VMEC grid.
    double* grid_v = &st.delt_delp_V_grid[static_cast<std::size_t>(i) * n_points * 2];
    for (std::size_t g = 0; g < n_points; ++g) {
      const double delta_phi = (w[g] - I * lambda[g]) / (G + iota * I);
      const double delta_theta = lambda[g] + iota * delta_phi;
      records[g * rec + slot_delta_theta] = delta_theta;
      records[g * rec + slot_delta_phi] = delta_phi;
      grid_v[2 * g] = delta_theta;
      grid_v[2 * g + 1] = delta_phi;
    }

    // 3.5 Inversion in theta, for every phi node.
    for (int k = 0; k < np; ++k) {
      invert_theta.invert(&records[at(0, k) * rec], rec, slot_delta_theta,
                          &records_t[at(0, k) * rec], rec);
    }
    // 3.6 Inversion in phi, for every Boozer theta node.
    for (int j = 0; j < nt; ++j) {
      invert_phi.invert(&records_t[at(j, 0) * rec], rec * static_cast<std::size_t>(nt),
                        slot_delta_phi, &records_b[at(j, 0) * rec],
                        rec * static_cast<std::size_t>(nt));
    }

    // 3.7 Store.
    const std::size_t base = static_cast<std::size_t>(i) * n_points;
    for (std::size_t g = 0; g < n_points; ++g) {
      const double* r = &records_b[g * rec];
      st.bmod_grid[base + g] = r[slot_bmod];
      if (bc.use_del_tp_B) {
        st.delt_delp_B_grid[2 * (base + g)] = r[slot_delta_theta];
        st.delt_delp_B_grid[2 * (base + g) + 1] = r[slot_delta_phi];
      }
      if (bc.use_B_r) {
        st.sqrt_g_ss_grid[base + g] = r[slot_sqrt_g_ss];
        dphi_B[base + g] = r[slot_delta_phi];
        bcov_B[3 * (base + g)] = r[slot_bcov_s];
        bcov_B[3 * (base + g) + 1] = r[slot_bcov_vartheta];
        bcov_B[3 * (base + g) + 2] = r[slot_bcov_phi];
      }
    }
  }

  // 4. Radial covariant component in Boozer coordinates, with respect to rho:
  // B_rho = 2 rho B_s - B_vartheta d(iota dphi)/drho - B_phi d(dphi)/drho.
  if (bc.use_B_r) {
    std::vector<double> stencil_rho(5);
    for (int i = 1; i <= ns; ++i) {
      int first;
      if (i <= 2) {
        first = 1;
      } else if (i >= ns - 1) {
        first = ns - 4;
      } else {
        first = i - 2;
      }
      for (int l = 0; l < 5; ++l)
        stencil_rho[static_cast<std::size_t>(l)] =
            rho_node[static_cast<std::size_t>(first - 1 + l)];
      const double rho = rho_node[static_cast<std::size_t>(i - 1)];
      const std::vector<double> coef = plag_coeff(5, 1, rho, stencil_rho);
      const double* dcoef = &coef[5];
      const std::size_t base = static_cast<std::size_t>(i - 1) * n_points;
      for (std::size_t g = 0; g < n_points; ++g) {
        double d_iota_dphi = 0.0, d_dphi = 0.0;
        for (int l = 0; l < 5; ++l) {
          const std::size_t node = static_cast<std::size_t>(first - 1 + l);
          const double delta_phi = dphi_B[node * n_points + g];
          d_iota_dphi += dcoef[l] * iota_node[node] * delta_phi;
          d_dphi += dcoef[l] * delta_phi;
        }
        const double* cov = &bcov_B[3 * (base + g)];
        st.br_grid[base + g] = 2.0 * rho * cov[0] - cov[1] * d_iota_dphi - cov[2] * d_dphi;
      }
    }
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
  const std::size_t n = static_cast<std::size_t>(npoi);
  std::vector<double> coef(n * static_cast<std::size_t>(nder + 1), 0.0);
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
  for (std::vector<double>* grid : {&st.bmod_grid, &st.br_grid, &st.sqrt_g_ss_grid,
                                    &st.delt_delp_V_grid, &st.delt_delp_B_grid}) {
    std::vector<double>().swap(*grid);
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
  const boozer_sub_state& st = sub();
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
    if (derivative_level >= 1) {
      evaluate_batch_splines_3d_der2(st.field3d_batch_spline, x, std::span<double>(y, 3),
                                     std::span<double>(dy, 9), std::span<double>(d2y, 18));
    } else {
      evaluate_batch_splines_3d_der(st.field3d_batch_spline, x, std::span<double>(y, 3),
                                    std::span<double>(dy, 9));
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
  const boozer_sub_state& st = sub();
  const BatchSplineData3D* spline = nullptr;
  if (isw == 0) {
    if (!st.delt_delp_V_ready) return boozer_shifts{0.0, 0.0, {0.0, 0.0}, {0.0, 0.0}};
    spline = &st.delt_delp_V_batch_spline;
  } else if (isw == 1) {
    if (!module().coordinates.use_del_tp_B) {
      print_line("delthe_delphi_BV : Boozer data is not loaded");
      return std::nullopt;
    }
    if (!st.delt_delp_B_ready)
      stop_with_message("delthe_delphi_BV: B batch spline not initialized");
    spline = &st.delt_delp_B_batch_spline;
  } else {
    print_line("delthe_delphi_BV : unknown value of switch isw");
    return std::nullopt;
  }
  double y[2], dy[6];
  evaluate_batch_splines_3d_der(*spline, {std::sqrt(s), theta, phi}, std::span<double>(y, 2),
                                std::span<double>(dy, 6));
  return boozer_shifts{y[0], y[1], {dy[1], dy[2]}, {dy[4], dy[5]}};
}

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
