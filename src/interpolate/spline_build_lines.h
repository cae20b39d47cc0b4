// Per-line spline solvers for building batch splines line by line.
//
// A line is n equidistant samples a(1:n) with step h; the solvers write the
// local Taylor coefficient rows b, c, d (, e, f) (rows 1..order of a splcoe
// table, each of length n) with the meaning and contents of the solvers in
// spl_three_to_five.h. Periodic samples repeat the first sample at the end.
//
// Work tables of the line-wise constructors are work(1:n, 1:L, 0:order) with
// the point index fastest: work[i + n * (line + L * k)], zero-based i, line
// and k. Column `line` of row 0 holds the samples; rows 1..order receive the
// coefficients.
#pragma once

#include <span>

namespace quor {

// Natural cubic, identical to splreg, using b and d as the elimination
// scratch: allocates nothing.
void spl_three_reg_line(int n, double h, std::span<const double> a, std::span<double> b,
                        std::span<double> c, std::span<double> d);

// Periodic cubic (same system as splper) solved by a rank-one correction of a
// tridiagonal matrix; allocates nothing. Needs n >= 3.
void spl_three_per_line(int n, double h, std::span<const double> a, std::span<double> b,
                        std::span<double> c, std::span<double> d);

// Quartic and quintic lines: the solvers of spl_three_to_five.h.
void spl_four_reg_line(int n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e);
void spl_four_per_line(int n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e);
void spl_five_reg_line(int n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e,
                       std::span<double> f);
void spl_five_per_line(int n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e,
                       std::span<double> f);

// Solves column `line` (zero-based) of the work table work(1:n, 1:num_lines,
// 0:order) in place, dispatching on order 3, 4, 5 and periodicity. Any other
// order leaves the table unchanged.
void spl_build_line_inplace(int order, bool periodic, int n, double h, std::span<double> work,
                            int num_lines, int line);

}  // namespace quor
