// Cost of the Shaing-Callen bounce integrals and of the whole coefficient
// chain on a Fourier field, against the cost model
//   bounce integrals x 122 evaluations of B x cost of one evaluation,
// 122 being the nodes of the two 61-point Gauss-Kronrod rules of one
// substituted integration without subdivision.
//
// The field: B = 1 - 0.1 cos(5 phi) - 0.02 cos(theta - 5 phi), nfp = 5, a
// poloidally closed mirror with a small helical ripple; M = 0, N = 5 and
// iota = 0.4, so that iota_p / 2 pi = 1/25 and the flock has 100 lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "field/fourier_field.h"
#include "fieldline/make_fieldline.h"
#include "fieldline/surface_average.h"
#include "offset/coefficients.h"
#include "offset/deviation.h"
#include "shaing_callen/shaing_callen.h"
#include "shaing_callen/shaing_callen_integration.h"
#include "shaing_callen/shaing_callen_wrappers.h"
#include "utils/integrate.h"

namespace {

constexpr std::int32_t kLines = 100;
constexpr std::int32_t kEta = 100;
constexpr double kIota = 0.4, kMPol = 0.0, kNTor = 5.0, kNfp = 5.0;

struct fixture {
  quor::fourier_field_t field;
  quor::flock_of_fieldlines_t flock;
  double dr_datheta = 0.0;

  fixture() {
    const std::vector<std::int32_t> m = {0, 0, 1};
    const std::vector<std::int32_t> n = {0, 1, 1};
    const std::vector<double> b = {1.0, -0.1, -0.02};
    quor::fourier_field_init(field, m, n, b, 0.05, 1.2, static_cast<std::int32_t>(kNfp));
    quor::make_flock_of_fieldlines(flock, kLines, kIota, field, kMPol, kNTor, kNfp);
    dr_datheta = quor::calc_gradient_scaling_factor_r_eff(flock, 0.3, 1);
  }
};

fixture& shared_fixture() {
  static fixture f;
  return f;
}

double bounce_integrals(const fixture& f) {
  return static_cast<double>(f.flock.fieldlines.size()) * kEta;
}

// Counter reporting the time per bounce integral of one pass.
benchmark::Counter time_per_integral(const fixture& f) {
  return benchmark::Counter(bounce_integrals(f), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// One evaluation of B at points spread along the lines' phi ranges.
void BM_compute_B_mod(benchmark::State& state) {
  const fixture& f = shared_fixture();
  std::mt19937 gen(7);
  std::vector<std::pair<double, double>> points;
  for (int j = 0; j < 4096; ++j) {
    const auto& line = f.flock.fieldlines[gen() % f.flock.fieldlines.size()];
    std::uniform_real_distribution<double> u(line.phi_max[0], line.phi_max[1]);
    const double phi = u(gen);
    points.emplace_back(line.get_theta_scalar(phi), phi);
  }
  std::size_t j = 0;
  for (auto _ : state) {
    const auto& p = points[j++ & 4095];
    benchmark::DoNotOptimize(f.field.compute_B_mod(p.first, p.second));
  }
}
BENCHMARK(BM_compute_B_mod);

// The bounce integrals of calc_lambda_lc evaluated without remembering B:
// every integrand call evaluates the field (the cost model's workload).
void BM_bounce_integrals_uncached(benchmark::State& state) {
  const fixture& f = shared_fixture();
  const std::vector<double> eta = quor::get_eta_integration_grid(f.flock.eta_b, kEta);
  for (auto _ : state) {
    double sum = 0.0;
    for (const auto& line : f.flock.fieldlines) {
      for (double e : eta) {
        const quor::shaing_callen_context context{f.field, line, e};
        sum += quor::integrate_1d_substituted(
            [&](double phi) { return quor::wrapper_lambda_over_b_squared(context, phi); },
            line.phi_max[0], line.phi_max[1]);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["per_integral"] = time_per_integral(f);
}
BENCHMARK(BM_bounce_integrals_uncached)->Unit(benchmark::kMillisecond);

void BM_calc_lambda_lc(benchmark::State& state) {
  const fixture& f = shared_fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(quor::calc_lambda_lc(f.flock, f.field, kEta, f.dr_datheta));
  }
  state.counters["per_integral"] = time_per_integral(f);
  // Field evaluations per bounce integral, counted once outside the timing.
  std::int64_t evaluations = 0;
  const std::vector<double> eta = quor::get_eta_integration_grid(f.flock.eta_b, kEta);
  for (const auto& line : f.flock.fieldlines) {
    quor::bounce_integrals_along_line integrals(f.field, line);
    for (double e : eta) integrals.integrate(e);
    evaluations += integrals.evaluations();
  }
  state.counters["B_per_integral"] = static_cast<double>(evaluations) / bounce_integrals(f);
}
BENCHMARK(BM_calc_lambda_lc)->Unit(benchmark::kMillisecond);

void BM_get_non_omnigenous_remainder(benchmark::State& state) {
  const fixture& f = shared_fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quor::get_non_omnigenous_remainder(f.flock, f.field, kEta, f.dr_datheta));
  }
  state.counters["per_integral"] = time_per_integral(f);
}
BENCHMARK(BM_get_non_omnigenous_remainder)->Unit(benchmark::kMillisecond);

// Flock construction and every coefficient from it.
void BM_whole_chain(benchmark::State& state) {
  const fixture& f = shared_fixture();
  for (auto _ : state) {
    quor::flock_of_fieldlines_t flock;
    quor::make_flock_of_fieldlines(flock, kLines, kIota, f.field, kMPol, kNTor, kNfp);
    const double dr = quor::calc_gradient_scaling_factor_r_eff(flock, 0.3, 1);
    benchmark::DoNotOptimize(quor::calc_lambda_lc(flock, f.field, kEta, dr));
    benchmark::DoNotOptimize(quor::get_non_omnigenous_remainder(flock, f.field, kEta, dr));
    benchmark::DoNotOptimize(quor::calc_offset_coefficients(flock, 5.0, dr));
    benchmark::DoNotOptimize(quor::calc_finite_boundary_layer_correction(flock, f.field, 5.0, dr));
    benchmark::DoNotOptimize(quor::calc_nu_star_crit(flock, 5.0));
    benchmark::DoNotOptimize(quor::calc_surface_averages(flock));
    benchmark::DoNotOptimize(quor::calc_deviation(flock));
  }
}
BENCHMARK(BM_whole_chain)->Unit(benchmark::kMillisecond);

// Flock construction alone, to separate it from the coefficients.
void BM_make_flock(benchmark::State& state) {
  const fixture& f = shared_fixture();
  for (auto _ : state) {
    quor::flock_of_fieldlines_t flock;
    quor::make_flock_of_fieldlines(flock, kLines, kIota, f.field, kMPol, kNTor, kNfp);
    benchmark::DoNotOptimize(flock.i_ref);
  }
}
BENCHMARK(BM_make_flock)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
