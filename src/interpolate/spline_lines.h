// One pass of a tensor-product spline construction: the one-dimensional
// coefficient solver of spl_three_to_five applied to many lines of samples
// that share their point count, step, order and periodicity.
//
// Every construction in the library (the tensor-product splines, the batch
// splines, the VMEC splines and the Boozer splines) solves its dimensions one
// at a time through this function. Only where the samples come from and where
// the coefficients go differ; the caller says so with two callables:
//   gather(line, i)              -> sample i (0-based) of the line
//   scatter(line, i, k, value)   <- coefficient k (0..order) of point i
// Coefficient k is the Taylor coefficient of degree k at the point (k = 0 is
// the sample itself), exactly what spl_reg / spl_per leave in row k of the
// line's table.
//
// Lines of order 5 are solved four at a time, one per lane of a vector pack
// (spline_solver_kernels.h): each lane gets the bits the scalar solver gives
// for that line. Other orders, and regular lines with fewer than six points,
// go line by line through spl_reg / spl_per (with their messages and stops).
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "interpolate/spl_three_to_five.h"
#include "interpolate/spline_solver_kernels.h"
#include "utils/allocate.h"

namespace quor {

// Lines solved side by side.
inline constexpr int spline_line_lanes = 4;
using spline_line_pack = double __attribute__((vector_size(sizeof(double) * spline_line_lanes)));

// The line-by-line solver: the dispatchers spl_reg / spl_per on the line's
// table (coefficient index fastest, row 0 the samples).
struct spl_table_solver {
  void operator()(int order, bool periodic, int n, double h, std::span<double> table) const {
    if (periodic) {
      spl_per(order, n, h, table);
    } else {
      spl_reg(order, n, h, table);
    }
  }
};

// Scratch of solve_spline_lines for lines of n points. One per thread, so
// that solving allocates nothing once it is reserved.
class spline_line_workspace {
 public:
  // Makes room for lines of n points of the given order; a failure ends the
  // process with on_failure's message.
  void reserve(int order, int n,
               const allocation_failure& on_failure = allocation_failure::names("spline lines"));

  spline_line_pack* packs(std::size_t which) { return packs_.data() + which * n_; }
  double* alpha() { return alpha_.data(); }
  double* table() { return table_.data(); }

 private:
  std::size_t n_ = 0;                    // points the packs hold per row
  std::vector<spline_line_pack> packs_;  // samples, five rows, gamma, y: 8 x n_
  std::vector<double> alpha_;            // n
  std::vector<double> table_;            // (order + 1) x n for the line-by-line path
};

// The points whose coefficients are scattered: first..last (0-based); all
// when last < first.
struct spline_line_window {
  int first = 0;
  int last = -1;
};

// Where a line's samples are and where its coefficients go: sample i at
// samples[i sample_stride], coefficient k of point i at coefficients[i
// point_stride + k power_stride]. Samples and coefficients may be the same
// storage (coefficient 0 is the sample): a line's samples are read before any
// of its coefficients is written.
struct spline_line_view {
  const double* samples;
  std::ptrdiff_t sample_stride;
  double* coefficients;
  std::ptrdiff_t point_stride;
  std::ptrdiff_t power_stride;
};

namespace spline_lines_detail {

// The two ways of reaching a line: gather/scatter callables, or a view per
// line.
template <class Gather, class Scatter>
struct callable_access {
  Gather& gather;
  Scatter& scatter;
  std::size_t begin(std::size_t line) const { return line; }
  double sample(std::size_t line, int i) const { return gather(line, i); }
  void store(std::size_t line, int i, int k, double v) const { scatter(line, i, k, v); }
};

template <class ViewOf>
struct view_access {
  ViewOf& view_of;
  spline_line_view begin(std::size_t line) const { return view_of(line); }
  static double sample(const spline_line_view& v, int i) { return v.samples[i * v.sample_stride]; }
  static void store(const spline_line_view& v, int i, int k, double value) {
    v.coefficients[i * v.point_stride + k * v.power_stride] = value;
  }
};

template <class Access, class TableSolver>
void solve(int order, bool periodic, int n, double h, std::size_t count, const Access& access,
           spline_line_workspace& ws, TableSolver& solve_table, spline_line_window window) {
  if (window.last < window.first) window = {0, n - 1};
  if (count == 0) return;
  const bool packed = order == 5 && n >= (periodic ? 2 : 6);
  ws.reserve(order, n);
  if (!packed) {
    // An order outside 3..5 makes the solvers print "wrong spline order" and
    // leave the table as it was: zeros beyond the samples.
    const std::size_t rows = static_cast<std::size_t>(std::max(order, 0)) + 1;
    const std::size_t kept = order >= 0 ? rows : 0;
    const std::span<double> table(ws.table(), rows * static_cast<std::size_t>(n));
    for (std::size_t line = 0; line < count; ++line) {
      const auto at = access.begin(line);
      std::fill(table.begin(), table.end(), 0.0);
      for (int i = 0; i < n; ++i) table[rows * static_cast<std::size_t>(i)] = access.sample(at, i);
      solve_table(order, periodic, n, h, table);
      for (int i = window.first; i <= window.last; ++i) {
        for (std::size_t k = 0; k < kept; ++k) {
          access.store(at, i, static_cast<int>(k), table[k + rows * static_cast<std::size_t>(i)]);
        }
      }
    }
    return;
  }

  constexpr std::size_t W = spline_line_lanes;
  spline_line_pack* a = ws.packs(0);
  spline_line_pack* const rows[5] = {ws.packs(1), ws.packs(2), ws.packs(3), ws.packs(4),
                                     ws.packs(5)};
  spline_line_pack* gamma = ws.packs(6);
  spline_line_pack* y = ws.packs(7);
  for (std::size_t first = 0; first < count; first += W) {
    const std::size_t lanes = std::min(W, count - first);
    // Lanes beyond the last line repeat it; their results are dropped.
    decltype(access.begin(0)) at[W];
    for (std::size_t l = 0; l < W; ++l) at[l] = access.begin(first + std::min(l, lanes - 1));
    for (int i = 0; i < n; ++i) {
      for (std::size_t l = 0; l < W; ++l) a[i][l] = access.sample(at[l], i);
    }
    if (periodic) {
      spline_solver::quintic_periodic(n, h, a, rows, gamma, y, ws.alpha());
    } else {
      spline_solver::quintic_regular(n, h, a, rows, gamma, y, ws.alpha(), window.first + 1,
                                     window.last + 1);
    }
    for (std::size_t l = 0; l < lanes; ++l) {
      for (int i = window.first; i <= window.last; ++i) {
        access.store(at[l], i, 0, a[i][l]);
        for (int k = 0; k < 5; ++k) access.store(at[l], i, k + 1, rows[k][i][l]);
      }
    }
  }
}

}  // namespace spline_lines_detail

// Lines reached through gather(line, i) and scatter(line, i, k, value).
template <class Gather, class Scatter, class TableSolver = spl_table_solver>
void solve_spline_lines(int order, bool periodic, int n, double h, std::size_t count,
                        Gather&& gather, Scatter&& scatter, spline_line_workspace& ws,
                        TableSolver&& solve_table = {}, spline_line_window window = {}) {
  const spline_lines_detail::callable_access<Gather, Scatter> access{gather, scatter};
  spline_lines_detail::solve(order, periodic, n, h, count, access, ws, solve_table, window);
}

// Lines reached through view_of(line) -> spline_line_view: the index
// arithmetic is done once per line instead of once per value.
template <class ViewOf, class TableSolver = spl_table_solver>
void solve_spline_line_views(int order, bool periodic, int n, double h, std::size_t count,
                             ViewOf&& view_of, spline_line_workspace& ws,
                             TableSolver&& solve_table = {}, spline_line_window window = {}) {
  const spline_lines_detail::view_access<ViewOf> access{view_of};
  spline_lines_detail::solve(order, periodic, n, h, count, access, ws, solve_table, window);
}

}  // namespace quor
