// Three-dimensional batch splines: many quantities splined as tensor products
// on one common equidistant grid, evaluated together with derivatives up to
// third order.
//
// On the cell with lower corner (i1, i2, i3) quantity q is
//   s_q = sum_{k1,k2,k3} c(q, k1, k2, k3, i1, i2, i3) t1^k1 t2^k2 t3^k3,
// t_j = x_j - x_j(i_j) in physical units, all powers ascending. Each dimension
// is regular or periodic; a periodic dimension takes N samples with the last
// equal to the first, period (N - 1) * h_step. Evaluation wraps periodic
// coordinates into the period and extrapolates with the end cells on regular
// dimensions.
//
// Array layouts (column-major, the first index fastest):
//   y input of the constructors  y(1:N1, 1:N2, 1:N3, 1:nq)
//                                -> y[i1 + N1 * (i2 + N2 * (i3 + N3 * q))]
//   values        y(1:nq)        -> y[q]
//   gradients     dy(1:3, 1:nq)  -> dy[j + 3 * q]
//   second        d2y(1:6, 1:nq) -> d2y[l + 6 * q], l: 11, 12, 13, 22, 23, 33
//   third         d3y(1:10, 1:nq)-> d3y[l + 10 * q],
//                 l: 111, 112, 113, 122, 123, 133, 222, 223, 233, 333
//   _many forms add a trailing point index: x(1:3, 1:m) -> x[j + 3 * p],
//   y(1:nq, 1:m), dy(1:3, 1:nq, 1:m), d2y(1:6, 1:nq, 1:m).
//
// The evaluators have no limit on the number of quantities: they work through
// the quantities one at a time with fixed-size scratch on the stack, so
// evaluation never allocates.
//
// The coefficient storage of the record is private to this module: callers
// build, evaluate, copy and destroy records through the functions below and
// never index `coeff` themselves.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace quor {

struct BatchSplineData3D {
  std::array<int, 3> order{};             // order per dimension, 3..5
  std::array<int, 3> num_points{};        // N1, N2, N3
  std::array<bool, 3> periodic{};         // periodicity per dimension
  std::array<double, 3> h_step{};         // steps
  std::array<double, 3> x_min{};          // first grid coordinates
  std::array<double, 3> inv_h_step{};     // 1 / h_step
  std::array<double, 3> period_length{};  // (num_points - 1) * h_step
  int num_quantities = 0;                 // nq
  // Coefficients (1:nq, 0:order1, 0:order2, 0:order3, 1:N1, 1:N2, 1:N3),
  // quantity index fastest. Empty until the record is constructed.
  // Internal: use the functions of this module.
  std::vector<double> coeff;
};

// --- construction ------------------------------------------------------------

// Splines the nq quantities of y(1:N1, 1:N2, 1:N3, 1:nq) over the box
// [x_min, x_max] with the order (3..5) and periodicity of each dimension.
// Checks before touching the record, stopping with
// "construct_batch_splines_3d: Need at least 2 points in each dimension",
// "construct_batch_splines_3d: Need at least 1 quantity",
// "construct_batch_splines_3d: Orders must be between 3 and 5" (in that
// order), or when y holds fewer than N1*N2*N3*nq values. A coefficient array
// of the right size is reused. The minimum point counts of the solvers
// (order 4: 5, order 5: 6, periodic order 3: 3) are the caller's obligation;
// construct_batch_splines_3d_lines checks them.
void construct_batch_splines_3d(std::array<double, 3> x_min, std::array<double, 3> x_max,
                                std::span<const double> y, std::array<int, 3> num_points,
                                int num_quantities, std::array<int, 3> order,
                                std::array<bool, 3> periodic, BatchSplineData3D& spl);
// Same effect as construct_batch_splines_3d.
void construct_batch_splines_3d_resident(std::array<double, 3> x_min, std::array<double, 3> x_max,
                                         std::span<const double> y, std::array<int, 3> num_points,
                                         int num_quantities, std::array<int, 3> order,
                                         std::array<bool, 3> periodic, BatchSplineData3D& spl);
void construct_batch_splines_3d_resident_device(
    std::array<double, 3> x_min, std::array<double, 3> x_max, std::span<const double> y,
    std::array<int, 3> num_points, int num_quantities, std::array<int, 3> order,
    std::array<bool, 3> periodic, BatchSplineData3D& spl);

// Builds the same record line-wise and checks the minimum point counts of
// each dimension's order as well. Releases the old coefficients first.
void construct_batch_splines_3d_lines(std::array<double, 3> x_min, std::array<double, 3> x_max,
                                      std::span<const double> y, std::array<int, 3> num_points,
                                      int num_quantities, std::array<int, 3> order,
                                      std::array<bool, 3> periodic, BatchSplineData3D& spl);

// True once the record holds coefficients (constructed and not destroyed).
bool is_constructed(const BatchSplineData3D& spl);

// Releases the coefficients; the record can be constructed again.
void destroy_batch_splines_3d(BatchSplineData3D& spl);
// Kept for interface compatibility: there is no separate device copy, so this
// does nothing.
void destroy_batch_splines_3d_device_only(BatchSplineData3D& spl);

// --- evaluation --------------------------------------------------------------
// The record must be constructed. The single-point forms do not check the
// sizes of their output spans (see the layouts above).

void evaluate_batch_splines_3d(const BatchSplineData3D& spl, std::array<double, 3> x,
                               std::span<double> y);
void evaluate_batch_splines_3d_der(const BatchSplineData3D& spl, std::array<double, 3> x,
                                   std::span<double> y, std::span<double> dy);
void evaluate_batch_splines_3d_der2(const BatchSplineData3D& spl, std::array<double, 3> x,
                                    std::span<double> y, std::span<double> dy,
                                    std::span<double> d2y);
void evaluate_batch_splines_3d_der3(const BatchSplineData3D& spl, std::array<double, 3> x,
                                    std::span<double> y, std::span<double> dy,
                                    std::span<double> d2y, std::span<double> d3y);

// Values, gradients and the three second derivatives involving dimension 1
// (d11, d12, d13) into d2y_rmix(1:3, 1:nq) of shape d2y_rmix_shape. A first
// extent other than 3 stops with "evaluate_batch_splines_3d_der2_rmix:
// d2y_batch_rmix first dim must be 3".
void evaluate_batch_splines_3d_der2_rmix(const BatchSplineData3D& spl, std::array<double, 3> x,
                                         std::span<double> y, std::span<double> dy,
                                         std::span<double> d2y_rmix,
                                         std::array<int, 2> d2y_rmix_shape);

// Values at the m points x(1:3, 1:m) (shape x_shape = {3, m}) into
// y_batch(1:ld, 1:m) (shape y_batch_shape = {ld, m}); rows nq+1..ld are left
// untouched. Checks, in order: "evaluate_batch_splines_3d_many: First
// dimension of x must be 3", "evaluate_batch_splines_3d_many: First dimension
// too small", "evaluate_batch_splines_3d_many: y_batch second dim mismatch".
void evaluate_batch_splines_3d_many(const BatchSplineData3D& spl, std::span<const double> x,
                                    std::array<int, 2> x_shape, std::span<double> y_batch,
                                    std::array<int, 2> y_batch_shape);
// Same computation; messages "evaluate_batch_splines_3d_many_resident: x first
// dim must be 3", "evaluate_batch_splines_3d_many_resident: y_batch dim1 too
// small", "evaluate_batch_splines_3d_many_resident: y_batch dim2 mismatch".
void evaluate_batch_splines_3d_many_resident(const BatchSplineData3D& spl,
                                             std::span<const double> x, std::array<int, 2> x_shape,
                                             std::span<double> y_batch,
                                             std::array<int, 2> y_batch_shape);

// Values and derivatives at m = x.size() / 3 points. Extents are not checked.
void evaluate_batch_splines_3d_many_der(const BatchSplineData3D& spl, std::span<const double> x,
                                        std::span<double> y, std::span<double> dy);
void evaluate_batch_splines_3d_many_der2(const BatchSplineData3D& spl, std::span<const double> x,
                                         std::span<double> y, std::span<double> dy,
                                         std::span<double> d2y);

// --- coefficients supplied cell by cell -------------------------------------
//
// A record may carry only its grid (set_batch_splines_3d_grid: the fields
// construct_batch_splines_3d sets, no coefficients) while the coefficients of
// each cell of dimension 1 come from elsewhere, for instance formed from node
// values on demand (node_spline_3d.h). Evaluation through such a source is
// the same arithmetic as through a constructed record holding the same
// coefficients.

// cell(i1) returns the coefficients of the cells with lower corner (i1, i2,
// i3) for every i2, i3: the block of (i2, i3) at [B (i2 + N2 i3)], B = nq
// (o1 + 1)(o2 + 1)(o3 + 1) values laid out like the coefficients of one node
// of a constructed record. The pointer must stay valid until the next call.
class batch_radial_cells {
 public:
  virtual const double* cell(int i1) = 0;

 protected:
  ~batch_radial_cells() = default;
};

// The fields of construct_batch_splines_3d (steps, reciprocals, periods)
// without coefficients; the checks of construct_batch_splines_3d, with its
// messages, come first.
void set_batch_splines_3d_grid(std::array<double, 3> x_min, std::array<double, 3> x_max,
                               std::array<int, 3> num_points, int num_quantities,
                               std::array<int, 3> order, std::array<bool, 3> periodic,
                               BatchSplineData3D& spl);

// evaluate_batch_splines_3d_der and _der2 with the coefficients from cells.
void evaluate_batch_splines_3d_der(const BatchSplineData3D& grid, batch_radial_cells& cells,
                                   std::array<double, 3> x, std::span<double> y,
                                   std::span<double> dy);
void evaluate_batch_splines_3d_der2(const BatchSplineData3D& grid, batch_radial_cells& cells,
                                    std::array<double, 3> x, std::span<double> y,
                                    std::span<double> dy, std::span<double> d2y);

// A batch spline at one coordinate x1 of dimension 1: the sums over the
// powers of t1 (value and d/dx1) of every quantity, done once for every node
// (i2, i3). What remains of an evaluation at (x1, x2, x3) is the sums over
// dimensions 2 and 3: a two-dimensional evaluation.
struct batch_spline_slice {
  BatchSplineData3D grid;  // the fields only
  double x1 = 0.0;
  // Per node (i2, i3), per quantity q: the value sums, then the d/dx1 sums,
  // (o2 + 1)(o3 + 1) of each: [(2 (q + nq a) + d) combos + m].
  std::vector<double> sums;
};

// Where x1 falls along dimension 1, as the slice locates it: the cell and the
// offset in it.
struct batch_slice_location {
  int cell;
  double t;
};
batch_slice_location locate_batch_slice(const BatchSplineData3D& grid, double x1);

// The two sums of a slice for one quantity and one power combination from
// that cell's o1 + 1 coefficients along dimension 1 (c[k1 stride]): the value
// v and the d/dx1 sum v1 at offset t, as make_batch_spline_slice forms them.
void batch_slice_sums(const double* c, std::ptrdiff_t stride, int o1, double t, double& v,
                      double& v1);

// Forms the slice of the record at x1 from the cells (one cell is asked for).
void make_batch_spline_slice(const BatchSplineData3D& grid, batch_radial_cells& cells, double x1,
                             batch_spline_slice& slice);

// Quantity q at (slice.x1, x2, x3): value and gradient, bit for bit what
// evaluate_batch_splines_3d_der gives for that quantity at that point.
void evaluate_batch_spline_slice_der(const batch_spline_slice& slice, int q, double x2, double x3,
                                     double& y, std::array<double, 3>& dy);
// The value alone, as evaluate_batch_splines_3d_der computes it.
double evaluate_batch_spline_slice_value(const batch_spline_slice& slice, int q, double x2,
                                         double x3);

}  // namespace quor
