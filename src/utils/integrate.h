// One-dimensional quadratures.
//
// integrate_1d is QUADPACK's globally adaptive DQAG (GSL's QAG) with the
// 61-point Gauss-Kronrod rule, epsabs 0, epsrel 9.999999974752427e-07 and at
// most 500 subintervals; any sign of inaccuracy ends the process.
// integrate_1d_substituted integrates over [a, b] after x = a + t^2 on the
// lower half and x = b - t^2 on the upper half, which removes inverse square
// root singularities and square-root zeros at both ends.
//
// Each thread keeps one GSL workspace per nesting depth, allocated on first
// use and reused afterwards, so an integration allocates nothing and an
// integrand may itself integrate. Every failure ends the process: the
// messages go to standard output, preceded on standard error by QUADPACK's
// "<ier> abnormal return from dqag " line when the adaptive routine reports
// one (ier 1 subdivision limit, 2 roundoff, 3 bad integrand behaviour
// including NaN values, 6 invalid input).
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "utils/constants.h"

namespace quor {

using integrand_t = std::function<double(double)>;

// Relative tolerance of every adaptive integration.
inline constexpr double integration_epsrel = single_1e_6;
inline constexpr double integration_epsabs = 0.0;
inline constexpr int integration_limit = 500;

double integrate_1d(const integrand_t& f, double a, double b);
double integrate_1d_substituted(const integrand_t& f, double a, double b);

namespace detail {

// Non-owning reference to an integrand for the duration of one integration:
// the callable's address and a function that calls it. Lets any callable be
// integrated without wrapping it in a std::function.
struct integrand_view {
  void* object;
  double (*call)(void* object, double x);
  double operator()(double x) const { return call(object, x); }
};

template <class F>
double call_integrand(void* object, double x) {
  return static_cast<double>((*static_cast<F*>(object))(x));
}

template <class F>
integrand_view view_of(F& f) {
  using object_t = std::remove_reference_t<F>;
  return {const_cast<void*>(static_cast<const void*>(std::addressof(f))),
          &call_integrand<object_t>};
}

template <class F>
concept direct_integrand = !std::is_same_v<std::remove_cvref_t<F>, integrand_t> &&
                           !std::is_function_v<std::remove_reference_t<F>> &&
                           std::is_invocable_r_v<double, std::remove_reference_t<F>&, double>;

double integrate_1d(integrand_view f, double a, double b);
double integrate_1d_substituted(integrand_view f, double a, double b);

}  // namespace detail

// The same for any callable double(double) (a lambda, a function object),
// called directly without a std::function in between. The callable must
// outlive the call, which it does when passed as an argument.
template <class F>
requires detail::direct_integrand<F>
double integrate_1d(F&& f, double a, double b) {
  return detail::integrate_1d(detail::view_of(f), a, b);
}

template <class F>
requires detail::direct_integrand<F>
double integrate_1d_substituted(F&& f, double a, double b) {
  return detail::integrate_1d_substituted(detail::view_of(f), a, b);
}

// A fixed quadrature rule on [0, 1]: int_0^1 f dx ~ sum_i weights_i f(nodes_i).
struct quadrature_rule {
  std::vector<double> nodes;
  std::vector<double> weights;
};

// The n-point Gauss-Legendre rule on [0, 1] (GSL's tables), exact for
// polynomials of degree 2n - 1. n < 1 stops.
quadrature_rule gauss_legendre_rule(int n);

// 0.5 * sum_i (x_i - x_{i-1}) (y_i + y_{i-1}); x need not be increasing.
double sum_trapez_1d(std::span<const double> x, std::span<const double> y);

}  // namespace quor
