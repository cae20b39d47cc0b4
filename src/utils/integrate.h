// One-dimensional quadratures.
//
// integrate_1d is QUADPACK's globally adaptive DQAG (GSL's QAG) with the
// 61-point Gauss-Kronrod rule, epsabs 0, epsrel 9.999999974752427e-07 and at
// most 500 subintervals; any sign of inaccuracy ends the process.
// integrate_1d_substituted integrates over [a, b] after x = a + t^2 on the
// lower half and x = b - t^2 on the upper half, which removes inverse square
// root singularities and square-root zeros at both ends.
#pragma once

#include <functional>
#include <span>

namespace quor {

using integrand_t = std::function<double(double)>;

// Relative tolerance of every adaptive integration: single-precision 1e-6.
inline constexpr double integration_epsrel = 9.999999974752427e-07;
inline constexpr double integration_epsabs = 0.0;
inline constexpr int integration_limit = 500;

double integrate_1d(const integrand_t& f, double a, double b);
double integrate_1d_substituted(const integrand_t& f, double a, double b);

// 0.5 * sum_i (x_i - x_{i-1}) (y_i + y_{i-1}); x need not be increasing.
double sum_trapez_1d(std::span<const double> x, std::span<const double> y);

}  // namespace quor
