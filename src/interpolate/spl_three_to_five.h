// Coefficient solvers for interpolating splines of order 3, 4 and 5 on
// equidistant grids, regular (not periodic) or periodic.
//
// Coefficient table splcoe(0:ns, 1:n), stored column-major with the
// coefficient index fastest: splcoe[k + (ns + 1) * i] for zero-based point i.
// Row 0 holds the samples on entry; rows 1..ns receive the local Taylor
// coefficients s^(k)(x_i) / k! (offsets in physical units).
//
// Periodic samples cover one period including both ends (a(n) = a(1)); the
// period is (n - 1) * h.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quor {

// Dispatchers. An order outside 3..5 prints "wrong spline order" and leaves
// splcoe unchanged.
void spl_reg(int ns, int n, double h, std::span<double> splcoe);
void spl_per(int ns, int n, double h, std::span<double> splcoe);

// The order-specific solvers: samples a(n) in, one vector of n values per
// coefficient row out (resized by the solver).
//
// Sums of samples whose weights add up to zero (the finite differences of
// the right-hand sides and of the end conditions) are formed as nested first
// differences, so samples of a constant give coefficient rows that are
// exactly zero. Periodic solvers read a sample index beyond n modulo the
// period (n - 1 intervals), so every n >= 2 is safe to pass; the regular
// solvers need the samples that their end conditions read (order 3: n >= 1,
// order 4: n >= 5, order 5: n >= 6). A count below these ends the process
// with a message naming the solver.
void splreg(int n, double h, std::span<const double> a, std::vector<double>& b,
            std::vector<double>& c, std::vector<double>& d);
void splper(int n, double h, std::span<const double> a, std::vector<double>& b,
            std::vector<double>& c, std::vector<double>& d);
void spfper(int m, std::vector<double>& amx1, std::vector<double>& amx2, std::vector<double>& amx3);
void spl_four_reg(int n, double h, std::span<const double> a, std::vector<double>& b,
                  std::vector<double>& c, std::vector<double>& d, std::vector<double>& e);
void spl_four_per(int n, double h, std::span<const double> a, std::vector<double>& b,
                  std::vector<double>& c, std::vector<double>& d, std::vector<double>& e);
void spl_five_reg(int n, double h, std::span<const double> a, std::vector<double>& b,
                  std::vector<double>& c, std::vector<double>& d, std::vector<double>& e,
                  std::vector<double>& f);
void spl_five_per(int n, double h, std::span<const double> a, std::vector<double>& b,
                  std::vector<double>& c, std::vector<double>& d, std::vector<double>& e,
                  std::vector<double>& f);

}  // namespace quor
