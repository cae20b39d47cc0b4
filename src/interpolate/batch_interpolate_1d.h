// One-dimensional batch splines: many quantities splined on one common
// equidistant grid, so that one evaluation locates the cell once and returns
// every quantity, with derivatives up to third order.
//
// On the cell starting at grid point x(i) quantity q is
//   s_q(x) = sum_{k=0..order} c(q, k, i) * (x - x(i))^k
// with the offset in physical units, so c(q, k, i) = s_q^(k)(x(i)) / k!.
// Periodic grids take n samples with the last equal to the first; the period
// is (n - 1) * h_step. Evaluation wraps periodic coordinates into
// [x_min, x_min + period) and extrapolates with the end cells on regular grids.
//
// Array layouts (column-major, the first index fastest):
//   y input of the constructors  y(1:n, 1:nq)     -> y[i + n * q]
//   single-point outputs         y(1:nq), dy(1:nq) -> y[q]
//   _many outputs                y(1:ld, 1:m)      -> y[q + ld * j]
// Quantity indices are zero-based in this interface.
//
// The coefficient storage of the record is private to this module: callers
// build, evaluate, copy and destroy records through the functions below and
// never index `coeff` themselves.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace quor {

struct BatchSplineData1D {
  int order = 0;               // spline order, 3..5
  int num_points = 0;          // grid points n
  bool periodic = false;       // periodic grid
  double x_min = 0.0;          // first grid coordinate
  double h_step = 0.0;         // (x_max - x_min) / (n - 1)
  double inv_h_step = 0.0;     // 1 / h_step
  double period_length = 0.0;  // (n - 1) * h_step
  int num_quantities = 0;      // quantities nq
  // Coefficients (1:nq, 0:order, 1:n), quantity index fastest. Empty until
  // the record is constructed. Internal: use the functions of this module.
  std::vector<double> coeff;
};

// --- construction ------------------------------------------------------------

// Splines the nq columns of y(1:n, 1:nq) (y[i + n * q]) over [x_min, x_max]
// with the given order (3..5), periodic or not. Any coefficients spl holds
// are released first. Stops with a message for n < 2, nq < 1, an order
// outside 3..5 or a y shorter than n * nq. The stricter minimum point counts
// of the solvers (order 4: 5 points, order 5: 6 points, periodic order 3: 3
// points) are the caller's obligation; construct_batch_splines_1d_lines
// checks them.
void construct_batch_splines_1d(double x_min, double x_max, std::span<const double> y,
                                int num_points, int num_quantities, int order, bool periodic,
                                BatchSplineData1D& spl);
// Same effect as construct_batch_splines_1d.
void construct_batch_splines_1d_resident(double x_min, double x_max, std::span<const double> y,
                                         int num_points, int num_quantities, int order,
                                         bool periodic, BatchSplineData1D& spl);
void construct_batch_splines_1d_resident_device(double x_min, double x_max,
                                                std::span<const double> y, int num_points,
                                                int num_quantities, int order, bool periodic,
                                                BatchSplineData1D& spl);

// Builds the same record line-wise (all quantities in one work table, one
// per-line solver call each) and checks the minimum point counts of the
// order as well.
void construct_batch_splines_1d_lines(double x_min, double x_max, std::span<const double> y,
                                      int num_points, int num_quantities, int order, bool periodic,
                                      BatchSplineData1D& spl);

// Fills a record from coefficients computed elsewhere, without solving:
// grid x(i) = x_min + (i - 1) * h_step, i = 1..n, and the coefficients in
// (1:nq, 0:order, 1:n) order (for one quantity exactly a splcoe table of
// spl_reg). Stops with "set_batch_splines_1d_coefficients: " followed by
// "Need at least 2 points", "Need at least 1 quantity", "Order must be
// between 3 and 5" or, when coeff does not hold nq * (order + 1) * n values,
// "coefficient array has the wrong size". Any coefficients spl holds are
// released first.
void set_batch_splines_1d_coefficients(double x_min, double h_step, int num_points,
                                       int num_quantities, int order, bool periodic,
                                       std::span<const double> coeff, BatchSplineData1D& spl);

// True once the record holds coefficients (constructed and not destroyed).
bool is_constructed(const BatchSplineData1D& spl);

// Releases the coefficients; the record can be constructed again.
void destroy_batch_splines_1d(BatchSplineData1D& spl);

// --- evaluation --------------------------------------------------------------
// The record must be constructed. Output spans hold at least nq values per
// point (they are not checked in the single-point forms).

// Values of all quantities: y[q].
void evaluate_batch_splines_1d(const BatchSplineData1D& spl, double x, std::span<double> y);

// Value of quantity iq (zero-based). iq outside 0..nq-1 stops with
// "evaluate_batch_splines_1d_single: Invalid quantity index".
double evaluate_batch_splines_1d_single(const BatchSplineData1D& spl, double x, int iq);

// Values and derivatives d/dx, d2/dx2, d3/dx3 of all quantities.
void evaluate_batch_splines_1d_der(const BatchSplineData1D& spl, double x, std::span<double> y,
                                   std::span<double> dy);
void evaluate_batch_splines_1d_der2(const BatchSplineData1D& spl, double x, std::span<double> y,
                                    std::span<double> dy, std::span<double> d2y);
void evaluate_batch_splines_1d_der3(const BatchSplineData1D& spl, double x, std::span<double> y,
                                    std::span<double> dy, std::span<double> d2y,
                                    std::span<double> d3y);

// Values at m = x.size() points into y_batch(1:ld, 1:m) with the shape
// y_batch_shape = {ld, m}: y_batch[q + ld * j]; rows nq+1..ld are left
// untouched. Stops with "evaluate_batch_splines_1d_many: First dimension too
// small" for ld < nq and "evaluate_batch_splines_1d_many: y_batch second dim
// mismatch" when the second extent differs from m.
void evaluate_batch_splines_1d_many(const BatchSplineData1D& spl, std::span<const double> x,
                                    std::span<double> y_batch, std::array<int, 2> y_batch_shape);
// Same computation; messages "evaluate_batch_splines_1d_many_resident: y_batch
// dim1 too small" and "evaluate_batch_splines_1d_many_resident: y_batch dim2
// mismatch".
void evaluate_batch_splines_1d_many_resident(const BatchSplineData1D& spl,
                                             std::span<const double> x, std::span<double> y_batch,
                                             std::array<int, 2> y_batch_shape);

// Values and derivatives at m = x.size() points, each output (1:nq, 1:m):
// y[q + nq * j]. Extents are not checked.
void evaluate_batch_splines_1d_many_der(const BatchSplineData1D& spl, std::span<const double> x,
                                        std::span<double> y, std::span<double> dy);
void evaluate_batch_splines_1d_many_der2(const BatchSplineData1D& spl, std::span<const double> x,
                                         std::span<double> y, std::span<double> dy,
                                         std::span<double> d2y);
void evaluate_batch_splines_1d_many_der3(const BatchSplineData1D& spl, std::span<const double> x,
                                         std::span<double> y, std::span<double> dy,
                                         std::span<double> d2y, std::span<double> d3y);

}  // namespace quor
