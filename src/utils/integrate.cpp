#include "utils/integrate.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "utils/stop.h"

namespace quor {

namespace {

// --- GSL workspace ---------------------------------------------------------

struct workspace_deleter {
  void operator()(gsl_integration_workspace* w) const { gsl_integration_workspace_free(w); }
};
using workspace_ptr = std::unique_ptr<gsl_integration_workspace, workspace_deleter>;

// GSL's default handler aborts the process on any error status; ours are
// judged below and reported in QUADPACK's terms. Switched off once, before
// the first integration.
void switch_off_gsl_error_handler() {
  static const bool off = [] {
    gsl_set_error_handler_off();
    return true;
  }();
  (void)off;
}

// One workspace of integration_limit subintervals per thread and nesting
// depth, allocated on first use and reused by every later integration; an
// integrand that itself integrates gets a workspace of its own.
class workspace_pool {
 public:
  class lease {
   public:
    lease(workspace_pool& pool, gsl_integration_workspace* w) : pool_(pool), w_(w) {}
    ~lease() { --pool_.depth_; }
    lease(const lease&) = delete;
    lease& operator=(const lease&) = delete;
    gsl_integration_workspace* get() const { return w_; }

   private:
    workspace_pool& pool_;
    gsl_integration_workspace* w_;
  };

  lease acquire() {
    if (depth_ == spaces_.size()) {
      switch_off_gsl_error_handler();
      workspace_ptr w(gsl_integration_workspace_alloc(integration_limit));
      if (!w) {
        // Four doubles per subinterval, two size_t for its order and level.
        const unsigned long bytes =
            integration_limit * (4 * sizeof(double) + 2 * sizeof(std::size_t));
        char message[128];
        std::snprintf(message, sizeof message, "Error allocating %lu bytes at %s:%d", bytes,
                      __FILE__, __LINE__);
        stop_with_message(message);
      }
      spaces_.push_back(std::move(w));
    }
    return lease(*this, spaces_[depth_++].get());
  }

 private:
  std::vector<workspace_ptr> spaces_;
  std::size_t depth_ = 0;
};

thread_local workspace_pool workspaces;

double call_view(double x, void* params) {
  return (*static_cast<const detail::integrand_view*>(params))(x);
}

// QUADPACK's DQAG reports through ier:
//   1  the maximum number of subdivisions (limit) was reached,
//   2  roundoff error prevents the requested tolerance,
//   3  extremely bad integrand behaviour somewhere in the interval,
//   6  invalid input (tolerances, limit).
// GSL's QAG ends in the same situations with GSL_EMAXITER, GSL_EROUND (also
// for roundoff on the first rule application, as DQAG) and GSL_ESING (a
// subinterval too small to bisect). GSL_EFAILED arises only when the error
// sum or the tolerance is NaN, i.e. the integrand returned NaN: DQAG keeps
// bisecting then until an interval is too small or the limit is reached; the
// integrand is to blame, so it counts as bad integrand behaviour. GSL_EINVAL
// and GSL_EBADTOL are the invalid-input case.
int quadpack_ier(int gsl_status) {
  switch (gsl_status) {
    case GSL_SUCCESS:
      return 0;
    case GSL_EMAXITER:
      return 1;
    case GSL_EROUND:
      return 2;
    case GSL_ESING:
    case GSL_EFAILED:
      return 3;
    default:
      return 6;
  }
}

}  // namespace

namespace detail {

double integrate_1d(integrand_view f, double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    print_line("Integration limits must not be NaN!");
    print_line("a = " + format_real(a) + " b = " + format_real(b));
    stop_after_output();
  }

  double result = 0.0;
  double abserr = 0.0;
  int ier = 0;
  {
    const workspace_pool::lease workspace = workspaces.acquire();
    gsl_function fn{&call_view, &f};
    const int status =
        gsl_integration_qag(&fn, a, b, integration_epsabs, integration_epsrel, integration_limit,
                            GSL_INTEG_GAUSS61, workspace.get(), &result, &abserr);
    ier = quadpack_ier(status);
  }
  if (ier != 0) {
    // QUADPACK's own report of an abnormal return.
    std::fflush(stdout);
    std::fprintf(stderr, "%5d abnormal return from dqag \n", ier);
    std::fflush(stderr);
  }

  const double tol = integration_epsabs + integration_epsrel * std::abs(result);
  bool inaccurate = false;
  if (abserr > tol) {
    print_values("Integration warning: absolute error =", {abserr});
    print_values("bigger than required", {tol});
    print_values("relative error", {abserr / std::abs(result)});
    inaccurate = true;
  }
  if (ier != 0) print_line("Integration warning: error = " + format_int(ier));
  if (std::isnan(result)) {
    print_line("Integration result is NaN!");
    stop_after_output();
  }
  if (ier != 0 || inaccurate) stop_after_output();
  return result;
}

double integrate_1d_substituted(integrand_view f, double a, double b) {
  if (b < a) {
    print_line("Error in integrate_1d_substituted: b < a");
    stop_after_output();
  }
  const double h = std::sqrt((b - a) * 0.5);
  // x = a + t^2 below the midpoint and x = b - t^2 above it: the Jacobian 2t
  // cancels 1/sqrt singularities at the ends and smooths sqrt zeros there.
  const auto lower = [&f, a](double t) { return 2.0 * t * f(a + t * t); };
  const auto upper = [&f, b](double t) { return 2.0 * t * f(b - t * t); };
  const double lower_half = integrate_1d(view_of(lower), 0.0, h);
  const double upper_half = integrate_1d(view_of(upper), 0.0, h);
  return lower_half + upper_half;
}

}  // namespace detail

double integrate_1d(const integrand_t& f, double a, double b) {
  return detail::integrate_1d(detail::view_of(f), a, b);
}

double integrate_1d_substituted(const integrand_t& f, double a, double b) {
  return detail::integrate_1d_substituted(detail::view_of(f), a, b);
}

quadrature_rule gauss_legendre_rule(int n) {
  if (n < 1) {
    print_line("Error in gauss_legendre_rule: need at least one node");
    print_line("n = " + format_int(n));
    stop_after_output();
  }
  struct table_deleter {
    void operator()(gsl_integration_glfixed_table* t) const {
      gsl_integration_glfixed_table_free(t);
    }
  };
  switch_off_gsl_error_handler();
  const std::unique_ptr<gsl_integration_glfixed_table, table_deleter> table(
      gsl_integration_glfixed_table_alloc(static_cast<std::size_t>(n)));
  if (!table) print_and_stop("Error in gauss_legendre_rule: no memory for the rule's table");
  quadrature_rule rule;
  rule.nodes.resize(static_cast<std::size_t>(n));
  rule.weights.resize(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < rule.nodes.size(); ++i) {
    gsl_integration_glfixed_point(0.0, 1.0, i, &rule.nodes[i], &rule.weights[i], table.get());
  }
  return rule;
}

double sum_trapez_1d(std::span<const double> x, std::span<const double> y) {
  if (x.size() != y.size()) {
    print_and_stop("Error in sum_trapez_1d: x and y need to have same length!");
  }
  if (x.size() < 2) print_and_stop("Error in sum_trapez_1d: len(x) must be at least 2!");
  double sum = 0.0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    sum += (x[i] - x[i - 1]) * (y[i] + y[i - 1]);
  }
  return 0.5 * sum;
}

}  // namespace quor
