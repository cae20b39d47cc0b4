// Per-point cost of the order-5 two-dimensional spline, value and gradient,
// against the arithmetic floor of the same Horner work on one cell's 36
// contiguous coefficients.
//
// Both benchmarks visit the same random points in the same order; the floor
// gets the cell and offsets precomputed, so the difference is the cost of
// locating the cell (periodic wrap, division, clamping) and of the call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "interpolate/interpolate.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kPoints = 4096;

// Grid sizes: 200 x 200 is the Fourier field's default (11.5 MB of
// coefficients, beyond the caches); 40 x 40 (0.46 MB) separates the cost of
// locating the cell from that of fetching it.
struct fixture {
  quor::SplineData2D spline;
  std::vector<std::array<double, 2>> points;
  // For the floor: the cell's first coefficient and the local offsets.
  std::vector<const double*> cells;
  std::vector<std::array<double, 2>> offsets;

  explicit fixture(int grid) {
    std::vector<double> y(grid * grid);
    const double h = kTwoPi / (grid - 1);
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
    quor::construct_splines_2d({0.0, 0.0}, {kTwoPi, kTwoPi}, y, {grid, grid}, {5, 5},
                               {true, true}, spline);
    std::mt19937 gen(42);
    std::uniform_real_distribution<double> u(-kTwoPi, 2 * kTwoPi);
    for (int j = 0; j < kPoints; ++j) {
      const std::array<double, 2> x = {u(gen), u(gen)};
      points.push_back(x);
      std::array<double, 2> t;
      int idx[2];
      for (int d = 0; d < 2; ++d) {
        double r = std::fmod(x[d], kTwoPi);
        if (r < 0) r += kTwoPi;
        idx[d] = std::min(static_cast<int>(r / h), grid - 2);
        t[d] = r - idx[d] * h;
      }
      cells.push_back(spline.coeff.data() + 36 * (idx[0] + grid * idx[1]));
      offsets.push_back(t);
    }
  }
};

const fixture& data(int grid) {
  static const fixture f200(200);
  static const fixture f40(40);
  return grid == 40 ? f40 : f200;
}

void BM_spline_2d_der_order5(benchmark::State& state) {
  const fixture& f = data(static_cast<int>(state.range(0)));
  std::size_t j = 0;
  for (auto _ : state) {
    double y;
    std::array<double, 2> dy;
    quor::evaluate_splines_2d_der(f.spline, f.points[j], y, dy);
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(dy);
    j = (j + 1) % kPoints;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_spline_2d_der_order5)->Arg(200)->Arg(40);

// Value and gradient by plain loops over the 6 x 6 coefficients: for each
// row k2 the value and t1-derivative Horner sums, then three Horner sums in
// t2 -- the multiply-adds of the spline evaluation and nothing else.
void BM_horner_floor_6x6(benchmark::State& state) {
  const fixture& f = data(static_cast<int>(state.range(0)));
  std::size_t j = 0;
  for (auto _ : state) {
    const double* c = f.cells[j];
    const double t1 = f.offsets[j][0], t2 = f.offsets[j][1];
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
    double y = w[5], d1 = w1[5], d2 = 5 * w[5];
    for (int k2 = 4; k2 >= 0; --k2) {
      y = y * t2 + w[k2];
      d1 = d1 * t2 + w1[k2];
      if (k2 >= 1) d2 = d2 * t2 + k2 * w[k2];
    }
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(d1);
    benchmark::DoNotOptimize(d2);
    j = (j + 1) % kPoints;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_horner_floor_6x6)->Arg(200)->Arg(40);

}  // namespace

BENCHMARK_MAIN();
