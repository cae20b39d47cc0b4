// Per-point cost of the Boozer field on a fixed surface against the Fourier
// field's order-5 two-dimensional spline, both through the field_t
// interface: compute_B_and_dB_dx and compute_B_mod of a Boozer field loaded
// from a VMEC file at the default settings (orders 5, refinement 5), fixed
// to s = 0.5, and compute_B_and_dB_dx of a Fourier field on its default
// 200 x 200 grid, at 4096 random angle pairs over three periods each.
//
// The Boozer field's first operation on the surface forms the coefficients
// of its radial cell and the sums over the radial powers; that happens once,
// before the timed loops. Throughput form (independent points) and latency
// form (`_chained`: the next point depends on the previous result), as in
// spline_bench.
//
//   boozer_field_bench [--wout=FILE] [benchmark flags]
// FILE defaults to ../shared/data/wout_li383_1.4m.nc beside the checkout.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "field/boozer_field.h"
#include "field/field_base.h"
#include "field/fourier_field.h"
#include "utils/constants.h"

namespace {

using quor::two_pi;
constexpr int kPoints = 4096;  // a power of two

std::string wout_file = QUOR_SHARED_DATA_DIR "/wout_li383_1.4m.nc";

std::vector<std::array<double, 2>> random_points(double period_phi, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> theta(-two_pi, 2 * two_pi);
  std::uniform_real_distribution<double> phi(-period_phi, 2 * period_phi);
  std::vector<std::array<double, 2>> x;
  for (int j = 0; j < kPoints; ++j) x.push_back({theta(gen), phi(gen)});
  return x;
}

struct boozer_fixture {
  quor::boozer_field_t field;
  std::vector<std::array<double, 2>> points;
  boozer_fixture() {
    // The loader's progress lines go to stdout; keep the table readable.
    std::fflush(stdout);
    quor::boozer_field_init(field, wout_file, 5, 5, 5);
    field.fix_to_surface(0.5);
    points = random_points(two_pi / field.nfp, 7);
    field.compute_B_and_dB_dx(0.1, 0.2);  // forms the surface's sums
  }
};

const boozer_fixture& boozer() {
  static const boozer_fixture f;
  return f;
}

struct fourier_fixture {
  quor::fourier_field_t field;
  std::vector<std::array<double, 2>> points;
  fourier_fixture() {
    const std::vector<std::int32_t> m{0, 1, 0, 1, 2, 1}, n{0, 0, 1, 1, 1, -2};
    const std::vector<double> b{1.0, 0.02, -0.1, 0.01, -0.005, 0.004};
    quor::fourier_field_init(field, m, n, b, 0.05, 1.2, 5, 200);
    points = random_points(two_pi / 5, 7);
  }
};

const fourier_fixture& fourier() {
  static const fourier_fixture f;
  return f;
}

template <bool kChained>
std::size_t next_index(std::size_t j, double value) {
  if constexpr (kChained) {
    // Depends on the result without changing the sequence.
    return (j + 1 + (value != value)) & (kPoints - 1);
  } else {
    return (j + 1) & (kPoints - 1);
  }
}

template <bool kChained, class Fixture>
void run_b_and_gradient(benchmark::State& state, const Fixture& f) {
  const quor::field_t* field = &f.field;
  benchmark::DoNotOptimize(field);  // keep the call virtual
  std::size_t j = 0;
  for (auto _ : state) {
    const quor::B_and_gradient r = field->compute_B_and_dB_dx(f.points[j][0], f.points[j][1]);
    benchmark::DoNotOptimize(r);
    j = next_index<kChained>(j, r.B);
  }
  state.SetItemsProcessed(state.iterations());
}

template <bool kChained>
void BM_boozer_B_and_dB_dx(benchmark::State& state) {
  run_b_and_gradient<kChained>(state, boozer());
}

template <bool kChained>
void BM_fourier_B_and_dB_dx(benchmark::State& state) {
  run_b_and_gradient<kChained>(state, fourier());
}

void BM_boozer_B_mod(benchmark::State& state) {
  const boozer_fixture& f = boozer();
  const quor::field_t* field = &f.field;
  benchmark::DoNotOptimize(field);
  std::size_t j = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(field->compute_B_mod(f.points[j][0], f.points[j][1]));
    j = next_index<false>(j, 0.0);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_fourier_B_and_dB_dx<false>)->Name("BM_fourier_B_and_dB_dx");
BENCHMARK(BM_boozer_B_and_dB_dx<false>)->Name("BM_boozer_B_and_dB_dx");
BENCHMARK(BM_boozer_B_mod);
BENCHMARK(BM_fourier_B_and_dB_dx<true>)->Name("BM_fourier_B_and_dB_dx_chained");
BENCHMARK(BM_boozer_B_and_dB_dx<true>)->Name("BM_boozer_B_and_dB_dx_chained");

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--wout=", 7) == 0) {
      wout_file = argv[i] + 7;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  boozer();  // load before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
