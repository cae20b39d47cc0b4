// Tensor-product interpolating splines of order 3..5 on equidistant grids in
// one, two and three dimensions, each dimension regular or periodic.
//
// On the cell with lower corner (i1, i2, i3) and local offsets t_j (physical
// units) the spline is
//   1D: sum_k coeff(k, i1) t1^k,            coeff(0:order, 1:n)
//   2D: sum coeff(k1, k2, i1, i2) t1^k1 t2^k2
//   3D: sum coeff(m, k2, k3, i1, i2, i3) t1^(order(1) - m) t2^k2 t3^k3
//       (first index in descending powers of t1)
// with the first index fastest in memory, so one cell's coefficients are
// contiguous. Periodic dimensions take n samples with the last equal to the
// first; the period is (n - 1) * h_step. Evaluation wraps periodic
// coordinates into the period and extrapolates with the end cells on
// regular ones.
//
// Orders and point counts are not validated here: orders must be 3..5 and
// each extent must meet the minimum point count of its order (the solvers
// stop on counts too small for their formulas).
//
// Evaluation allocates nothing; the single-point forms give exactly the
// results of the _many forms.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace quor {

struct SplineData1D {
  int order = 0;
  int num_points = 0;
  bool periodic = false;
  double x_min = 0.0;
  double h_step = 0.0;
  std::vector<double> coeff;
};

struct SplineData2D {
  std::array<int, 2> order{};
  std::array<int, 2> num_points{};
  std::array<bool, 2> periodic{};
  std::array<double, 2> h_step{};
  std::array<double, 2> x_min{};
  std::vector<double> coeff;
};

struct SplineData3D {
  std::array<int, 3> order{};
  std::array<int, 3> num_points{};
  std::array<bool, 3> periodic{};
  std::array<double, 3> h_step{};
  std::array<double, 3> x_min{};
  std::vector<double> coeff;
};

// Constructors. y is column-major with the first dimension fastest:
// y[i1 + N1 * i2] in 2D, y[i1 + N1 * (i2 + N2 * i3)] in 3D; n gives the
// extents. Any coefficients spl holds are released first. A y shorter than
// the extents ask for ends the process with a message naming the
// constructor and both sizes.
void construct_splines_1d(double x_min, double x_max, std::span<const double> y, int order,
                          bool periodic, SplineData1D& spl);
void construct_splines_2d(std::array<double, 2> x_min, std::array<double, 2> x_max,
                          std::span<const double> y, std::array<int, 2> n, std::array<int, 2> order,
                          std::array<bool, 2> periodic, SplineData2D& spl);
void construct_splines_3d(std::array<double, 3> x_min, std::array<double, 3> x_max,
                          std::span<const double> y, std::array<int, 3> n, std::array<int, 3> order,
                          std::array<bool, 3> periodic, SplineData3D& spl);

// 1D evaluators.
double evaluate_splines_1d(const SplineData1D& spl, double x);
void evaluate_splines_1d_der(const SplineData1D& spl, double x, double& y, double& dy);
void evaluate_splines_1d_der2(const SplineData1D& spl, double x, double& y, double& dy,
                              double& d2y);
void evaluate_splines_1d_many(const SplineData1D& spl, std::span<const double> x,
                              std::span<double> y);
void evaluate_splines_1d_many_der(const SplineData1D& spl, std::span<const double> x,
                                  std::span<double> y, std::span<double> dy);
void evaluate_splines_1d_many_der2(const SplineData1D& spl, std::span<const double> x,
                                   std::span<double> y, std::span<double> dy,
                                   std::span<double> d2y);

// 2D evaluators; x of the _many forms is (2, m) column-major, dy (2, m).
double evaluate_splines_2d(const SplineData2D& spl, std::array<double, 2> x);
void evaluate_splines_2d_der(const SplineData2D& spl, std::array<double, 2> x, double& y,
                             std::array<double, 2>& dy);
// The portable evaluators behind evaluate_splines_2d and
// evaluate_splines_2d_der. Where SSE2 is available the Fourier field's case
// (order 5, periodic in both dimensions) takes a packed path instead, which
// must give the same bits as these. The value of evaluate_splines_2d is the
// y of evaluate_splines_2d_der, bit for bit.
double evaluate_splines_2d_scalar(const SplineData2D& spl, std::array<double, 2> x);
void evaluate_splines_2d_der_scalar(const SplineData2D& spl, std::array<double, 2> x, double& y,
                                    std::array<double, 2>& dy);
void evaluate_splines_2d_many(const SplineData2D& spl, std::span<const double> x,
                              std::span<double> y);
void evaluate_splines_2d_many_der(const SplineData2D& spl, std::span<const double> x,
                                  std::span<double> y, std::span<double> dy);

// 3D evaluators; second derivatives ordered d11, d12, d13, d22, d23, d33.
double evaluate_splines_3d(const SplineData3D& spl, std::array<double, 3> x);
void evaluate_splines_3d_der(const SplineData3D& spl, std::array<double, 3> x, double& y,
                             std::array<double, 3>& dy);
void evaluate_splines_3d_der2(const SplineData3D& spl, std::array<double, 3> x, double& y,
                              std::array<double, 3>& dy, std::array<double, 6>& d2y);
void evaluate_splines_3d_many(const SplineData3D& spl, std::span<const double> x,
                              std::span<double> y);
void evaluate_splines_3d_many_der(const SplineData3D& spl, std::span<const double> x,
                                  std::span<double> y, std::span<double> dy);
void evaluate_splines_3d_many_der2(const SplineData3D& spl, std::span<const double> x,
                                   std::span<double> y, std::span<double> dy,
                                   std::span<double> d2y);

void destroy_splines_1d(SplineData1D& spl);
void destroy_splines_2d(SplineData2D& spl);
void destroy_splines_3d(SplineData3D& spl);

// Seven lines describing a 3D record on standard output.
void disp_3d(const SplineData3D& spl);

}  // namespace quor
