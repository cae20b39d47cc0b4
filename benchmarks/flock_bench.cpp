// Cost of flock construction per field line, against the cost of the field
// evaluations it needs.
//
// The field is a Fourier field (nfp = 5) with a few theta- and phi-dependent
// modes on the default 200 x 200 spline grid; the flock has 100 lines
// (M = 0, N = 5, iota = 0.5, so iota_p / 2 pi = 1/20 and all 100 requested
// lines are built).
//
//  - BM_field_evaluation replays, in order, the field evaluations of one
//    flock construction (B alone or B with its gradient, at the recorded
//    points): the cost of one evaluation where the construction meets it.
//  - BM_make_flock builds the flock; its counter s_per_line is the time per
//    line.
//  - Evaluations per line are counted with a counting field_t wrapper, once,
//    outside the timed loops. `evals_per_line` counts what the construction
//    makes with the four field-line integrals each sampling its own
//    integrand; `made_evals_per_line` counts the calls actually made.
//
// At the end the program prints
//   ratio = (time per line) / (evals_per_line x time per evaluation),
// the share of the construction's time that is not field evaluation at the
// construction's own rate (1 would be pure evaluation).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "field/fourier_field.h"
#include "fieldline/fieldline_integrals.h"
#include "fieldline/fieldline_integrands.h"
#include "fieldline/make_fieldline.h"
#include "utils/integrate.h"

namespace {

constexpr int kLines = 100;
constexpr double kIota = 0.5;

// Wraps a field and counts (and optionally records) every evaluation of B.
class counting_field_t final : public quor::field_t {
 public:
  struct call {
    bool gradient;  // compute_B_and_dB_dx, else compute_B_mod
    double theta, phi;
  };

  explicit counting_field_t(const quor::field_t& inner, bool record = false)
      : inner_(inner), record_(record) {}

  quor::B_and_gradient compute_B_and_dB_dx(double theta, double phi) const override {
    note(true, theta, phi);
    return inner_.compute_B_and_dB_dx(theta, phi);
  }
  double compute_B_mod(double theta, double phi) const override {
    note(false, theta, phi);
    return inner_.compute_B_mod(theta, phi);
  }
  quor::B_sqrtg_and_gradient compute_B_sqrtg_dB_dx(double theta, double phi) const override {
    return inner_.compute_B_sqrtg_dB_dx(theta, phi);
  }
  double rel_accuracy_B() const override { return inner_.rel_accuracy_B(); }
  quor::covariant_components get_covariant_components() const override {
    return inner_.get_covariant_components();
  }
  double compute_nabla_s(double theta, double phi) const override {
    return inner_.compute_nabla_s(theta, phi);
  }
  std::unique_ptr<quor::field_t> clone() const override {
    return std::make_unique<counting_field_t>(inner_, record_);
  }

  std::int64_t evaluations() const { return evaluations_; }
  const std::vector<call>& calls() const { return calls_; }

 private:
  void note(bool gradient, double theta, double phi) const {
    ++evaluations_;
    if (record_) calls_.push_back({gradient, theta, phi});
  }
  const quor::field_t& inner_;
  bool record_;
  mutable std::int64_t evaluations_ = 0;
  mutable std::vector<call> calls_;
};

struct setup {
  quor::fourier_field_t field;
  std::vector<counting_field_t::call> calls;  // of one construction, in order
  double evals_per_line = 0.0;                // integrals on their own integrands
  double made_evals_per_line = 0.0;           // as made

  setup() {
    // (m, n, b_mn): a toroidal well with poloidal and helical ripple.
    const std::vector<std::int32_t> m{0, 0, 1, 1, 2, 1};
    const std::vector<std::int32_t> n{0, 1, 0, 1, 1, -1};
    const std::vector<double> b{1.0, -0.1, 0.02, 0.01, -0.005, 0.004};
    quor::fourier_field_init(field, m, n, b, 0.3, 2.0, 5, 200);

    counting_field_t counting(field, /*record=*/true);
    quor::flock_of_fieldlines_t flock;
    quor::make_flock_of_fieldlines(flock, kLines, kIota, counting, 0, 5, 5);
    calls = counting.calls();
    const std::int64_t made = counting.evaluations();

    // The integrals again on the finished flock: once as the library makes
    // them, once with each integral sampling its own integrand.
    counting_field_t made_integrals(field);
    counting_field_t own_integrands(field);
    for (quor::fieldline_t line : flock.fieldlines) {
      quor::calc_fieldline_integrals(made_integrals, line);
      integrate_each_on_its_own(own_integrands, line);
    }
    const std::int64_t separate =
        made - made_integrals.evaluations() + own_integrands.evaluations();
    evals_per_line = static_cast<double>(separate) / flock.fieldlines.size();
    made_evals_per_line = static_cast<double>(made) / flock.fieldlines.size();
  }

  static void integrate_each_on_its_own(const quor::field_t& f, const quor::fieldline_t& line) {
    const double a = line.phi_max[0], b = line.phi_max[1], eta = line.eta_b;
    auto theta = [&](double phi) { return line.get_theta_scalar(phi); };
    benchmark::DoNotOptimize(quor::integrate_1d_substituted(
        [&](double p) { return quor::local_radial_drift(f, theta(p), p, eta); }, a, b));
    benchmark::DoNotOptimize(quor::integrate_1d_substituted(
        [&](double p) { return quor::lambda_over_b_squared(f, theta(p), p, eta); }, a, b));
    benchmark::DoNotOptimize(quor::integrate_1d_substituted(
        [&](double p) { return 1.0 / quor::b_squared(f, theta(p), p); }, a, b));
    benchmark::DoNotOptimize(quor::integrate_1d_substituted(
        [&](double p) { return quor::nabla_s_over_b_squared(f, theta(p), p); }, a, b));
  }
};

const setup& data() {
  static const setup s;
  return s;
}

// Measured results, filled by the reporter for the closing line.
double g_seconds_per_evaluation = 0.0;
double g_seconds_per_line = 0.0;

void BM_field_evaluation(benchmark::State& state) {
  const setup& s = data();
  for (auto _ : state) {
    for (const counting_field_t::call& c : s.calls) {
      if (c.gradient) {
        benchmark::DoNotOptimize(s.field.compute_B_and_dB_dx(c.theta, c.phi));
      } else {
        benchmark::DoNotOptimize(s.field.compute_B_mod(c.theta, c.phi));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.calls.size()));
  state.counters["s_per_eval"] = benchmark::Counter(
      static_cast<double>(s.calls.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_field_evaluation)->Unit(benchmark::kMillisecond);

void BM_make_flock(benchmark::State& state) {
  const setup& s = data();
  for (auto _ : state) {
    quor::flock_of_fieldlines_t flock;
    quor::make_flock_of_fieldlines(flock, kLines, kIota, s.field, 0, 5, 5);
    benchmark::DoNotOptimize(flock.i_ref);
  }
  state.counters["s_per_line"] = benchmark::Counter(
      kLines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["evals_per_line"] = s.evals_per_line;
  state.counters["made_evals_per_line"] = s.made_evals_per_line;
}
BENCHMARK(BM_make_flock)->Unit(benchmark::kMillisecond);

// Console output as usual, and the CPU time per evaluation and per line
// (medians when repetitions are aggregated) kept for the closing ratio.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool usable =
          run.run_type == Run::RT_Iteration ? !aggregated_ : run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate) aggregated_ = true;
      if (!usable) continue;
      const double seconds =
          run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const std::string name = run.run_name.function_name;
      if (name == "BM_field_evaluation")
        g_seconds_per_evaluation = seconds / static_cast<double>(data().calls.size());
      if (name == "BM_make_flock") g_seconds_per_line = seconds / kLines;
    }
  }

 private:
  bool aggregated_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const setup& s = data();
  if (g_seconds_per_evaluation > 0.0 && g_seconds_per_line > 0.0) {
    std::printf(
        "per line: %.1f us, %.0f evaluations with separate integrands (%.0f made), %.1f ns each\n",
        g_seconds_per_line * 1e6, s.evals_per_line, s.made_evals_per_line,
        g_seconds_per_evaluation * 1e9);
    std::printf("ratio time per line / (evaluations per line x time per evaluation): %.3f\n",
                g_seconds_per_line / (s.evals_per_line * g_seconds_per_evaluation));
  }
  return 0;
}
