#include "interpolate/node_spline_3d.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "interpolate/batch_interpolate_3d.h"
#include "utils/constants.h"

namespace quor {
namespace {

struct case_t {
  std::array<int, 3> n;
  std::array<int, 3> order;
  int nq;
};

// Node values of a smooth field plus noise, periodic in dimensions 2 and 3
// (last node equal to the first).
std::vector<double> node_values(const case_t& c) {
  std::mt19937_64 rng(static_cast<unsigned>(c.n[0] * 131 + c.order[0] * 7 + c.nq));
  std::uniform_real_distribution<double> noise(-0.1, 0.1);
  const int N1 = c.n[0], N2 = c.n[1], N3 = c.n[2];
  std::vector<double> y(static_cast<std::size_t>(N1 * N2 * N3 * c.nq));
  // The last node of a periodic dimension repeats the first: copied from it,
  // which comes earlier in this order.
  for (int q = 0; q < c.nq; ++q)
    for (int i3 = 0; i3 < N3; ++i3)
      for (int i2 = 0; i2 < N2; ++i2)
        for (int i1 = 0; i1 < N1; ++i1) {
          const int j2 = i2 == N2 - 1 ? 0 : i2, j3 = i3 == N3 - 1 ? 0 : i3;
          const auto at = [&](int k2, int k3) {
            return static_cast<std::size_t>(i1 + N1 * (k2 + N2 * (k3 + N3 * q)));
          };
          y[at(i2, i3)] = j2 != i2 || j3 != i3 ? y[at(j2, j3)]
                                               : std::cos(0.3 * i1 + j2 + 2.0 * j3 + q) +
                                                     (j2 == 0 && j3 == 0 ? 0.0 : noise(rng));
        }
  return y;
}

class RadialCells : public ::testing::TestWithParam<case_t> {};

// Every cell formed from the node values holds the bits of the constructed
// batch spline's coefficients, with one worker or two, and whichever cells
// were formed before (the cache keeps two here).
TEST_P(RadialCells, HoldTheCoefficientsOfTheConstructedSpline) {
  const case_t c = GetParam();
  const std::vector<double> y = node_values(c);
  const std::array<double, 3> x_min{0.0, 0.0, 0.0};
  const std::array<double, 3> x_max{1.0, two_pi, two_pi / 3};
  BatchSplineData3D spl;
  construct_batch_splines_3d(x_min, x_max, y, c.n, c.nq, c.order, {false, true, true}, spl);

  node_grid_3d grid;
  grid.num_points = c.n;
  grid.order = c.order;
  grid.periodic = {false, true, true};
  grid.h = spl.h_step;
  radial_cell_cache cache;
  cache.reset(grid, &y, c.nq, 2);
  const std::size_t block = grid.powers() * static_cast<std::size_t>(c.nq);
  const std::size_t N1 = static_cast<std::size_t>(c.n[0]);
  for (int workers : {1, 2}) {
    cache.set_workers(workers);
    for (int i1 : {c.n[0] - 2, 0, c.n[0] / 2, 0, 1}) {
      const double* cell = cache.cell(i1);
      for (std::size_t a = 0; a < grid.angular_nodes(); ++a) {
        const double* expected = spl.coeff.data() + block * (static_cast<std::size_t>(i1) + N1 * a);
        for (std::size_t k = 0; k < block; ++k) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(cell[block * a + k]),
                    std::bit_cast<std::uint64_t>(expected[k]))
              << "cell " << i1 << " angular node " << a << " entry " << k << " workers " << workers;
        }
      }
    }
  }
}

// Evaluation through the cells, and through a slice at a fixed x1, gives the
// bits of the constructed record's evaluation, at points inside and outside
// the periods, on cell boundaries and beyond the regular ends.
TEST_P(RadialCells, EvaluateLikeTheConstructedSpline) {
  const case_t c = GetParam();
  const std::vector<double> y = node_values(c);
  const std::array<double, 3> x_min{0.0, 0.0, 0.0};
  const std::array<double, 3> x_max{1.0, two_pi, two_pi / 3};
  BatchSplineData3D spl, grid;
  construct_batch_splines_3d(x_min, x_max, y, c.n, c.nq, c.order, {false, true, true}, spl);
  set_batch_splines_3d_grid(x_min, x_max, c.n, c.nq, c.order, {false, true, true}, grid);
  node_grid_3d g{c.n, c.order, {false, true, true}, grid.h_step};
  radial_cell_cache cache;
  cache.reset(g, &y, c.nq, 1);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-8.0, 8.0);
  const std::size_t nq = static_cast<std::size_t>(c.nq);
  for (double x1 : {0.37, 0.0, 1.0, 0.125, -0.05, 1.1}) {
    batch_spline_slice slice, direct;
    make_batch_spline_slice(grid, cache, x1, slice);
    // The same sums formed from the node values without a cell.
    if (c.nq == 3) {
      make_node_spline_slice(grid, y, {0, 1, 2}, x1, 2, direct);
    } else if (c.nq == 2) {
      make_node_spline_slice(grid, y, {0, 1}, x1, 1, direct);
    } else {
      make_node_spline_slice(grid, y, {0}, x1, 1, direct);
    }
    ASSERT_EQ(slice.sums.size(), direct.sums.size());
    for (std::size_t k = 0; k < slice.sums.size(); ++k) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(slice.sums[k]),
                std::bit_cast<std::uint64_t>(direct.sums[k]))
          << "x1 " << x1 << " sum " << k;
    }
    for (int p = 0; p < 60; ++p) {
      const std::array<double, 3> x{x1, p < 4 ? two_pi * p : u(rng),
                                    p < 4 ? -2.0943951023931953 * p : u(rng)};
      std::vector<double> ya(nq), yb(nq), dya(3 * nq), dyb(3 * nq), d2a(6 * nq), d2b(6 * nq);
      evaluate_batch_splines_3d_der(spl, x, ya, dya);
      evaluate_batch_splines_3d_der(grid, cache, x, yb, dyb);
      EXPECT_EQ(ya, yb);
      EXPECT_EQ(dya, dyb);
      evaluate_batch_splines_3d_der2(spl, x, ya, dya, d2a);
      evaluate_batch_splines_3d_der2(grid, cache, x, yb, dyb, d2b);
      EXPECT_EQ(ya, yb);
      EXPECT_EQ(dya, dyb);
      EXPECT_EQ(d2a, d2b);
      evaluate_batch_splines_3d_der(spl, x, ya, dya);
      for (int q = 0; q < c.nq; ++q) {
        double value;
        std::array<double, 3> gradient;
        evaluate_batch_spline_slice_der(slice, q, x[1], x[2], value, gradient);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(ya[q]));
        for (int j = 0; j < 3; ++j) {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(gradient[j]),
                    std::bit_cast<std::uint64_t>(dya[3 * q + j]));
        }
        EXPECT_EQ(
            std::bit_cast<std::uint64_t>(evaluate_batch_spline_slice_value(slice, q, x[1], x[2])),
            std::bit_cast<std::uint64_t>(ya[q]));
      }
    }
  }
}

// Slices formed together, in one pass of the construction, hold the bits of
// each slice formed alone: cells far apart and next to each other, the same
// x1 twice, the ends and beyond them, with one worker or two.
TEST_P(RadialCells, SlicesFormedTogetherAreTheSlicesFormedAlone) {
  const case_t& c = GetParam();
  const std::vector<double> y = node_values(c);
  BatchSplineData3D grid;
  set_batch_splines_3d_grid({0.0, 0.0, 0.0}, {1.0, two_pi, two_pi / 3.0}, c.n, c.nq, c.order,
                            {false, true, true}, grid);
  const std::vector<double> x1{0.37, 0.0, 1.0, 0.37, 0.125, -0.05, 1.1, 0.4, 0.9};
  const int both[] = {0, 2}, first[] = {0};
  for (const int workers : {1, 2}) {
    std::vector<batch_spline_slice> together(x1.size());
    std::vector<batch_spline_slice*> pointers;
    for (batch_spline_slice& slice : together) pointers.push_back(&slice);
    if (c.nq == 3) {
      make_node_spline_slices(grid, y, both, x1, workers, pointers);
    } else {
      make_node_spline_slices(grid, y, first, x1, workers, pointers);
    }
    for (std::size_t j = 0; j < x1.size(); ++j) {
      batch_spline_slice alone;
      if (c.nq == 3) {
        make_node_spline_slice(grid, y, {0, 2}, x1[j], 1, alone);
      } else {
        make_node_spline_slice(grid, y, {0}, x1[j], 1, alone);
      }
      EXPECT_EQ(together[j].x1, x1[j]);
      ASSERT_EQ(together[j].sums.size(), alone.sums.size());
      for (std::size_t k = 0; k < alone.sums.size(); ++k) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(together[j].sums[k]),
                  std::bit_cast<std::uint64_t>(alone.sums[k]))
            << "workers " << workers << " x1 " << x1[j] << " sum " << k;
      }
    }
  }
  // Nothing asked, nothing formed; a slice per x1 is required.
  make_node_spline_slices(grid, y, first, {}, 1, {});
}

INSTANTIATE_TEST_SUITE_P(Grids, RadialCells,
                         ::testing::Values(case_t{{9, 7, 8}, {5, 5, 5}, 3},
                                           case_t{{13, 6, 11}, {5, 5, 5}, 1},
                                           case_t{{8, 9, 7}, {3, 4, 5}, 2}),
                         [](const ::testing::TestParamInfo<case_t>& info) {
                           const case_t& c = info.param;
                           return "n" + std::to_string(c.n[0]) + "_orders" +
                                  std::to_string(c.order[0]) + std::to_string(c.order[1]) +
                                  std::to_string(c.order[2]) + "_q" + std::to_string(c.nq);
                         });

}  // namespace
}  // namespace quor
