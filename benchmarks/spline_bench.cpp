// Per-point cost of the order-5 two-dimensional spline, value and gradient,
// directly and as the Fourier field's compute_B_and_dB_dx through the field_t
// interface, against the arithmetic floor of the same Horner work on one
// cell's 36 contiguous coefficients.
//
// Every benchmark visits the same random points of its spline in the same
// order; the floor gets the cell and offsets precomputed, so the difference
// is the cost of locating the cell (periodic wrap, division, clamping) and of
// the calls. Each comes in two forms:
//  - throughput (no suffix): the points are independent, so the processor
//    may overlap consecutive evaluations, as in a quadrature;
//  - latency (`_chained`): the next point's index depends on the previous
//    result, so evaluations run one after the other, as in a root search
//    or a field-line step; evaluator and floor wait alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "field/field_base.h"
#include "field/fourier_field.h"
#include "interpolate/interpolate.h"
#include "utils/constants.h"

namespace {

using quor::two_pi;
constexpr int kPoints = 4096;  // a power of two

// Random points over three periods in each angle (negative ones included),
// with the cell and offsets of each for the floor.
struct points_t {
  std::vector<std::array<double, 2>> x;
  std::vector<const double*> cells;
  std::vector<std::array<double, 2>> offsets;

  points_t(const quor::SplineData2D& spl, unsigned seed) {
    std::mt19937 gen(seed);
    std::array<std::uniform_real_distribution<double>, 2> u;
    std::array<double, 2> period{};
    for (int d = 0; d < 2; ++d) {
      period[d] = (spl.num_points[d] - 1) * spl.h_step[d];
      u[d] = std::uniform_real_distribution<double>(spl.x_min[d] - period[d],
                                                    spl.x_min[d] + 2 * period[d]);
    }
    for (int j = 0; j < kPoints; ++j) {
      const std::array<double, 2> p = {u[0](gen), u[1](gen)};
      x.push_back(p);
      std::array<double, 2> t;
      int idx[2];
      for (int d = 0; d < 2; ++d) {
        double r = std::fmod(p[d] - spl.x_min[d], period[d]);
        if (r < 0) r += period[d];
        idx[d] = std::min(static_cast<int>(r / spl.h_step[d]), spl.num_points[d] - 2);
        t[d] = r - idx[d] * spl.h_step[d];
      }
      cells.push_back(spl.coeff.data() + 36 * (idx[0] + spl.num_points[0] * idx[1]));
      offsets.push_back(t);
    }
  }
};

// Grid sizes: 200 x 200 is the Fourier field's default (11.5 MB of
// coefficients, beyond the caches); 40 x 40 (0.46 MB) separates the cost of
// locating the cell from that of fetching it.
struct spline_fixture {
  quor::SplineData2D spline;
  points_t points;

  static quor::SplineData2D build(int grid) {
    std::vector<double> y(grid * grid);
    const double h = two_pi / (grid - 1);
    for (int i2 = 0; i2 < grid; ++i2) {
      for (int i1 = 0; i1 < grid; ++i1) {
        const double th = i1 * h, ph = i2 * h;
        y[i1 + grid * i2] = 1.0 + 0.1 * std::cos(th) + 0.05 * std::cos(2 * th - 3 * ph);
      }
    }
    for (int i = 0; i < grid; ++i) {  // exact periodic copies
      y[grid - 1 + grid * i] = y[grid * i];
      y[i + grid * (grid - 1)] = y[i];
    }
    quor::SplineData2D spl;
    quor::construct_splines_2d({0.0, 0.0}, {two_pi, two_pi}, y, {grid, grid}, {5, 5}, {true, true},
                               spl);
    return spl;
  }

  explicit spline_fixture(int grid) : spline(build(grid)), points(spline, 42) {}
};

const spline_fixture& spline_data(int grid) {
  static const spline_fixture f200(200);
  static const spline_fixture f40(40);
  return grid == 40 ? f40 : f200;
}

// A Fourier field with theta-, phi- and helical modes, nfp = 5, on the
// default 200 x 200 grid.
struct field_fixture {
  quor::fourier_field_t field;
  points_t points;

  static quor::fourier_field_t build() {
    const std::vector<std::int32_t> m = {0, 1, 0, 1, 2, 1};
    const std::vector<std::int32_t> n = {0, 0, 1, 1, 1, -2};
    const std::vector<double> b = {1.0, 0.08, -0.1, -0.03, 0.01, 0.005};
    quor::fourier_field_t f;
    quor::fourier_field_init(f, m, n, b, 0.05, 1.2, 5);
    return f;
  }

  field_fixture() : field(build()), points(field.spline, 43) {}
};

const field_fixture& field_data() {
  static const field_fixture f;
  return f;
}

// The next point's index; with kChained it also waits for the result y of
// the current one (y is finite, so the comparison adds nothing to the index).
template <bool kChained>
inline std::size_t next_index(std::size_t j, double y) {
  if constexpr (kChained) {
    return (j + 1 + static_cast<std::size_t>(y != y)) & (kPoints - 1);
  } else {
    return (j + 1) & (kPoints - 1);
  }
}

// Value and gradient by plain loops over the 6 x 6 coefficients: for each
// row k2 the value and t1-derivative Horner sums, then three Horner sums in
// t2 -- the multiply-adds of the spline evaluation and nothing else.
inline void horner_floor(const double* c, double t1, double t2, double& y, double& d1, double& d2) {
  double w[6], w1[6];
  for (int k2 = 0; k2 < 6; ++k2) {
    const double* r = c + 6 * k2;
    double s = r[5], s1 = 5 * r[5];
    for (int k1 = 4; k1 >= 0; --k1) {
      s = s * t1 + r[k1];
      if (k1 >= 1) s1 = s1 * t1 + k1 * r[k1];
    }
    w[k2] = s;
    w1[k2] = s1;
  }
  y = w[5];
  d1 = w1[5];
  d2 = 5 * w[5];
  for (int k2 = 4; k2 >= 0; --k2) {
    y = y * t2 + w[k2];
    d1 = d1 * t2 + w1[k2];
    if (k2 >= 1) d2 = d2 * t2 + k2 * w[k2];
  }
}

template <bool kChained>
void run_floor(benchmark::State& state, const points_t& p) {
  std::size_t j = 0;
  for (auto _ : state) {
    double y, d1, d2;
    horner_floor(p.cells[j], p.offsets[j][0], p.offsets[j][1], y, d1, d2);
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(d1);
    benchmark::DoNotOptimize(d2);
    j = next_index<kChained>(j, y);
  }
  state.SetItemsProcessed(state.iterations());
}

// (a) the spline evaluator.
template <bool kChained>
void BM_spline_2d_der_order5(benchmark::State& state) {
  const spline_fixture& f = spline_data(static_cast<int>(state.range(0)));
  std::size_t j = 0;
  for (auto _ : state) {
    double y;
    std::array<double, 2> dy;
    quor::evaluate_splines_2d_der(f.spline, f.points.x[j], y, dy);
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(dy);
    j = next_index<kChained>(j, y);
  }
  state.SetItemsProcessed(state.iterations());
}

// (c) the floor at the same points.
template <bool kChained>
void BM_horner_floor_6x6(benchmark::State& state) {
  run_floor<kChained>(state, spline_data(static_cast<int>(state.range(0))).points);
}

// (b) the Fourier field through the abstract interface.
template <bool kChained>
void BM_field_B_and_dB_dx(benchmark::State& state) {
  const field_fixture& f = field_data();
  const quor::field_t* field = &f.field;
  benchmark::DoNotOptimize(field);  // keep the call virtual
  const quor::field_t& B = *field;
  std::size_t j = 0;
  for (auto _ : state) {
    const quor::B_and_gradient r = B.compute_B_and_dB_dx(f.points.x[j][0], f.points.x[j][1]);
    benchmark::DoNotOptimize(r);
    j = next_index<kChained>(j, r.B);
  }
  state.SetItemsProcessed(state.iterations());
}

// (c) the floor at the field's points, on the field's coefficients.
template <bool kChained>
void BM_horner_floor_6x6_field(benchmark::State& state) {
  run_floor<kChained>(state, field_data().points);
}

BENCHMARK(BM_spline_2d_der_order5<false>)->Name("BM_spline_2d_der_order5")->Arg(200)->Arg(40);
BENCHMARK(BM_horner_floor_6x6<false>)->Name("BM_horner_floor_6x6")->Arg(200)->Arg(40);
BENCHMARK(BM_field_B_and_dB_dx<false>)->Name("BM_field_B_and_dB_dx");
BENCHMARK(BM_horner_floor_6x6_field<false>)->Name("BM_horner_floor_6x6_field");
BENCHMARK(BM_spline_2d_der_order5<true>)
    ->Name("BM_spline_2d_der_order5_chained")
    ->Arg(200)
    ->Arg(40);
BENCHMARK(BM_horner_floor_6x6<true>)->Name("BM_horner_floor_6x6_chained")->Arg(200)->Arg(40);
BENCHMARK(BM_field_B_and_dB_dx<true>)->Name("BM_field_B_and_dB_dx_chained");
BENCHMARK(BM_horner_floor_6x6_field<true>)->Name("BM_horner_floor_6x6_field_chained");

}  // namespace

BENCHMARK_MAIN();
