/*
 * Builds, stores and evaluates batches of one-dimensional splines of order 3 to 5 that share one
 * uniform grid, so every quantity at a point comes from one cell lookup. Construction checks
 * sizes, frees and reallocates spl.coeff, fits each quantity's values (through spl_per/spl_reg or
 * spl_build_line_inplace) and transposes the result into one array indexed c[q + nq*(k + nk*i)]:
 * quantity fastest, then polynomial power, then cell. Evaluation wraps a periodic coordinate,
 * finds its cell and runs one Horner pass per requested derivative over all quantities at once. An
 * empty coeff marks a spline that is not constructed.
 */
#include "interpolate/batch_interpolate_1d.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

#include "interpolate/spl_three_to_five.h"
#include "interpolate/spline_build_lines.h"
#include "interpolate/spline_kernels.h"
#include "utils/allocate.h"
#include "utils/stop.h"

namespace quor {

namespace {

// Derives the grid step from the end points: x_min = 0, x_max = 1, n = 5 gives h_step = 0.25 and
// inv_h_step = 4. period_length is (n-1)*h_step, equal to x_max - x_min up to rounding; callers
// check n >= 2 before this, since n = 1 would divide by zero.
void set_fields(double x_min, double x_max, int n, int nq, int order, bool periodic,
                BatchSplineData1D& spl) {
  spl.order = order;
  spl.num_points = n;
  spl.periodic = periodic;
  spl.num_quantities = nq;
  spl.x_min = x_min;
  spl.h_step = (x_max - x_min) / static_cast<double>(n - 1);
  spl.inv_h_step = 1.0 / spl.h_step;
  spl.period_length = static_cast<double>(n - 1) * spl.h_step;
}

// y is read as num_quantities blocks of num_points values, point index fastest (y[n*q + i]); only
// a shortfall stops, extra values are ignored. The product is taken in size_t so a large n*nq does
// not overflow int.
void check_y_size(std::span<const double> y, int n, int nq, const std::string& who) {
  if (y.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(nq))
    stop_with_message(who + ": y holds fewer than num_points*num_quantities values");
}

// Periodic splines first reduce x into one period of length (n-1)*h_step starting at x_min, with
// the reduction chosen by W; the normalised coordinate (x - x_min)/h_step then selects the cell
// and the offset t inside it. A non-periodic x outside the grid is passed on unreduced.
template <wrap_mode W>
cell_t locate(const BatchSplineData1D& spl, double x) {
  // coeff is empty only before construction or after destroy, when the cell pointer below would
  // point into nothing.
  assert(!spl.coeff.empty() && "batch spline evaluated before construction");
  if (spl.periodic) {
    const double p = static_cast<double>(spl.num_points - 1) * spl.h_step;
    x = wrap_into_period<W>(x, spl.x_min, p);
  }
  return locate_cell((x - spl.x_min) / spl.h_step, spl.h_step, spl.num_points - 2);
}

// Coefficients of cell i: c[q + nq * k].
const double* cell_coeff(const BatchSplineData1D& spl, int i) {
  // Each cell holds nq*(order+1) consecutive doubles: with nq = 2 and order = 3, cell 4 starts at
  // offset 2*4*4 = 32.
  const std::size_t nq = static_cast<std::size_t>(spl.num_quantities);
  return spl.coeff.data() +
         nq * static_cast<std::size_t>(spl.order + 1) * static_cast<std::size_t>(i);
}

// Horner scheme in t of the r-th derivative for all quantities:
// out[q] = sum_{k>=r} k(k-1)...(k-r+1) c(q, k) t^(k-r).
template <int R>
void horner(const double* c, int nq, int order, double t, double* out) {
  // factor(k) = k(k-1)...(k-R+1), the weight the R-th derivative puts on c_k t^(k-R); it is 1 for
  // R = 0, and the loops below never reach a k below R, where it would be 0.
  auto factor = [](int k) {
    int f = 1;
    for (int j = 0; j < R; ++j) f *= k - j;
    return static_cast<double>(f);
  };
  const double* top = c + static_cast<std::size_t>(nq) * order;
  // The R = 0 branch only skips the multiplications. For order 3 and R = 1: out = 3c3, then 2c2 +
  // t*3c3, then c1 + t*(2c2 + 3c3 t) = c1 + 2c2 t + 3c3 t^2.
  if constexpr (R == 0) {
    for (int q = 0; q < nq; ++q) out[q] = top[q];
  } else {
    const double f = factor(order);
    for (int q = 0; q < nq; ++q) out[q] = f * top[q];
  }
  // Stops at k = R because lower powers vanish under R derivatives; for R = order the loop is
  // empty and the result is order! times the top coefficient.
  for (int k = order - 1; k >= R; --k) {
    const double* ck = c + static_cast<std::size_t>(nq) * k;
    if constexpr (R == 0) {
      for (int q = 0; q < nq; ++q) out[q] = ck[q] + t * out[q];
    } else {
      const double f = factor(k);
      for (int q = 0; q < nq; ++q) out[q] = f * ck[q] + t * out[q];
    }
  }
}

template <wrap_mode W, int MaxDer>
void evaluate_point(const BatchSplineData1D& spl, double x, double* y, double* dy, double* d2y,
                    double* d3y) {
  // Each derivative takes its own Horner pass over the same cell; MaxDer fixes at compile time
  // which outputs are written, so the null pointers of unrequested derivatives are never touched.
  const cell_t cell = locate<W>(spl, x);
  const double* c = cell_coeff(spl, cell.index);
  const int nq = spl.num_quantities;
  horner<0>(c, nq, spl.order, cell.t, y);
  if constexpr (MaxDer >= 1) horner<1>(c, nq, spl.order, cell.t, dy);
  if constexpr (MaxDer >= 2) horner<2>(c, nq, spl.order, cell.t, d2y);
  if constexpr (MaxDer >= 3) horner<3>(c, nq, spl.order, cell.t, d3y);
}

void evaluate_many_values(const BatchSplineData1D& spl, std::span<const double> x,
                          std::span<double> y_batch, std::array<int, 2> shape, const char* msg_dim1,
                          const char* msg_dim2) {
  // shape[0] is the stride between the outputs of consecutive points and may exceed nq, leaving
  // the extra rows of each column untouched; shape[1] must match the number of points exactly.
  if (shape[0] < spl.num_quantities) stop_with_message(msg_dim1);
  if (static_cast<std::size_t>(shape[1]) != x.size()) stop_with_message(msg_dim2);
  assert(y_batch.size() >= static_cast<std::size_t>(shape[0]) * x.size());
  const std::size_t ld = static_cast<std::size_t>(shape[0]);
  for (std::size_t j = 0; j < x.size(); ++j) {
    evaluate_point<wrap_mode::trunc, 0>(spl, x[j], y_batch.data() + ld * j, nullptr, nullptr,
                                        nullptr);
  }
}

}  // namespace

// --- construction ------------------------------------------------------------

void construct_batch_splines_1d(double x_min, double x_max, std::span<const double> y,
                                int num_points, int num_quantities, int order, bool periodic,
                                BatchSplineData1D& spl) {
  const std::string who = "construct_batch_splines_1d";
  // The old coefficients are freed before any check, so a check that stops leaves coeff empty
  // rather than holding the previous spline.
  release(spl.coeff);
  const int n = num_points;
  const int nq = num_quantities;
  if (n < 2) stop_with_message(who + ": Need at least 2 points");
  if (nq < 1) stop_with_message(who + ": Need at least 1 quantity");
  if (order < 3 || order > 5) stop_with_message(who + ": Order must be between 3 and 5");
  check_y_size(y, n, nq, who);

  set_fields(x_min, x_max, n, nq, order, periodic, spl);
  allocate_zeroed(spl.coeff, {nq, order + 1, n},
                  allocation_failure::says(who + ": Allocation failed for coeff"));
  std::vector<double> splcoe_temp;
  allocate_zeroed(splcoe_temp, {order + 1, n},
                  allocation_failure::says(who + ": Allocation failed for splcoe_temp"));

  const std::size_t nk = static_cast<std::size_t>(order) + 1;
  const std::size_t nqs = static_cast<std::size_t>(nq);
  for (std::size_t q = 0; q < nqs; ++q) {
    // splcoe_temp is indexed k + nk*i, so the values of quantity q go into the k = 0 row of every
    // point; spl_per or spl_reg then fill the higher rows from them using h_step.
    for (int i = 0; i < n; ++i) splcoe_temp[nk * i] = y[static_cast<std::size_t>(n) * q + i];
    if (periodic) {
      spl_per(order, n, spl.h_step, splcoe_temp);
    } else {
      spl_reg(order, n, spl.h_step, splcoe_temp);
    }
    // Transposes the per-quantity result into the interleaved layout, so one cell of coeff holds
    // the coefficients of every quantity together.
    for (int i = 0; i < n; ++i)
      for (std::size_t k = 0; k < nk; ++k)
        spl.coeff[q + nqs * (k + nk * i)] = splcoe_temp[k + nk * i];
  }
}

// The same construction as construct_batch_splines_1d; this and the device variant add nothing in
// this file.
void construct_batch_splines_1d_resident(double x_min, double x_max, std::span<const double> y,
                                         int num_points, int num_quantities, int order,
                                         bool periodic, BatchSplineData1D& spl) {
  construct_batch_splines_1d(x_min, x_max, y, num_points, num_quantities, order, periodic, spl);
}

void construct_batch_splines_1d_resident_device(double x_min, double x_max,
                                                std::span<const double> y, int num_points,
                                                int num_quantities, int order, bool periodic,
                                                BatchSplineData1D& spl) {
  construct_batch_splines_1d(x_min, x_max, y, num_points, num_quantities, order, periodic, spl);
}

void construct_batch_splines_1d_lines(double x_min, double x_max, std::span<const double> y,
                                      int num_points, int num_quantities, int order, bool periodic,
                                      BatchSplineData1D& spl) {
  const std::string who = "construct_batch_splines_1d_lines";
  release(spl.coeff);
  const int n = num_points;
  const int nq = num_quantities;
  if (n < 2) stop_with_message(who + ": Need at least 2 points");
  if (nq < 1) stop_with_message(who + ": Need at least 1 quantity");
  if (order < 3 || order > 5) stop_with_message(who + ": Order must be between 3 and 5");
  // Point minima this builder enforces beyond the shared checks: periodic cubics need 3 points,
  // quartics 5, quintics 6.
  if (order == 3 && periodic && n == 2)
    stop_with_message(who + ": Need at least 3 points for periodic order=3");
  if (order == 4 && n < 5) stop_with_message(who + ": Need at least 5 points for order=4");
  if (order == 5 && n < 6) stop_with_message(who + ": Need at least 6 points for order=5");
  check_y_size(y, n, nq, who);

  set_fields(x_min, x_max, n, nq, order, periodic, spl);
  allocate_zeroed(spl.coeff, {nq, order + 1, n},
                  allocation_failure::says(who + ": Allocation failed for coeff"));
  // work(1:n, 1:nq, 0:order), the point index fastest.
  std::vector<double> work;
  // work is indexed i + n*(q + nq*k): point fastest, so each quantity's line of k-th coefficients
  // is contiguous.
  allocate_zeroed(work, {n, nq, order + 1},
                  allocation_failure::says(who + ": Allocation failed for work"));

  const std::size_t ns = static_cast<std::size_t>(n);
  const std::size_t nqs = static_cast<std::size_t>(nq);
  const std::size_t nk = static_cast<std::size_t>(order) + 1;
  for (std::size_t q = 0; q < nqs; ++q)
    for (std::size_t i = 0; i < ns; ++i) work[i + ns * q] = y[i + ns * q];
  // Each call gets the whole work array with nq and q and builds the line of quantity q in place
  // from its k = 0 values.
  for (int q = 0; q < nq; ++q) spl_build_line_inplace(order, periodic, n, spl.h_step, work, nq, q);
  // Transposes work into the interleaved coeff layout; with q innermost, then k, then i, the
  // writes walk coeff in order.
  for (std::size_t i = 0; i < ns; ++i)
    for (std::size_t k = 0; k < nk; ++k)
      for (std::size_t q = 0; q < nqs; ++q)
        spl.coeff[q + nqs * (k + nk * i)] = work[i + ns * (q + nqs * k)];
}

void set_batch_splines_1d_coefficients(double x_min, double h_step, int num_points,
                                       int num_quantities, int order, bool periodic,
                                       std::span<const double> coeff, BatchSplineData1D& spl) {
  const std::string who = "set_batch_splines_1d_coefficients";
  release(spl.coeff);
  if (num_points < 2) stop_with_message(who + ": Need at least 2 points");
  if (num_quantities < 1) stop_with_message(who + ": Need at least 1 quantity");
  if (order < 3 || order > 5) stop_with_message(who + ": Order must be between 3 and 5");
  // The coefficients must already be in coeff's layout c[q + nq*(k + nk*i)] and number exactly
  // nq*(order+1)*num_points; a product that overflows yields no count and stops.
  const std::optional<std::size_t> count =
      checked_element_count({num_quantities, order + 1, num_points});
  if (!count || coeff.size() != *count)
    stop_with_message(who + ": coefficient array has the wrong size");
  // h_step is taken as given rather than derived from an end point, so no x_max is needed.
  spl.order = order;
  spl.num_points = num_points;
  spl.periodic = periodic;
  spl.num_quantities = num_quantities;
  spl.x_min = x_min;
  spl.h_step = h_step;
  spl.inv_h_step = 1.0 / h_step;
  spl.period_length = static_cast<double>(num_points - 1) * h_step;
  allocate_zeroed(spl.coeff, {num_quantities, order + 1, num_points},
                  allocation_failure::says(who + ": Allocation failed for coeff"));
  std::copy(coeff.begin(), coeff.end(), spl.coeff.begin());
}

// An empty coeff is the only marker of an unbuilt spline; destroy and the first step of every
// constructor restore it.
bool is_constructed(const BatchSplineData1D& spl) { return !spl.coeff.empty(); }

void destroy_batch_splines_1d(BatchSplineData1D& spl) { release(spl.coeff); }

// --- evaluation --------------------------------------------------------------

void evaluate_batch_splines_1d(const BatchSplineData1D& spl, double x, std::span<double> y) {
  assert(y.size() >= static_cast<std::size_t>(spl.num_quantities));
  evaluate_point<wrap_mode::trunc, 0>(spl, x, y.data(), nullptr, nullptr, nullptr);
}

double evaluate_batch_splines_1d_single(const BatchSplineData1D& spl, double x, int iq) {
  // Unlike the batch entry points, this one checks the quantity index and stops when it is out of
  // range.
  if (iq < 0 || iq >= spl.num_quantities)
    stop_with_message("evaluate_batch_splines_1d_single: Invalid quantity index");
  const cell_t cell = locate<wrap_mode::trunc>(spl, x);
  const double* c = cell_coeff(spl, cell.index) + iq;
  // Horner in t for quantity iq alone (stride nq through the cell).
  const std::size_t nq = static_cast<std::size_t>(spl.num_quantities);
  // Starts from the top power and strides nq through the cell to reach quantity iq's coefficients:
  // the recurrence of horner<0> for one quantity.
  double y = c[nq * static_cast<std::size_t>(spl.order)];
  for (int k = spl.order - 1; k >= 0; --k) y = c[nq * static_cast<std::size_t>(k)] + cell.t * y;
  return y;
}

void evaluate_batch_splines_1d_der(const BatchSplineData1D& spl, double x, std::span<double> y,
                                   std::span<double> dy) {
  // Periodic reduction differs by entry point: values use trunc, this first derivative uses
  // modulo, the single-point second and third derivatives use modulo_if_outside.
  evaluate_point<wrap_mode::modulo, 1>(spl, x, y.data(), dy.data(), nullptr, nullptr);
}

void evaluate_batch_splines_1d_der2(const BatchSplineData1D& spl, double x, std::span<double> y,
                                    std::span<double> dy, std::span<double> d2y) {
  evaluate_point<wrap_mode::modulo_if_outside, 2>(spl, x, y.data(), dy.data(), d2y.data(), nullptr);
}

void evaluate_batch_splines_1d_der3(const BatchSplineData1D& spl, double x, std::span<double> y,
                                    std::span<double> dy, std::span<double> d2y,
                                    std::span<double> d3y) {
  evaluate_point<wrap_mode::modulo_if_outside, 3>(spl, x, y.data(), dy.data(), d2y.data(),
                                                  d3y.data());
}

void evaluate_batch_splines_1d_many(const BatchSplineData1D& spl, std::span<const double> x,
                                    std::span<double> y_batch, std::array<int, 2> y_batch_shape) {
  // The two many-value entry points differ only in their stop messages.
  evaluate_many_values(spl, x, y_batch, y_batch_shape,
                       "evaluate_batch_splines_1d_many: First dimension too small",
                       "evaluate_batch_splines_1d_many: y_batch second dim mismatch");
}

void evaluate_batch_splines_1d_many_resident(const BatchSplineData1D& spl,
                                             std::span<const double> x, std::span<double> y_batch,
                                             std::array<int, 2> y_batch_shape) {
  evaluate_many_values(spl, x, y_batch, y_batch_shape,
                       "evaluate_batch_splines_1d_many_resident: y_batch dim1 too small",
                       "evaluate_batch_splines_1d_many_resident: y_batch dim2 mismatch");
}

void evaluate_batch_splines_1d_many_der(const BatchSplineData1D& spl, std::span<const double> x,
                                        std::span<double> y, std::span<double> dy) {
  const std::size_t nq = static_cast<std::size_t>(spl.num_quantities);
  // Outputs are packed with stride nq per point, so y and dy must each hold nq*x.size() values;
  // there is no leading-dimension argument here.
  for (std::size_t j = 0; j < x.size(); ++j)
    evaluate_point<wrap_mode::modulo, 1>(spl, x[j], y.data() + nq * j, dy.data() + nq * j, nullptr,
                                         nullptr);
}

void evaluate_batch_splines_1d_many_der2(const BatchSplineData1D& spl, std::span<const double> x,
                                         std::span<double> y, std::span<double> dy,
                                         std::span<double> d2y) {
  const std::size_t nq = static_cast<std::size_t>(spl.num_quantities);
  for (std::size_t j = 0; j < x.size(); ++j)
    evaluate_point<wrap_mode::modulo, 2>(spl, x[j], y.data() + nq * j, dy.data() + nq * j,
                                         d2y.data() + nq * j, nullptr);
}

void evaluate_batch_splines_1d_many_der3(const BatchSplineData1D& spl, std::span<const double> x,
                                         std::span<double> y, std::span<double> dy,
                                         std::span<double> d2y, std::span<double> d3y) {
  const std::size_t nq = static_cast<std::size_t>(spl.num_quantities);
  for (std::size_t j = 0; j < x.size(); ++j)
    evaluate_point<wrap_mode::modulo, 3>(spl, x[j], y.data() + nq * j, dy.data() + nq * j,
                                         d2y.data() + nq * j, d3y.data() + nq * j);
}

}  // namespace quor
