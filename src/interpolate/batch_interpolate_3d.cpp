/*
 * Builds tensor-product splines of order 3 to 5 on a regular 3D grid for many quantities at once,
 * and evaluates them with values and derivatives up to third order. A constructor checks its
 * inputs, fills the grid fields, allocates coeff and runs three in-place line passes (dimension 3,
 * then 2, then 1) that turn the samples into per-node polynomial coefficients. Evaluation locates
 * a cell in each dimension, wrapping periodic coordinates, takes that node's block of coefficients
 * and sums its local polynomial by nested Horner schemes or by power tables. Coefficients are laid
 * out with the quantity fastest, then powers k1, k2, k3, then nodes i1, i2, i3. The same block
 * layout can instead come from batch_radial_cells after set_batch_splines_3d_grid. A slice keeps
 * the sums over k1 at a fixed x1, so that later points only do the angular sums.
 */
#include "interpolate/batch_interpolate_3d.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

#include "interpolate/spl_three_to_five.h"
#include "interpolate/spline_build_lines.h"
#include "interpolate/spline_kernels.h"
#include "interpolate/spline_lines.h"
#include "utils/allocate.h"
#include "utils/stop.h"

namespace quor {

namespace {

using std::size_t;

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

void set_fields(std::array<double, 3> x_min, std::array<double, 3> x_max,
                std::array<int, 3> num_points, int nq, std::array<int, 3> order,
                std::array<bool, 3> periodic, BatchSplineData3D& spl) {
  spl.order = order;
  spl.num_points = num_points;
  spl.periodic = periodic;
  spl.num_quantities = nq;
  for (int j = 0; j < 3; ++j) {
    spl.x_min[j] = x_min[j];
    // Example: x_min 0, x_max 2 and 5 points give h_step 0.5, inv_h_step 2 and period_length 2.
    // Every caller runs check_grid or its own point check first, so num_points - 1 is at least 1.
    spl.h_step[j] = (x_max[j] - x_min[j]) / static_cast<double>(num_points[j] - 1);
    spl.inv_h_step[j] = 1.0 / spl.h_step[j];
    spl.period_length[j] = static_cast<double>(num_points[j] - 1) * spl.h_step[j];
  }
}

// y is read in run_passes as y[i1 + N1 * (i2 + N2 * (i3 + N3 * q))], so it must hold the full
// product of counts. An absent count is handled like a y that is too short: the call stops either
// way.
void check_y_size(std::span<const double> y, std::array<int, 3> n, int nq, const std::string& who) {
  const std::optional<size_t> count = checked_element_count({n[0], n[1], n[2], nq});
  if (!count || y.size() < *count)
    stop_with_message(who + ": y holds fewer than N1*N2*N3*num_quantities values");
}

// The point counts, quantities and orders a batch spline grid accepts.
void check_grid(std::array<int, 3> num_points, int num_quantities, std::array<int, 3> order,
                const std::string& who) {
  // Two points is the least that gives one cell, and orders 3 to 5 match the fixed-size scratch
  // (six powers, 36 combinations) of the evaluators.
  for (int j = 0; j < 3; ++j)
    if (num_points[j] < 2) stop_with_message(who + ": Need at least 2 points in each dimension");
  if (num_quantities < 1) stop_with_message(who + ": Need at least 1 quantity");
  for (int j = 0; j < 3; ++j)
    if (order[j] < 3 || order[j] > 5) stop_with_message(who + ": Orders must be between 3 and 5");
}

// The three splining passes, dimension 3 first, then 2, then 1, carried out
// in place in spl.coeff: every quantity and every coefficient index of the
// earlier passes makes a line of the next. A line's samples are read before
// its coefficients are written, and lines do not share coefficients, so the
// passes need no temporary of the size of coeff; every coefficient is written
// by the last pass, so a reused coefficient array needs no clearing. The
// work table is allocated with the caller's message, once per pass.
template <class TableSolver>
void run_passes(BatchSplineData3D& spl, std::span<const double> y, const std::string& who,
                const std::array<const char*, 3>& table_name, TableSolver&& solve_table) {
  // The sizes are taken from spl, so set_fields must have run and coeff must already be allocated
  // to nq * n1 * n2 * n3 * N1 * N2 * N3 values.
  const size_t nq = static_cast<size_t>(spl.num_quantities);
  const size_t N1 = static_cast<size_t>(spl.num_points[0]);
  const size_t N2 = static_cast<size_t>(spl.num_points[1]);
  const size_t N3 = static_cast<size_t>(spl.num_points[2]);
  const size_t n1 = static_cast<size_t>(spl.order[0]) + 1;
  const size_t n2 = static_cast<size_t>(spl.order[1]) + 1;
  const size_t n3 = static_cast<size_t>(spl.order[2]) + 1;
  double* coeff = spl.coeff.data();
  // Coefficient (q, k1, k2, k3) of node (i1, i2, i3).
  auto at = [&](size_t q, size_t k1, size_t k2, size_t k3, size_t i1, size_t i2, size_t i3) {
    // Example with nq 2 and all orders 3 (n = 4): q 1 with every power and node 0 is index 1, and
    // power k1 1 of quantity 0 is index 2.
    return q + nq * (k1 + n1 * (k2 + n2 * (k3 + n3 * (i1 + N1 * (i2 + N2 * i3)))));
  };
  spline_line_workspace ws;
  auto pass = [&](int dim, size_t lines, auto&& gather, auto&& scatter) {
    // The workspace is sized again for each pass, because the order and point count differ between
    // dimensions.
    ws.reserve(spl.order[dim], spl.num_points[dim],
               allocation_failure::says(who + ": Allocation failed for " + table_name[dim]));
    // Each pass hands the solver a count of independent lines. The solver pulls a line's samples
    // through gather and returns each coefficient through scatter, indexed by line, point and
    // power.
    solve_spline_lines(spl.order[dim], spl.periodic[dim], spl.num_points[dim], spl.h_step[dim],
                       lines, gather, scatter, ws, solve_table);
  };

  // Dimension 3: line (q, i1, i2); samples from y.
  pass(
      2, nq * N1 * N2,
      [&](size_t line, int i3) {
        const size_t q = line % nq, node = line / nq;
        return y[node + N1 * N2 * (static_cast<size_t>(i3) + N3 * q)];
      },
      [&](size_t line, int i3, int k3, double v) {
        const size_t q = line % nq, node = line / nq;
        coeff[at(q, 0, 0, static_cast<size_t>(k3), node % N1, node / N1, static_cast<size_t>(i3))] =
            v;
      });
  // Dimension 2: line (q, k3, i1, i3).
  pass(
      1, nq * n3 * N1 * N3,
      [&](size_t line, int i2) {
        // This pass reads the dimension 3 results in the k1 = k2 = 0 slots. Here node = i1 + N1 *
        // i3, and every k3 gives a separate line, so there are nq * n3 * N1 * N3 lines.
        const size_t q = line % nq, k3 = (line / nq) % n3, node = line / (nq * n3);
        return coeff[at(q, 0, 0, k3, node % N1, static_cast<size_t>(i2), node / N1)];
      },
      [&](size_t line, int i2, int k2, double v) {
        const size_t q = line % nq, k3 = (line / nq) % n3, node = line / (nq * n3);
        coeff[at(q, 0, static_cast<size_t>(k2), k3, node % N1, static_cast<size_t>(i2),
                 node / N1)] = v;
      });
  // Dimension 1: line (q, k2, k3, i2, i3).
  pass(
      0, nq * n2 * n3 * N2 * N3,
      [&](size_t line, int i1) {
        // The last pass reads the k1 = 0 slots for every (k2, k3) pair with node = i2 + N2 * i3
        // and writes all n1 powers, which finishes every coefficient of the block.
        const size_t q = line % nq, k2 = (line / nq) % n2, k3 = (line / (nq * n2)) % n3;
        const size_t node = line / (nq * n2 * n3);
        return coeff[at(q, 0, k2, k3, static_cast<size_t>(i1), node % N2, node / N2)];
      },
      [&](size_t line, int i1, int k1, double v) {
        const size_t q = line % nq, k2 = (line / nq) % n2, k3 = (line / (nq * n2)) % n3;
        const size_t node = line / (nq * n2 * n3);
        coeff[at(q, static_cast<size_t>(k1), k2, k3, static_cast<size_t>(i1), node % N2,
                 node / N2)] = v;
      });
}

// ---------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------

// Cell and offset of coordinate x of dimension j. A periodic coordinate is
// reduced into [x_min, x_min + P) first; UseInv selects (x - x_min) *
// inv_h_step instead of (x - x_min) / h_step.
template <wrap_mode W, bool UseInv>
cell_t locate_dimension(const BatchSplineData3D& spl, int j, double x) {
  // Only periodic dimensions are wrapped. A non-periodic x outside the grid goes to locate_cell as
  // it is.
  if (spl.periodic[j]) x = wrap_into_period<W>(x, spl.x_min[j], spl.period_length[j]);
  const double x_norm =
      UseInv ? (x - spl.x_min[j]) * spl.inv_h_step[j] : (x - spl.x_min[j]) / spl.h_step[j];
  // N - 2 is the last cell index, because N points bound N - 1 cells.
  return locate_cell(x_norm, spl.h_step[j], spl.num_points[j] - 2);
}

template <wrap_mode W, bool UseInv>
std::array<cell_t, 3> locate(const BatchSplineData3D& spl, std::array<double, 3> x) {
  // Each dimension is located on its own, so every component of x is wrapped or clamped
  // separately.
  return {locate_dimension<W, UseInv>(spl, 0, x[0]), locate_dimension<W, UseInv>(spl, 1, x[1]),
          locate_dimension<W, UseInv>(spl, 2, x[2])};
}

// Coefficients per node: nq (o1 + 1)(o2 + 1)(o3 + 1).
size_t block_size(const BatchSplineData3D& spl) {
  return static_cast<size_t>(spl.num_quantities) * static_cast<size_t>(spl.order[0] + 1) *
         static_cast<size_t>(spl.order[1] + 1) * static_cast<size_t>(spl.order[2] + 1);
}

// Coefficients of one cell: c[q + nq * (k1 + n1 * (k2 + n2 * k3))].
const double* cell_block(const BatchSplineData3D& spl, const std::array<cell_t, 3>& cells) {
  // set_batch_splines_3d_grid leaves coeff empty, so a grid set up that way must be evaluated
  // through the radial-cell overload instead.
  assert(!spl.coeff.empty() && "batch spline evaluated before construction");
  // The node index i1 + N1 * (i2 + N2 * i3) matches the node part of run_passes' layout. Each node
  // owns one contiguous block of block_size values.
  const size_t node =
      static_cast<size_t>(cells[0].index) +
      static_cast<size_t>(spl.num_points[0]) *
          (static_cast<size_t>(cells[1].index) +
           static_cast<size_t>(spl.num_points[1]) * static_cast<size_t>(cells[2].index));
  return spl.coeff.data() + block_size(spl) * node;
}

// The same from a source of radial cells.
const double* cell_block(const BatchSplineData3D& spl, batch_radial_cells& source,
                         const std::array<cell_t, 3>& cells) {
  // The source gives one array per radial index i1 that holds N2 * N3 consecutive blocks,
  // addressed by i2 + N2 * i3.
  const size_t angular =
      static_cast<size_t>(cells[1].index) +
      static_cast<size_t>(spl.num_points[1]) * static_cast<size_t>(cells[2].index);
  return source.cell(cells[0].index) + block_size(spl) * angular;
}

// Which outputs the nested Horner evaluation produces: values; values and
// gradients; those and d11, d12, d13; or everything up to the six second
// derivatives.
enum class deriv_t { value, grad, rmix, hess };

// Largest number of (k2, k3) power combinations (orders are at most 5).
constexpr int kMaxCombos = 36;

// Nested Horner schemes for one quantity, dimension 1 innermost:
//   s = sum_k3 t3^k3 sum_k2 t2^k2 sum_k1 t1^k1 c(k1, k2, k3),
// each sum evaluated by Horner from the top power down, and each derivative
// by a Horner scheme of its own over the coefficients times the falling
// factorial of its power. c points at the quantity's first coefficient of
// the cell, nq is the stride between powers. O1, O2, O3 are compile-time
// orders when non-zero, otherwise taken from ord.
//
// The innermost sums over k1 are computed for all (k2, k3) at once: the
// combinations are independent, so the processor overlaps their Horner
// chains instead of waiting on one chain at a time. All scratch is fixed
// size on the stack; nothing is allocated. Outputs: y, dy[0..2] and d2[0..5]
// (hess: 11, 12, 13, 22, 23, 33) or d2[0..2] (rmix: 11, 12, 13).
//
// The levels are two functions: the sums over k1 (radial_sums) and those
// over k2 and k3 (angular_sums), so that a caller fixed at one coordinate of
// dimension 1 can form the first once and keep it (batch_spline_slice).

// Level 1 (over k1) for every combination m = k2 + n2 * k3 of one quantity:
// value v, d/dt1 v1, d2/dt1^2 v11.
template <int O1, int O2, int O3, deriv_t D>
void radial_sums(const double* c, size_t nq, const std::array<int, 3>& ord, double t1, double* v,
                 double* v1, double* v11) {
  // G enables the first derivative in t1 and R enables the second. The value-only path never
  // touches v1 or v11.
  constexpr bool G = D != deriv_t::value;
  constexpr bool R = D == deriv_t::rmix || D == deriv_t::hess;
  const int o1 = O1 ? O1 : ord[0];
  const int n1 = o1 + 1;
  const int nc = ((O2 ? O2 : ord[1]) + 1) * ((O3 ? O3 : ord[2]) + 1);
  // In the layout q + nq * (k1 + n1 * (k2 + n2 * k3)), combination m = k2 + n2 * k3 starts nq * n1
  // values after m - 1.
  const size_t stride = nq * static_cast<size_t>(n1);  // between (k2, k3) combinations
  {
    // The Horner chains start at the top power: the value with c(o1), the first derivative with o1
    // * c(o1) and the second with o1 (o1 - 1) * c(o1).
    const double* top = c + nq * static_cast<size_t>(o1);
    const double f1 = static_cast<double>(o1);
    const double f2 = static_cast<double>(o1 * (o1 - 1));
    for (int m = 0; m < nc; ++m) {
      const double cm = top[stride * static_cast<size_t>(m)];
      v[m] = cm;
      if constexpr (G) v1[m] = f1 * cm;
      if constexpr (R) v11[m] = f2 * cm;
    }
  }
  // Each step multiplies by t1 and adds the next lower coefficient. A derivative chain adds k1 *
  // c(k1) or k1 (k1 - 1) * c(k1) and stops once that factor is zero. Example with order 3: v1 ends
  // as 3 c3 t1^2 + 2 c2 t1 + c1.
  for (int k1 = o1 - 1; k1 >= 0; --k1) {
    const double* ck = c + nq * static_cast<size_t>(k1);
    for (int m = 0; m < nc; ++m) v[m] = ck[stride * static_cast<size_t>(m)] + t1 * v[m];
    if constexpr (G) {
      if (k1 >= 1) {
        const double f = static_cast<double>(k1);
        for (int m = 0; m < nc; ++m) v1[m] = f * ck[stride * static_cast<size_t>(m)] + t1 * v1[m];
      }
    }
    if constexpr (R) {
      if (k1 >= 2) {
        const double f = static_cast<double>(k1 * (k1 - 1));
        for (int m = 0; m < nc; ++m) v11[m] = f * ck[stride * static_cast<size_t>(m)] + t1 * v11[m];
      }
    }
  }
}

// Levels 2 (over k2) and 3 (over k3) from the sums of level 1.
template <int O2, int O3, deriv_t D>
void angular_sums(const double* v, const double* v1, const double* v11,
                  const std::array<int, 3>& ord, double t2, double t3, double* y, double* dy,
                  double* d2) {
  // H adds the derivatives in dimensions 2 and 3 (22, 23, 33). R alone gives only the mixed terms
  // with dimension 1.
  constexpr bool G = D != deriv_t::value;
  constexpr bool R = D == deriv_t::rmix || D == deriv_t::hess;
  constexpr bool H = D == deriv_t::hess;
  const int o2 = O2 ? O2 : ord[1];
  const int o3 = O3 ? O3 : ord[2];
  const int n2 = o2 + 1;

  // Level 2 (over k2) for every k3.
  double wv[6] = {}, w1[6] = {}, w2[6] = {}, w11[6] = {}, w12[6] = {}, w22[6] = {};
  for (int k3 = 0; k3 <= o3; ++k3) {
    const int top = o2 + n2 * k3;
    const double f1 = static_cast<double>(o2);
    const double f2 = static_cast<double>(o2 * (o2 - 1));
    // The names follow the outputs: a1 carries d/dt1 (from v1), a2 d/dt2, a11 d2/dt1^2, a12 d2/dt1
    // dt2 and a22 d2/dt2^2.
    double av = v[top], a1 = 0.0, a2 = 0.0, a11 = 0.0, a12 = 0.0, a22 = 0.0;
    if constexpr (G) {
      a1 = v1[top];
      a2 = f1 * v[top];
    }
    if constexpr (R) {
      a11 = v11[top];
      a12 = f1 * v1[top];
    }
    if constexpr (H) a22 = f2 * v[top];
    for (int k2 = o2 - 1; k2 >= 0; --k2) {
      const int m = k2 + n2 * k3;
      av = v[m] + t2 * av;
      if constexpr (G) a1 = v1[m] + t2 * a1;
      if constexpr (R) a11 = v11[m] + t2 * a11;
      // At k2 = 0 the falling factorial of the t2 derivative is zero, so that coefficient is left
      // out of its chain, as in radial_sums.
      if (k2 >= 1) {
        const double f = static_cast<double>(k2);
        if constexpr (G) a2 = f * v[m] + t2 * a2;
        if constexpr (R) a12 = f * v1[m] + t2 * a12;
      }
      if constexpr (H) {
        if (k2 >= 2) a22 = static_cast<double>(k2 * (k2 - 1)) * v[m] + t2 * a22;
      }
    }
    wv[k3] = av;
    w1[k3] = a1;
    w2[k3] = a2;
    w11[k3] = a11;
    w12[k3] = a12;
    w22[k3] = a22;
  }

  // Level 3 (over k3): the outputs.
  {
    const double f1 = static_cast<double>(o3);
    const double f2 = static_cast<double>(o3 * (o3 - 1));
    // Level 3 treats dimension 3 the same way: s3, s13, s23 and s33 use falling factorials of k3,
    // while the others carry earlier derivatives through a plain Horner step in t3.
    double sy = wv[o3], s1 = 0.0, s2 = 0.0, s3 = 0.0, s11 = 0.0, s12 = 0.0, s13 = 0.0;
    double s22 = 0.0, s23 = 0.0, s33 = 0.0;
    if constexpr (G) {
      s1 = w1[o3];
      s2 = w2[o3];
      s3 = f1 * wv[o3];
    }
    if constexpr (R) {
      s11 = w11[o3];
      s12 = w12[o3];
      s13 = f1 * w1[o3];
    }
    if constexpr (H) {
      s22 = w22[o3];
      s23 = f1 * w2[o3];
      s33 = f2 * wv[o3];
    }
    for (int k3 = o3 - 1; k3 >= 0; --k3) {
      sy = wv[k3] + t3 * sy;
      if constexpr (G) {
        s1 = w1[k3] + t3 * s1;
        s2 = w2[k3] + t3 * s2;
      }
      if constexpr (R) {
        s11 = w11[k3] + t3 * s11;
        s12 = w12[k3] + t3 * s12;
      }
      if constexpr (H) s22 = w22[k3] + t3 * s22;
      if (k3 >= 1) {
        const double f = static_cast<double>(k3);
        if constexpr (G) s3 = f * wv[k3] + t3 * s3;
        if constexpr (R) s13 = f * w1[k3] + t3 * s13;
        if constexpr (H) s23 = f * w2[k3] + t3 * s23;
      }
      if constexpr (H) {
        if (k3 >= 2) s33 = static_cast<double>(k3 * (k3 - 1)) * wv[k3] + t3 * s33;
      }
    }
    *y = sy;
    // dy and d2 are written only when D asks for them, so callers can pass null for unused
    // outputs.
    if constexpr (G) {
      dy[0] = s1;
      dy[1] = s2;
      dy[2] = s3;
    }
    if constexpr (R) {
      d2[0] = s11;
      d2[1] = s12;
      d2[2] = s13;
    }
    if constexpr (H) {
      d2[3] = s22;
      d2[4] = s23;
      d2[5] = s33;
    }
  }
}

template <int O1, int O2, int O3, deriv_t D>
void nested_horner(const double* c, size_t nq, const std::array<int, 3>& ord, double t1, double t2,
                   double t3, double* y, double* dy, double* d2) {
  // The scratch has room for the largest order. v1 and v11 stay unwritten on paths that never read
  // them.
  double v[kMaxCombos], v1[kMaxCombos], v11[kMaxCombos];
  radial_sums<O1, O2, O3, D>(c, nq, ord, t1, v, v1, v11);
  angular_sums<O2, O3, D>(v, v1, v11, ord, t2, t3, y, dy, d2);
}

// Evaluates all quantities of one point, one quantity after the other (the
// cell's coefficients stay in the first-level cache meanwhile), with a kernel
// specialised for order 5 in every dimension.
template <deriv_t D, wrap_mode W, bool UseInv, class... Source>
void evaluate_point(const BatchSplineData3D& spl, std::array<double, 3> x, double* y, double* dy,
                    double* d2, Source&... source) {
  // source is empty or one batch_radial_cells, which picks the matching cell_block overload at
  // compile time.
  const auto cells = locate<W, UseInv>(spl, x);
  const double* block = cell_block(spl, source..., cells);
  const size_t nq = static_cast<size_t>(spl.num_quantities);
  const double t1 = cells[0].t, t2 = cells[1].t, t3 = cells[2].t;
  // All-order-5 grids get fixed loop bounds. Every other mix of orders uses the runtime orders
  // from spl.order.
  const bool all5 = spl.order[0] == 5 && spl.order[1] == 5 && spl.order[2] == 5;
  constexpr size_t S = D == deriv_t::hess ? 6 : 3;
  for (size_t q = 0; q < nq; ++q) {
    // The outputs are per quantity: y[q], dy[3q..3q+2] and d2 in steps of S. Example with hess and
    // q 1: dy[3..5] and d2[6..11].
    double* dyq = (D == deriv_t::value) ? nullptr : dy + 3 * q;
    double* d2q = (D == deriv_t::rmix || D == deriv_t::hess) ? d2 + S * q : nullptr;
    if (all5)
      nested_horner<5, 5, 5, D>(block + q, nq, spl.order, t1, t2, t3, y + q, dyq, d2q);
    else
      nested_horner<0, 0, 0, D>(block + q, nq, spl.order, t1, t2, t3, y + q, dyq, d2q);
  }
}

// Up to third derivatives by power tables: per dimension P_r(k) =
// k(k-1)...(k-r+1) t^(k-r) (zero where the factor vanishes), and every output
// accumulates coeff * P(k1) * P(k2) * P(k3) over one sweep of the cell's
// coefficients; zero coefficients are skipped.
void evaluate_point_der3(const BatchSplineData3D& spl, std::array<double, 3> x, double* y,
                         double* dy, double* d2y, double* d3y) {
  // This uses the same location rules as der2: modulo wrap outside the period and multiplication
  // by inv_h_step.
  const auto cells = locate<wrap_mode::modulo_if_outside, true>(spl, x);
  const double* block = cell_block(spl, cells);
  const size_t nq = static_cast<size_t>(spl.num_quantities);

  // Zero start leaves P[j][r][k] at zero where k < r or k > order, so those powers add nothing.
  double P[3][4][6] = {};
  for (int j = 0; j < 3; ++j) {
    const double t = cells[j].t;
    double pw[6];
    pw[0] = 1.0;
    // Example: t 0.5 and k 3 give P0 0.125, P1 3 * 0.25 = 0.75, P2 6 * 0.5 = 3 and P3 6.
    for (int k = 1; k <= spl.order[j]; ++k) pw[k] = pw[k - 1] * t;
    for (int k = 0; k <= spl.order[j]; ++k) {
      P[j][0][k] = pw[k];
      if (k >= 1) P[j][1][k] = static_cast<double>(k) * pw[k - 1];
      if (k >= 2) P[j][2][k] = static_cast<double>(k * (k - 1)) * pw[k - 2];
      if (k >= 3) P[j][3][k] = static_cast<double>(k * (k - 1) * (k - 2)) * pw[k - 3];
    }
  }

  // All outputs are accumulated with +=, so they must start at zero: nq values, 3 nq gradients, 6
  // nq second and 10 nq third derivatives.
  std::fill_n(y, nq, 0.0);
  std::fill_n(dy, 3 * nq, 0.0);
  std::fill_n(d2y, 6 * nq, 0.0);
  std::fill_n(d3y, 10 * nq, 0.0);

  const size_t n1 = static_cast<size_t>(spl.order[0]) + 1;
  const size_t n2 = static_cast<size_t>(spl.order[1]) + 1;
  for (int k3 = 0; k3 <= spl.order[2]; ++k3) {
    const double c0 = P[2][0][k3], c1 = P[2][1][k3], c2 = P[2][2][k3], c3 = P[2][3][k3];
    for (int k2 = 0; k2 <= spl.order[1]; ++k2) {
      const double b0 = P[1][0][k2], b1 = P[1][1][k2], b2 = P[1][2][k2], b3 = P[1][3][k2];
      for (int k1 = 0; k1 <= spl.order[0]; ++k1) {
        const double a0 = P[0][0][k1], a1 = P[0][1][k1], a2 = P[0][2][k1], a3 = P[0][3][k1];
        // cq points at power (k1, k2, k3) of quantity 0. Quantities are adjacent, so the inner
        // loop reads the block sequentially.
        const double* cq =
            block + nq * (static_cast<size_t>(k1) +
                          n1 * (static_cast<size_t>(k2) + n2 * static_cast<size_t>(k3)));
        for (size_t q = 0; q < nq; ++q) {
          const double c = cq[q];
          // A zero coefficient would only add zero products, so skipping it saves the
          // multiplications.
          if (c == 0.0) continue;
          // Products in the order coeff * P(k1) * P(k2) * P(k3).
          const double ca0 = c * a0, ca1 = c * a1, ca2 = c * a2, ca3 = c * a3;
          const double p00 = ca0 * b0, p10 = ca1 * b0, p20 = ca2 * b0, p30 = ca3 * b0;
          const double p01 = ca0 * b1, p11 = ca1 * b1, p21 = ca2 * b1;
          const double p02 = ca0 * b2, p12 = ca1 * b2;
          const double p03 = ca0 * b3;
          y[q] += p00 * c0;
          double* g = dy + 3 * q;
          // The index pN M means the dimension 1 derivative order N and the dimension 2 order M.
          // Multiplying by c0 to c3 adds the dimension 3 order.
          g[0] += p10 * c0;
          g[1] += p01 * c0;
          g[2] += p00 * c1;
          double* h = d2y + 6 * q;
          // Second derivatives are stored as 11, 12, 13, 22, 23, 33.
          h[0] += p20 * c0;
          h[1] += p11 * c0;
          h[2] += p10 * c1;
          h[3] += p02 * c0;
          h[4] += p01 * c1;
          h[5] += p00 * c2;
          double* u = d3y + 10 * q;
          // Third derivatives are stored as 111, 112, 113, 122, 123, 133, 222, 223, 233, 333.
          u[0] += p30 * c0;
          u[1] += p21 * c0;
          u[2] += p20 * c1;
          u[3] += p12 * c0;
          u[4] += p11 * c1;
          u[5] += p10 * c2;
          u[6] += p03 * c0;
          u[7] += p02 * c1;
          u[8] += p01 * c2;
          u[9] += p00 * c3;
        }
      }
    }
  }
}

void evaluate_many_values(const BatchSplineData3D& spl, std::span<const double> x,
                          std::array<int, 2> x_shape, std::span<double> y_batch,
                          std::array<int, 2> y_shape, const char* msg_x, const char* msg_dim1,
                          const char* msg_dim2) {
  // x is 3 by m with a point's coordinates adjacent. y_batch is ld by m with ld at least nq, and
  // rows past nq of each column are not written.
  if (x_shape[0] != 3) stop_with_message(msg_x);
  if (y_shape[0] < spl.num_quantities) stop_with_message(msg_dim1);
  if (y_shape[1] != x_shape[1]) stop_with_message(msg_dim2);
  // A negative point count is treated as zero points.
  const size_t m = static_cast<size_t>(std::max(x_shape[1], 0));
  const size_t ld = static_cast<size_t>(y_shape[0]);
  assert(x.size() >= 3 * m && y_batch.size() >= ld * m);
  for (size_t p = 0; p < m; ++p) {
    // Value-only evaluation here uses trunc wrapping and division by h_step, the same as
    // evaluate_batch_splines_3d.
    evaluate_point<deriv_t::value, wrap_mode::trunc, false>(
        spl, {x[3 * p], x[3 * p + 1], x[3 * p + 2]}, y_batch.data() + ld * p, nullptr, nullptr);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Public interface
// ---------------------------------------------------------------------------

void construct_batch_splines_3d(std::array<double, 3> x_min, std::array<double, 3> x_max,
                                std::span<const double> y, std::array<int, 3> num_points,
                                int num_quantities, std::array<int, 3> order,
                                std::array<bool, 3> periodic, BatchSplineData3D& spl) {
  // The grid is checked before any field of spl changes, so a rejected call leaves spl's fields as
  // they were.
  const std::string who = "construct_batch_splines_3d";
  check_grid(num_points, num_quantities, order, who);
  check_y_size(y, num_points, num_quantities, who);

  set_fields(x_min, x_max, num_points, num_quantities, order, periodic, spl);
  const std::initializer_list<extent_t> extents = {num_quantities, order[0] + 1,  order[1] + 1,
                                                   order[2] + 1,   num_points[0], num_points[1],
                                                   num_points[2]};
  const std::optional<size_t> count = checked_element_count(extents);
  // A coeff of the right size is kept and overwritten in place. The last pass writes every
  // element, so stale values do not survive.
  if (!count || spl.coeff.size() != *count) {
    release(spl.coeff);
    allocate_zeroed(spl.coeff, extents,
                    allocation_failure::says(who + ": Allocation failed for coeff"));
  }
  // One table solver serves all three dimensions, so all three reserve messages name the same
  // table.
  run_passes(spl, y, who, {"splcoe", "splcoe", "splcoe"}, spl_table_solver{});
}

void construct_batch_splines_3d_resident(std::array<double, 3> x_min, std::array<double, 3> x_max,
                                         std::span<const double> y, std::array<int, 3> num_points,
                                         int num_quantities, std::array<int, 3> order,
                                         std::array<bool, 3> periodic, BatchSplineData3D& spl) {
  // This forwards unchanged to the plain constructor.
  construct_batch_splines_3d(x_min, x_max, y, num_points, num_quantities, order, periodic, spl);
}

void construct_batch_splines_3d_resident_device(
    std::array<double, 3> x_min, std::array<double, 3> x_max, std::span<const double> y,
    std::array<int, 3> num_points, int num_quantities, std::array<int, 3> order,
    std::array<bool, 3> periodic, BatchSplineData3D& spl) {
  // This also forwards unchanged to the plain constructor.
  construct_batch_splines_3d(x_min, x_max, y, num_points, num_quantities, order, periodic, spl);
}

void construct_batch_splines_3d_lines(std::array<double, 3> x_min, std::array<double, 3> x_max,
                                      std::span<const double> y, std::array<int, 3> num_points,
                                      int num_quantities, std::array<int, 3> order,
                                      std::array<bool, 3> periodic, BatchSplineData3D& spl) {
  const std::string who = "construct_batch_splines_3d_lines";
  // coeff is released before any check, so this constructor always allocates anew, unlike
  // construct_batch_splines_3d, which keeps a coeff of matching size.
  release(spl.coeff);
  for (int j = 0; j < 3; ++j)
    if (num_points[j] < 2) stop_with_message(who + ": Need at least 2 points");
  if (num_quantities < 1) stop_with_message(who + ": Need at least 1 quantity");
  // Singular here, unlike the plain constructor's "Orders must be ...".
  for (int j = 0; j < 3; ++j)
    if (order[j] < 3 || order[j] > 5) stop_with_message(who + ": Order must be between 3 and 5");
  for (int j = 0; j < 3; ++j) {
    const std::string dim = std::to_string(j + 1);
    // The line solvers need more points at higher order. Example: order 4 with 4 points stops, and
    // order 5 needs 6.
    if (order[j] == 3 && periodic[j] && num_points[j] == 2)
      stop_with_message(who + ": Need at least 3 points for periodic order(" + dim + ")=3");
    if (order[j] == 4 && num_points[j] < 5)
      stop_with_message(who + ": Need at least 5 points for order(" + dim + ")=4");
    if (order[j] == 5 && num_points[j] < 6)
      stop_with_message(who + ": Need at least 6 points for order(" + dim + ")=5");
  }
  check_y_size(y, num_points, num_quantities, who);

  set_fields(x_min, x_max, num_points, num_quantities, order, periodic, spl);
  allocate_zeroed(spl.coeff,
                  {num_quantities, order[0] + 1, order[1] + 1, order[2] + 1, num_points[0],
                   num_points[1], num_points[2]},
                  allocation_failure::says(who + ": Allocation failed for coeff"));
  // The line-wise solvers (for periodic cubics a different elimination than
  // spl_per's) on a work table work(1:n, 1, 0:order), point index fastest.
  std::vector<double> work;
  // The table holds a line point by point with the powers fastest (table[k + rows * i]). work is
  // the transpose (work[i + points * k]). Only the samples in power 0 are copied in, the line is
  // built in work, and all powers are copied back.
  run_passes(spl, y, who, {"work1", "work2", "work3"},
             [&work, &who](int order, bool periodic, int n, double h, std::span<double> table) {
               const size_t rows = static_cast<size_t>(order) + 1;
               const size_t points = static_cast<size_t>(n);
               // work is reallocated and zeroed for every line, so no line sees another line's
               // results.
               allocate_zeroed(work, {rows, points},
                               allocation_failure::says(who + ": Allocation failed for work"));
               for (size_t i = 0; i < points; ++i) work[i] = table[rows * i];
               spl_build_line_inplace(order, periodic, n, h, work, 1, 0);
               for (size_t i = 0; i < points; ++i)
                 for (size_t k = 0; k < rows; ++k) table[k + rows * i] = work[i + points * k];
             });
}

// This is false after set_batch_splines_3d_grid or destroy_batch_splines_3d, because both release
// coeff.
bool is_constructed(const BatchSplineData3D& spl) { return !spl.coeff.empty(); }

void destroy_batch_splines_3d(BatchSplineData3D& spl) { release(spl.coeff); }

// This function does nothing; spl is left unchanged.
void destroy_batch_splines_3d_device_only(BatchSplineData3D& /*spl*/) {}

void evaluate_batch_splines_3d(const BatchSplineData3D& spl, std::array<double, 3> x,
                               std::span<double> y) {
  // Only values are produced, nq of them at y[0..nq-1].
  evaluate_point<deriv_t::value, wrap_mode::trunc, false>(spl, x, y.data(), nullptr, nullptr);
}

void evaluate_batch_splines_3d_der(const BatchSplineData3D& spl, std::array<double, 3> x,
                                   std::span<double> y, std::span<double> dy) {
  // dy receives three gradients per quantity at dy[3q..3q+2].
  evaluate_point<deriv_t::grad, wrap_mode::modulo, false>(spl, x, y.data(), dy.data(), nullptr);
}

void evaluate_batch_splines_3d_der2(const BatchSplineData3D& spl, std::array<double, 3> x,
                                    std::span<double> y, std::span<double> dy,
                                    std::span<double> d2y) {
  // d2y receives six second derivatives per quantity, ordered 11, 12, 13, 22, 23, 33.
  evaluate_point<deriv_t::hess, wrap_mode::modulo_if_outside, true>(spl, x, y.data(), dy.data(),
                                                                    d2y.data());
}

void set_batch_splines_3d_grid(std::array<double, 3> x_min, std::array<double, 3> x_max,
                               std::array<int, 3> num_points, int num_quantities,
                               std::array<int, 3> order, std::array<bool, 3> periodic,
                               BatchSplineData3D& spl) {
  // Messages carry the plain constructor's name. After this call coeff is empty, and evaluation
  // must use the overloads that take batch_radial_cells.
  const std::string who = "construct_batch_splines_3d";
  check_grid(num_points, num_quantities, order, who);
  release(spl.coeff);
  set_fields(x_min, x_max, num_points, num_quantities, order, periodic, spl);
}

void evaluate_batch_splines_3d_der(const BatchSplineData3D& grid, batch_radial_cells& cells,
                                   std::array<double, 3> x, std::span<double> y,
                                   std::span<double> dy) {
  // The grid supplies sizes and location only. The coefficient blocks come from cells, indexed by
  // the radial cell of x[0].
  evaluate_point<deriv_t::grad, wrap_mode::modulo, false>(grid, x, y.data(), dy.data(), nullptr,
                                                          cells);
}

void evaluate_batch_splines_3d_der2(const BatchSplineData3D& grid, batch_radial_cells& cells,
                                    std::array<double, 3> x, std::span<double> y,
                                    std::span<double> dy, std::span<double> d2y) {
  evaluate_point<deriv_t::hess, wrap_mode::modulo_if_outside, true>(grid, x, y.data(), dy.data(),
                                                                    d2y.data(), cells);
}

namespace {

// The slice follows evaluate_batch_splines_3d_der: modulo wrap, division by
// the step.
constexpr wrap_mode slice_wrap = wrap_mode::modulo;
// Slices therefore locate x1, x2 and x3 exactly as evaluate_batch_splines_3d_der does.
constexpr bool slice_inv = false;

bool all_order_5(const BatchSplineData3D& spl) {
  return spl.order[0] == 5 && spl.order[1] == 5 && spl.order[2] == 5;
}

size_t slice_combos(const BatchSplineData3D& spl) {
  // This is the number of (k2, k3) pairs, 36 for orders 5.
  return static_cast<size_t>(spl.order[1] + 1) * static_cast<size_t>(spl.order[2] + 1);
}

template <deriv_t D>
void slice_angular(const batch_spline_slice& slice, int q, double x2, double x3, double* y,
                   double* dy) {
  // Only dimensions 2 and 3 are located here. Dimension 1 was fixed when the slice was made.
  const BatchSplineData3D& g = slice.grid;
  const cell_t c2 = locate_dimension<slice_wrap, slice_inv>(g, 1, x2);
  const cell_t c3 = locate_dimension<slice_wrap, slice_inv>(g, 2, x3);
  const size_t nc = slice_combos(g);
  const size_t a = static_cast<size_t>(c2.index) +
                   static_cast<size_t>(g.num_points[1]) * static_cast<size_t>(c3.index);
  // Each (angular node, quantity) pair owns 2 nc doubles: nc values v, then nc radial derivatives
  // v1. Without v11 only value and grad are valid for D.
  const double* v = slice.sums.data() +
                    2 * nc * (static_cast<size_t>(q) + static_cast<size_t>(g.num_quantities) * a);
  if (all_order_5(g))
    angular_sums<5, 5, D>(v, v + nc, nullptr, g.order, c2.t, c3.t, y, dy, nullptr);
  else
    angular_sums<0, 0, D>(v, v + nc, nullptr, g.order, c2.t, c3.t, y, dy, nullptr);
}

}  // namespace

batch_slice_location locate_batch_slice(const BatchSplineData3D& grid, double x1) {
  // This locates x1 by the same rules make_batch_spline_slice uses, so callers can tell which
  // radial cell a slice would use.
  const cell_t c = locate_dimension<slice_wrap, slice_inv>(grid, 0, x1);
  return {c.index, c.t};
}

// The statements of radial_sums for a single combination.
void batch_slice_sums(const double* c, std::ptrdiff_t stride, int o1, double t, double& v,
                      double& v1) {
  // stride is the distance in doubles between successive powers k1. Example: order 3, c = 1, 2, 0,
  // 1 and t 2 give v 13 and v1 14.
  const double top = c[stride * o1];
  v = top;
  v1 = static_cast<double>(o1) * top;
  for (int k1 = o1 - 1; k1 >= 0; --k1) {
    const double ck = c[stride * k1];
    v = ck + t * v;
    if (k1 >= 1) v1 = static_cast<double>(k1) * ck + t * v1;
  }
}

void make_batch_spline_slice(const BatchSplineData3D& grid, batch_radial_cells& cells, double x1,
                             batch_spline_slice& slice) {
  // The copied grid drops its coefficients, so a slice keeps only the grid fields and its own
  // sums.
  slice.grid = grid;
  release(slice.grid.coeff);
  slice.x1 = x1;
  const cell_t c1 = locate_dimension<slice_wrap, slice_inv>(grid, 0, x1);
  const size_t nq = static_cast<size_t>(grid.num_quantities);
  const size_t nc = slice_combos(grid);
  const size_t angular =
      static_cast<size_t>(grid.num_points[1]) * static_cast<size_t>(grid.num_points[2]);
  // sums holds 2 nc * nq * N2 * N3 doubles in the order slice_angular reads them.
  allocate_zeroed(slice.sums, {2 * nc, nq, angular},
                  allocation_failure::names("sums of a batch spline slice"));
  // One radial cell's array serves the whole slice, because x1 and hence i1 are fixed.
  const double* cell = cells.cell(c1.index);
  const size_t B = block_size(grid);
  for (size_t a = 0; a < angular; ++a) {
    for (size_t q = 0; q < nq; ++q) {
      double* v = slice.sums.data() + 2 * nc * (q + nq * a);
      // Only v and v1 are formed (grad), which matches the two halves slice_angular reads.
      if (all_order_5(grid))
        radial_sums<5, 5, 5, deriv_t::grad>(cell + B * a + q, nq, grid.order, c1.t, v, v + nc,
                                            nullptr);
      else
        radial_sums<0, 0, 0, deriv_t::grad>(cell + B * a + q, nq, grid.order, c1.t, v, v + nc,
                                            nullptr);
    }
  }
}

void evaluate_batch_spline_slice_der(const batch_spline_slice& slice, int q, double x2, double x3,
                                     double& y, std::array<double, 3>& dy) {
  // dy gets the derivative in dimension 1 from the stored radial sums, then those in dimensions 2
  // and 3.
  slice_angular<deriv_t::grad>(slice, q, x2, x3, &y, dy.data());
}

double evaluate_batch_spline_slice_value(const batch_spline_slice& slice, int q, double x2,
                                         double x3) {
  double y;
  // The value path reads only the first half of the pair's sums.
  slice_angular<deriv_t::value>(slice, q, x2, x3, &y, nullptr);
  return y;
}

void evaluate_batch_splines_3d_der3(const BatchSplineData3D& spl, std::array<double, 3> x,
                                    std::span<double> y, std::span<double> dy,
                                    std::span<double> d2y, std::span<double> d3y) {
  // d3y needs room for 10 nq values; y, dy and d2y need nq, 3 nq and 6 nq.
  evaluate_point_der3(spl, x, y.data(), dy.data(), d2y.data(), d3y.data());
}

void evaluate_batch_splines_3d_der2_rmix(const BatchSplineData3D& spl, std::array<double, 3> x,
                                         std::span<double> y, std::span<double> dy,
                                         std::span<double> d2y_rmix,
                                         std::array<int, 2> d2y_rmix_shape) {
  // Only d11, d12 and d13 are produced, three per quantity, so the first extent must be 3.
  if (d2y_rmix_shape[0] != 3)
    stop_with_message("evaluate_batch_splines_3d_der2_rmix: d2y_batch_rmix first dim must be 3");
  evaluate_point<deriv_t::rmix, wrap_mode::modulo_if_outside, true>(spl, x, y.data(), dy.data(),
                                                                    d2y_rmix.data());
}

void evaluate_batch_splines_3d_many(const BatchSplineData3D& spl, std::span<const double> x,
                                    std::array<int, 2> x_shape, std::span<double> y_batch,
                                    std::array<int, 2> y_batch_shape) {
  // Only the error messages differ from the resident variant.
  evaluate_many_values(spl, x, x_shape, y_batch, y_batch_shape,
                       "evaluate_batch_splines_3d_many: First dimension of x must be 3",
                       "evaluate_batch_splines_3d_many: First dimension too small",
                       "evaluate_batch_splines_3d_many: y_batch second dim mismatch");
}

void evaluate_batch_splines_3d_many_resident(const BatchSplineData3D& spl,
                                             std::span<const double> x, std::array<int, 2> x_shape,
                                             std::span<double> y_batch,
                                             std::array<int, 2> y_batch_shape) {
  // This goes through the same helper as evaluate_batch_splines_3d_many.
  evaluate_many_values(spl, x, x_shape, y_batch, y_batch_shape,
                       "evaluate_batch_splines_3d_many_resident: x first dim must be 3",
                       "evaluate_batch_splines_3d_many_resident: y_batch dim1 too small",
                       "evaluate_batch_splines_3d_many_resident: y_batch dim2 mismatch");
}

void evaluate_batch_splines_3d_many_der(const BatchSplineData3D& spl, std::span<const double> x,
                                        std::span<double> y, std::span<double> dy) {
  const size_t nq = static_cast<size_t>(spl.num_quantities);
  // The point count is x.size() / 3, so one or two trailing values of x are ignored.
  const size_t m = x.size() / 3;
  for (size_t p = 0; p < m; ++p) {
    // Point p writes y from nq * p and dy from 3 nq * p, so the outputs are packed with no
    // padding.
    evaluate_point<deriv_t::grad, wrap_mode::modulo, false>(
        spl, {x[3 * p], x[3 * p + 1], x[3 * p + 2]}, y.data() + nq * p, dy.data() + 3 * nq * p,
        nullptr);
  }
}

void evaluate_batch_splines_3d_many_der2(const BatchSplineData3D& spl, std::span<const double> x,
                                         std::span<double> y, std::span<double> dy,
                                         std::span<double> d2y) {
  const size_t nq = static_cast<size_t>(spl.num_quantities);
  const size_t m = x.size() / 3;
  for (size_t p = 0; p < m; ++p) {
    // Each point takes 6 nq second derivatives starting at d2y[6 nq p].
    evaluate_point<deriv_t::hess, wrap_mode::modulo_if_outside, true>(
        spl, {x[3 * p], x[3 * p + 1], x[3 * p + 2]}, y.data() + nq * p, dy.data() + 3 * nq * p,
        d2y.data() + 6 * nq * p);
  }
}

}  // namespace quor
