// Tensor-product splines: construction by one-dimensional solves along each
// dimension in turn, evaluation by nested Horner schemes on one cell.
//
// Evaluation computes the cell index and local offset of every dimension
// once, then runs the Horner schemes of all dimensions in one pass over the
// cell's contiguous coefficients: the partial sums of an inner dimension are
// consumed by the outer Horner scheme as soon as they are formed, so no
// per-call work storage is needed. The 2D kernel is a template on the orders
// with an instantiation for order 5 in both dimensions. The Fourier field's
// case, order 5 and periodic in both dimensions, value and gradient, has
// its own SSE2 path that locates the cell without branches and runs two
// Horner rows per register, with the same bits as the scalar code.
#include "interpolate/interpolate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "interpolate/spl_three_to_five.h"
#include "interpolate/spline_kernels.h"
#include "interpolate/spline_lines.h"
#include "utils/allocate.h"
#include "utils/stop.h"

namespace quor {

namespace {

// ---------------------------------------------------------------------------
// Cell location
// ---------------------------------------------------------------------------

// Reduces a periodic coordinate into [x_min, x_min + period) (modulo with the
// sign of the period), then finds the cell. Points outside a regular grid get
// the first or last cell, with t negative or beyond h.
QUOR_ALWAYS_INLINE cell_t locate(double x, double x_min, double h, int n, bool periodic) {
  if (periodic) x = x_min + reduce_to_period(x - x_min, (n - 1) * h);
  return locate_cell((x - x_min) / h, h, n - 2);
}

// Horner accumulators over an outer index k that runs from o down to 0 and
// receives one partial sum w(k) at a time: value, and the sums with the
// factors k and k(k-1) for the derivatives along that dimension.
struct outer_value {
  double s = 0.0;
  QUOR_ALWAYS_INLINE void start(double w) { s = w; }
  QUOR_ALWAYS_INLINE void add(double w, double t) { s = s * t + w; }
};

struct outer_der {
  double s = 0.0;
  QUOR_ALWAYS_INLINE void start(double w, int o) { s = o * w; }
  QUOR_ALWAYS_INLINE void add(double w, int k, double t) {
    if (k >= 1) s = s * t + k * w;
  }
};

struct outer_der2 {
  double s = 0.0;
  QUOR_ALWAYS_INLINE void start(double w, int o) { s = (o * (o - 1)) * w; }
  QUOR_ALWAYS_INLINE void add(double w, int k, double t) {
    if (k >= 2) s = s * t + (k * (k - 1)) * w;
  }
};

// ---------------------------------------------------------------------------
// 2D kernels. kO1, kO2 > 0 fix the orders at compile time; 0 takes the run
// time values o1, o2.
// ---------------------------------------------------------------------------

template <int kO1, int kO2>
QUOR_ALWAYS_INLINE double cell_2d(const double* c, int o1_rt, int o2_rt, double t1, double t2) {
  const int o1 = kO1 > 0 ? kO1 : o1_rt;
  const int o2 = kO2 > 0 ? kO2 : o2_rt;
  const int n1 = o1 + 1;
  double s = horner(c + n1 * o2, o1, t1);
  for (int k2 = o2 - 1; k2 >= 0; --k2) s = s * t2 + horner(c + n1 * k2, o1, t1);
  return s;
}

template <int kO1, int kO2>
QUOR_ALWAYS_INLINE void cell_2d_der(const double* c, int o1_rt, int o2_rt, double t1, double t2,
                                    double& y, double& dy1, double& dy2) {
  const int o1 = kO1 > 0 ? kO1 : o1_rt;
  const int o2 = kO2 > 0 ? kO2 : o2_rt;
  const int n1 = o1 + 1;
  double w, w1;
  horner_der(c + n1 * o2, o1, t1, w, w1);
  outer_value s, s1;
  outer_der s2;
  s.start(w);
  s1.start(w1);
  s2.start(w, o2);
  for (int k2 = o2 - 1; k2 >= 0; --k2) {
    horner_der(c + n1 * k2, o1, t1, w, w1);
    s.add(w, t2);
    s1.add(w1, t2);
    s2.add(w, k2, t2);
  }
  y = s.s;
  dy1 = s1.s;
  dy2 = s2.s;
}

struct cells_2d {
  const double* c;
  double t1, t2;
};

// Both dimensions one after the other, as locate() finds them.
QUOR_ALWAYS_INLINE cells_2d locate_2d(const SplineData2D& spl, double x1, double x2,
                                      std::size_t cell_size) {
  const cell_t c1 = locate(x1, spl.x_min[0], spl.h_step[0], spl.num_points[0], spl.periodic[0]);
  const cell_t c2 = locate(x2, spl.x_min[1], spl.h_step[1], spl.num_points[1], spl.periodic[1]);
  const std::size_t cell =
      static_cast<std::size_t>(c1.index) + static_cast<std::size_t>(spl.num_points[0]) * c2.index;
  return {spl.coeff.data() + cell_size * cell, c1.t, c2.t};
}

QUOR_ALWAYS_INLINE std::size_t cell_size_2d(const SplineData2D& spl) {
  return static_cast<std::size_t>(spl.order[0] + 1) * static_cast<std::size_t>(spl.order[1] + 1);
}

#if defined(__SSE2__)

// ---------------------------------------------------------------------------
// Order 5 x 5 on a grid periodic in both dimensions (the Fourier field's
// spline), value and gradient, in SSE2 registers of two lanes. Every lane
// performs the operations of the scalar code in the same order, so the
// results are the same bits; packing only cuts the instruction count, and
// the cell location drops the branches of locate(), which random points
// mispredict.
// ---------------------------------------------------------------------------

struct cells_2d_packed {
  const double* c;
  __m128d t;  // (t1, t2)
};

// Wraps both coordinates into their periods and finds the cell, lane j for
// dimension j, with the results of locate():
//  - r = x - x_min within one period on either side of the grid becomes
//    r - s, s = period, -period or 0 picked by masks; r - (-period) is
//    r + period and r - 0 is r, bit for bit. Coordinates farther out are
//    reduced as locate() reduces them (fmod, exact); those not finite leave
//    through the scalar path.
//  - After the wrap r >= 0, so x_norm = ((x_min + r) - x_min) / h >= 0 and
//    locate()'s index is trunc(min(x_norm, last)), last = max(n - 2, 0);
//    the max with 0 only keeps a NaN x_norm (h infinite) at index 0 as
//    locate() does.
//  - The division is slow; the cell is guessed meanwhile from r times 1/h,
//    so that its coefficients are fetched early, and the guess is used only
//    when it equals the exact index (it does but within a few roundings of
//    a cell boundary). The offsets are then (x_norm - index) * h.
// Returns false, leaving p untouched, for the scalar path.
QUOR_ALWAYS_INLINE bool locate_2d_periodic(const SplineData2D& spl, double x1, double x2,
                                           cells_2d_packed& p) {
  const __m128d x = _mm_unpacklo_pd(_mm_set_sd(x1), _mm_set_sd(x2));
  const __m128d x_min = _mm_loadu_pd(spl.x_min.data());
  const __m128d h = _mm_loadu_pd(spl.h_step.data());
  const __m128i n = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(spl.num_points.data()));
  const __m128d zero = _mm_setzero_pd();
  const __m128d period = _mm_mul_pd(_mm_cvtepi32_pd(_mm_sub_epi32(n, _mm_set1_epi32(1))), h);
  const __m128i n_minus_2 = _mm_sub_epi32(n, _mm_set1_epi32(2));
  const __m128d last = _mm_cvtepi32_pd(  // max(n - 2, 0)
      _mm_and_si128(n_minus_2, _mm_cmpgt_epi32(n_minus_2, _mm_setzero_si128())));
  const __m128d inv_h = _mm_div_pd(_mm_set1_pd(1.0), h);

  const __m128d r = _mm_sub_pd(x, x_min);
  const __m128d near = _mm_and_pd(_mm_cmpge_pd(r, _mm_sub_pd(zero, period)),
                                  _mm_cmplt_pd(r, _mm_add_pd(period, period)));
  __m128d r_wrapped;
  if (_mm_movemask_pd(near) == 0x3) [[likely]] {
    const __m128d shift = _mm_sub_pd(_mm_and_pd(_mm_cmpge_pd(r, period), period),
                                     _mm_and_pd(_mm_cmplt_pd(r, zero), period));
    r_wrapped = _mm_sub_pd(r, shift);
  } else {
    // Farther out (a field line followed over several turns): the exact
    // reduction of locate(), lane by lane.
    alignas(16) double rs[2], ps[2];
    _mm_store_pd(rs, r);
    _mm_store_pd(ps, period);
    if (!std::isfinite(rs[0]) || !std::isfinite(rs[1])) return false;
    r_wrapped = _mm_set_pd(reduce_to_period(rs[1], ps[1]), reduce_to_period(rs[0], ps[0]));
  }
  const __m128i guess = _mm_cvttpd_epi32(_mm_min_pd(_mm_mul_pd(r_wrapped, inv_h), last));
  const __m128d x_norm = _mm_div_pd(_mm_sub_pd(_mm_add_pd(x_min, r_wrapped), x_min), h);
  const __m128i index = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(x_norm, zero), last));
  // Both indices equal (eight byte bits).
  if ((_mm_movemask_epi8(_mm_cmpeq_epi32(index, guess)) & 0xff) != 0xff) [[unlikely]]
    return false;

  const __m128d t = _mm_mul_pd(_mm_sub_pd(x_norm, _mm_cvtepi32_pd(guess)), h);
  const std::size_t i1 = static_cast<std::size_t>(_mm_cvtsi128_si32(guess));
  const std::size_t i2 = static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(guess, 1)));
  p = {spl.coeff.data() + 36 * (i1 + static_cast<std::size_t>(spl.num_points[0]) * i2), t};
  return true;
}

// Value and gradient on one cell with two rows k2 per register: lane 0 holds
// row 2p, lane 1 row 2p + 1, and each lane runs horner_der on its row. The
// outer scheme carries (value, t1-derivative) in one register, lane 0
// taking w(k2) and lane 1 w1(k2) as outer_value does; the t2-derivative
// (outer_der) stays scalar.
QUOR_ALWAYS_INLINE void cell_2d_der_5x5(const double* c, __m128d t, double& y, double& dy1,
                                        double& dy2) {
  const __m128d t1v = _mm_unpacklo_pd(t, t);
  const __m128d t2v = _mm_unpackhi_pd(t, t);
  const double t2 = _mm_cvtsd_f64(t2v);
  __m128d w[3], w1[3];  // (w(2p), w(2p + 1)) and the same for w1
  for (int p = 0; p < 3; ++p) {
    const double* a = c + 12 * p;  // row 2p; row 2p + 1 follows at a + 6
    const __m128d a01 = _mm_loadu_pd(a), a23 = _mm_loadu_pd(a + 2), a45 = _mm_loadu_pd(a + 4);
    const __m128d b01 = _mm_loadu_pd(a + 6), b23 = _mm_loadu_pd(a + 8), b45 = _mm_loadu_pd(a + 10);
    const __m128d k0 = _mm_unpacklo_pd(a01, b01), k1 = _mm_unpackhi_pd(a01, b01);
    const __m128d k2 = _mm_unpacklo_pd(a23, b23), k3 = _mm_unpackhi_pd(a23, b23);
    const __m128d k4 = _mm_unpacklo_pd(a45, b45), k5 = _mm_unpackhi_pd(a45, b45);
    __m128d s = k5;
    s = _mm_add_pd(_mm_mul_pd(s, t1v), k4);
    s = _mm_add_pd(_mm_mul_pd(s, t1v), k3);
    s = _mm_add_pd(_mm_mul_pd(s, t1v), k2);
    s = _mm_add_pd(_mm_mul_pd(s, t1v), k1);
    s = _mm_add_pd(_mm_mul_pd(s, t1v), k0);
    __m128d ds = _mm_mul_pd(_mm_set1_pd(5.0), k5);
    ds = _mm_add_pd(_mm_mul_pd(ds, t1v), _mm_mul_pd(_mm_set1_pd(4.0), k4));
    ds = _mm_add_pd(_mm_mul_pd(ds, t1v), _mm_mul_pd(_mm_set1_pd(3.0), k3));
    ds = _mm_add_pd(_mm_mul_pd(ds, t1v), _mm_mul_pd(_mm_set1_pd(2.0), k2));
    ds = _mm_add_pd(_mm_mul_pd(ds, t1v), k1);  // the factor 1 is exact
    w[p] = s;
    w1[p] = ds;
  }
  __m128d v = _mm_unpackhi_pd(w[2], w1[2]);
  v = _mm_add_pd(_mm_mul_pd(v, t2v), _mm_unpacklo_pd(w[2], w1[2]));
  v = _mm_add_pd(_mm_mul_pd(v, t2v), _mm_unpackhi_pd(w[1], w1[1]));
  v = _mm_add_pd(_mm_mul_pd(v, t2v), _mm_unpacklo_pd(w[1], w1[1]));
  v = _mm_add_pd(_mm_mul_pd(v, t2v), _mm_unpackhi_pd(w[0], w1[0]));
  v = _mm_add_pd(_mm_mul_pd(v, t2v), _mm_unpacklo_pd(w[0], w1[0]));
  double d2 = 5 * _mm_cvtsd_f64(_mm_unpackhi_pd(w[2], w[2]));
  d2 = d2 * t2 + 4 * _mm_cvtsd_f64(w[2]);
  d2 = d2 * t2 + 3 * _mm_cvtsd_f64(_mm_unpackhi_pd(w[1], w[1]));
  d2 = d2 * t2 + 2 * _mm_cvtsd_f64(w[1]);
  d2 = d2 * t2 + _mm_cvtsd_f64(_mm_unpackhi_pd(w[0], w[0]));
  y = _mm_cvtsd_f64(v);
  dy1 = _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
  dy2 = d2;
}

// The value alone on one cell, two rows k2 per register: each lane runs
// horner on its row, and the outer Horner sum in t2 is cell_2d's, so the
// value has the bits of cell_2d<5, 5> and of cell_2d_der_5x5's y.
QUOR_ALWAYS_INLINE double cell_2d_5x5(const double* c, __m128d t) {
  const __m128d t1v = _mm_unpacklo_pd(t, t);
  const double t2 = _mm_cvtsd_f64(_mm_unpackhi_pd(t, t));
  __m128d w[3];  // (w(2p), w(2p + 1))
  for (int p = 0; p < 3; ++p) {
    const double* a = c + 12 * p;  // row 2p; row 2p + 1 follows at a + 6
    const __m128d a01 = _mm_loadu_pd(a), a23 = _mm_loadu_pd(a + 2), a45 = _mm_loadu_pd(a + 4);
    const __m128d b01 = _mm_loadu_pd(a + 6), b23 = _mm_loadu_pd(a + 8), b45 = _mm_loadu_pd(a + 10);
    __m128d s = _mm_unpackhi_pd(a45, b45);
    s = _mm_add_pd(_mm_mul_pd(s, t1v), _mm_unpacklo_pd(a45, b45));
    s = _mm_add_pd(_mm_mul_pd(s, t1v), _mm_unpackhi_pd(a23, b23));
    s = _mm_add_pd(_mm_mul_pd(s, t1v), _mm_unpacklo_pd(a23, b23));
    s = _mm_add_pd(_mm_mul_pd(s, t1v), _mm_unpackhi_pd(a01, b01));
    s = _mm_add_pd(_mm_mul_pd(s, t1v), _mm_unpacklo_pd(a01, b01));
    w[p] = s;
  }
  double v = _mm_cvtsd_f64(_mm_unpackhi_pd(w[2], w[2]));
  v = v * t2 + _mm_cvtsd_f64(w[2]);
  v = v * t2 + _mm_cvtsd_f64(_mm_unpackhi_pd(w[1], w[1]));
  v = v * t2 + _mm_cvtsd_f64(w[1]);
  v = v * t2 + _mm_cvtsd_f64(_mm_unpackhi_pd(w[0], w[0]));
  v = v * t2 + _mm_cvtsd_f64(w[0]);
  return v;
}

#endif

// Every case but the packed one below.
[[gnu::noinline]] double eval_2d_scalar(const SplineData2D& spl, double x1, double x2) {
  if (spl.order[0] == 5 && spl.order[1] == 5) {
    const cells_2d p = locate_2d(spl, x1, x2, 36);
    return cell_2d<5, 5>(p.c, 5, 5, p.t1, p.t2);
  }
  const cells_2d p = locate_2d(spl, x1, x2, cell_size_2d(spl));
  return cell_2d<0, 0>(p.c, spl.order[0], spl.order[1], p.t1, p.t2);
}

// The value alone: order 5 x 5 on a doubly periodic grid takes the packed
// path as eval_2d_der does, the rest the scalar one.
QUOR_ALWAYS_INLINE double eval_2d(const SplineData2D& spl, double x1, double x2) {
#if defined(__SSE2__)
  cells_2d_packed p;
  if (spl.order[0] == 5 && spl.order[1] == 5 && spl.periodic[0] && spl.periodic[1] &&
      locate_2d_periodic(spl, x1, x2, p)) {
    return cell_2d_5x5(p.c, p.t);
  }
#endif
  return eval_2d_scalar(spl, x1, x2);
}

// Every case but the packed one below.
[[gnu::noinline]] void eval_2d_der_scalar(const SplineData2D& spl, double x1, double x2, double& y,
                                          double& dy1, double& dy2) {
  if (spl.order[0] == 5 && spl.order[1] == 5) {
    const cells_2d p = locate_2d(spl, x1, x2, 36);
    cell_2d_der<5, 5>(p.c, 5, 5, p.t1, p.t2, y, dy1, dy2);
  } else {
    const cells_2d p = locate_2d(spl, x1, x2, cell_size_2d(spl));
    cell_2d_der<0, 0>(p.c, spl.order[0], spl.order[1], p.t1, p.t2, y, dy1, dy2);
  }
}

// Order 5 x 5 on a doubly periodic grid, the Fourier field's, takes the
// packed path; the rest, with the few points that leave it, the scalar one
// (kept out of line so that the packed path saves no registers).
QUOR_ALWAYS_INLINE void eval_2d_der(const SplineData2D& spl, double x1, double x2, double& y,
                                    double& dy1, double& dy2) {
#if defined(__SSE2__)
  cells_2d_packed p;
  if (spl.order[0] == 5 && spl.order[1] == 5 && spl.periodic[0] && spl.periodic[1] &&
      locate_2d_periodic(spl, x1, x2, p)) {
    cell_2d_der_5x5(p.c, p.t, y, dy1, dy2);
    return;
  }
#endif
  eval_2d_der_scalar(spl, x1, x2, y, dy1, dy2);
}

// ---------------------------------------------------------------------------
// 1D
// ---------------------------------------------------------------------------

QUOR_ALWAYS_INLINE const double* locate_1d(const SplineData1D& spl, double x, double& t) {
  const cell_t c = locate(x, spl.x_min, spl.h_step, spl.num_points, spl.periodic);
  t = c.t;
  return spl.coeff.data() + static_cast<std::size_t>(spl.order + 1) * c.index;
}

// ---------------------------------------------------------------------------
// 3D. Level 1 runs over the first (descending) index in t1 and gives w(k2,
// k3); level 2 is Horner in t2 over k2 and gives v(k3); level 3 is Horner in
// t3 over k3.
// ---------------------------------------------------------------------------

struct cells_3d {
  const double* c;
  double t1, t2, t3;
  int o1, o2, o3;
};

QUOR_ALWAYS_INLINE cells_3d locate_3d(const SplineData3D& spl, const std::array<double, 3>& x) {
  cell_t cl[3];
  for (int j = 0; j < 3; ++j) {
    cl[j] = locate(x[j], spl.x_min[j], spl.h_step[j], spl.num_points[j], spl.periodic[j]);
  }
  const int o1 = spl.order[0], o2 = spl.order[1], o3 = spl.order[2];
  const std::size_t cell_size = static_cast<std::size_t>(o1 + 1) *
                                static_cast<std::size_t>(o2 + 1) * static_cast<std::size_t>(o3 + 1);
  const std::size_t cell =
      static_cast<std::size_t>(cl[0].index) +
      static_cast<std::size_t>(spl.num_points[0]) *
          (static_cast<std::size_t>(cl[1].index) +
           static_cast<std::size_t>(spl.num_points[1]) * static_cast<std::size_t>(cl[2].index));
  return {spl.coeff.data() + cell_size * cell, cl[0].t, cl[1].t, cl[2].t, o1, o2, o3};
}

// Value only.
double cell_3d(const cells_3d& p) {
  const int n1 = p.o1 + 1;
  const int n12 = n1 * (p.o2 + 1);
  auto v_of = [&](int k3) {
    const double* c3 = p.c + n12 * k3;
    double v = horner_desc(c3 + n1 * p.o2, p.o1, p.t1);
    for (int k2 = p.o2 - 1; k2 >= 0; --k2) v = v * p.t2 + horner_desc(c3 + n1 * k2, p.o1, p.t1);
    return v;
  };
  double s = v_of(p.o3);
  for (int k3 = p.o3 - 1; k3 >= 0; --k3) s = s * p.t3 + v_of(k3);
  return s;
}

// Partial sums over k2 for one k3, with the derivative combinations that
// the first-derivative evaluator needs: v, dv/dt1, dv/dt2.
struct level2_der {
  double v, v1, v2;
};

level2_der level2_der_of(const cells_3d& p, int k3) {
  const int n1 = p.o1 + 1;
  const double* c3 = p.c + n1 * (p.o2 + 1) * k3;
  double w, w1;
  horner_desc_der(c3 + n1 * p.o2, p.o1, p.t1, w, w1);
  outer_value v, v1;
  outer_der v2;
  v.start(w);
  v1.start(w1);
  v2.start(w, p.o2);
  for (int k2 = p.o2 - 1; k2 >= 0; --k2) {
    horner_desc_der(c3 + n1 * k2, p.o1, p.t1, w, w1);
    v.add(w, p.t2);
    v1.add(w1, p.t2);
    v2.add(w, k2, p.t2);
  }
  return {v.s, v1.s, v2.s};
}

void cell_3d_der(const cells_3d& p, double& y, std::array<double, 3>& dy) {
  level2_der l = level2_der_of(p, p.o3);
  outer_value s, s1, s2;
  outer_der s3;
  s.start(l.v);
  s1.start(l.v1);
  s2.start(l.v2);
  s3.start(l.v, p.o3);
  for (int k3 = p.o3 - 1; k3 >= 0; --k3) {
    l = level2_der_of(p, k3);
    s.add(l.v, p.t3);
    s1.add(l.v1, p.t3);
    s2.add(l.v2, p.t3);
    s3.add(l.v, k3, p.t3);
  }
  y = s.s;
  dy = {s1.s, s2.s, s3.s};
}

// Partial sums over k2 for one k3 for the second-derivative evaluator:
// v, d/dt1, d/dt2, d2/dt1^2, d2/dt1dt2, d2/dt2^2.
struct level2_der2 {
  double v, v1, v2, v11, v12, v22;
};

level2_der2 level2_der2_of(const cells_3d& p, int k3) {
  const int n1 = p.o1 + 1;
  const double* c3 = p.c + n1 * (p.o2 + 1) * k3;
  double w, w1, w11;
  horner_desc_der2(c3 + n1 * p.o2, p.o1, p.t1, w, w1, w11);
  outer_value v, v1, v11;
  outer_der v2, v12;
  outer_der2 v22;
  v.start(w);
  v1.start(w1);
  v11.start(w11);
  v2.start(w, p.o2);
  v12.start(w1, p.o2);
  v22.start(w, p.o2);
  for (int k2 = p.o2 - 1; k2 >= 0; --k2) {
    horner_desc_der2(c3 + n1 * k2, p.o1, p.t1, w, w1, w11);
    v.add(w, p.t2);
    v1.add(w1, p.t2);
    v11.add(w11, p.t2);
    v2.add(w, k2, p.t2);
    v12.add(w1, k2, p.t2);
    v22.add(w, k2, p.t2);
  }
  return {v.s, v1.s, v2.s, v11.s, v12.s, v22.s};
}

void cell_3d_der2(const cells_3d& p, double& y, std::array<double, 3>& dy,
                  std::array<double, 6>& d2y) {
  level2_der2 l = level2_der2_of(p, p.o3);
  outer_value s, s1, s2, s11, s12, s22;
  outer_der s3, s13, s23;
  outer_der2 s33;
  s.start(l.v);
  s1.start(l.v1);
  s2.start(l.v2);
  s11.start(l.v11);
  s12.start(l.v12);
  s22.start(l.v22);
  s3.start(l.v, p.o3);
  s13.start(l.v1, p.o3);
  s23.start(l.v2, p.o3);
  s33.start(l.v, p.o3);
  for (int k3 = p.o3 - 1; k3 >= 0; --k3) {
    l = level2_der2_of(p, k3);
    s.add(l.v, p.t3);
    s1.add(l.v1, p.t3);
    s2.add(l.v2, p.t3);
    s11.add(l.v11, p.t3);
    s12.add(l.v12, p.t3);
    s22.add(l.v22, p.t3);
    s3.add(l.v, k3, p.t3);
    s13.add(l.v1, k3, p.t3);
    s23.add(l.v2, k3, p.t3);
    s33.add(l.v, k3, p.t3);
  }
  y = s.s;
  dy = {s1.s, s2.s, s3.s};
  d2y = {s11.s, s12.s, s13.s, s22.s, s23.s, s33.s};
}

void check_samples(const char* who, std::span<const double> y, std::size_t needed) {
  if (y.size() < needed) {
    std::string message = who;
    message += ": y holds ";
    message += std::to_string(y.size());
    message += " values, the grid needs ";
    message += std::to_string(needed);
    stop_with_message(message);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

void construct_splines_1d(double x_min, double x_max, std::span<const double> y, int order,
                          bool periodic, SplineData1D& spl) {
  destroy_splines_1d(spl);
  const int n = static_cast<int>(y.size());
  spl.order = order;
  spl.num_points = n;
  spl.periodic = periodic;
  spl.x_min = x_min;
  spl.h_step = (x_max - x_min) / (n - 1);
  const std::size_t stride = static_cast<std::size_t>(order) + 1;
  allocate_zeroed(spl.coeff, {order + 1, n}, allocation_failure::here());
  for (int i = 0; i < n; ++i) spl.coeff[stride * i] = y[i];
  if (periodic) {
    spl_per(order, n, spl.h_step, spl.coeff);
  } else {
    spl_reg(order, n, spl.h_step, spl.coeff);
  }
}

void construct_splines_2d(std::array<double, 2> x_min, std::array<double, 2> x_max,
                          std::span<const double> y, std::array<int, 2> n, std::array<int, 2> order,
                          std::array<bool, 2> periodic, SplineData2D& spl) {
  destroy_splines_2d(spl);
  const int n1 = n[0], n2 = n[1];
  check_samples("construct_splines_2d", y, element_count({n1, n2}));
  spl.order = order;
  spl.num_points = n;
  spl.periodic = periodic;
  spl.x_min = x_min;
  for (int j = 0; j < 2; ++j) spl.h_step[j] = (x_max[j] - x_min[j]) / (n[j] - 1);

  const std::size_t s1 = static_cast<std::size_t>(order[0]) + 1;
  const std::size_t s2 = static_cast<std::size_t>(order[1]) + 1;
  const std::size_t N1 = static_cast<std::size_t>(n1);
  allocate_zeroed(spl.coeff, {order[0] + 1, order[1] + 1, n1, n2}, allocation_failure::here());
  auto coeff = [&](std::size_t k1, std::size_t k2, std::size_t i1, std::size_t i2) -> double& {
    return spl.coeff[k1 + s1 * (k2 + s2 * (i1 + N1 * i2))];
  };
  spline_line_workspace ws;
  // Along dimension 2, line i1.
  solve_spline_lines(
      order[1], periodic[1], n2, spl.h_step[1], N1,
      [&](std::size_t i1, int i2) { return y[i1 + N1 * static_cast<std::size_t>(i2)]; },
      [&](std::size_t i1, int i2, int k2, double v) { coeff(0, k2, i1, i2) = v; }, ws);
  // Along dimension 1, line (k2, i2) with k2 fastest.
  solve_spline_lines(
      order[0], periodic[0], n1, spl.h_step[0], s2 * static_cast<std::size_t>(n2),
      [&](std::size_t line, int i1) { return coeff(0, line % s2, i1, line / s2); },
      [&](std::size_t line, int i1, int k1, double v) { coeff(k1, line % s2, i1, line / s2) = v; },
      ws);
}

void construct_splines_3d(std::array<double, 3> x_min, std::array<double, 3> x_max,
                          std::span<const double> y, std::array<int, 3> n, std::array<int, 3> order,
                          std::array<bool, 3> periodic, SplineData3D& spl) {
  destroy_splines_3d(spl);
  const int n1 = n[0], n2 = n[1], n3 = n[2];
  check_samples("construct_splines_3d", y, element_count({n1, n2, n3}));
  spl.order = order;
  spl.num_points = n;
  spl.periodic = periodic;
  spl.x_min = x_min;
  for (int j = 0; j < 3; ++j) spl.h_step[j] = (x_max[j] - x_min[j]) / (n[j] - 1);

  const std::size_t s1 = static_cast<std::size_t>(order[0]) + 1;
  const std::size_t s2 = static_cast<std::size_t>(order[1]) + 1;
  const std::size_t s3 = static_cast<std::size_t>(order[2]) + 1;
  const std::size_t N1 = static_cast<std::size_t>(n1), N2 = static_cast<std::size_t>(n2);
  allocate_zeroed(spl.coeff, {order[0] + 1, order[1] + 1, order[2] + 1, n1, n2, n3},
                  allocation_failure::here());
  auto coeff = [&](std::size_t m, std::size_t k2, std::size_t k3, std::size_t i1, std::size_t i2,
                   std::size_t i3) -> double& {
    return spl.coeff[m + s1 * (k2 + s2 * (k3 + s3 * (i1 + N1 * (i2 + N2 * i3))))];
  };
  // The first two passes work in the slot of t1-power 0, first index o1.
  const std::size_t m0 = static_cast<std::size_t>(order[0]);
  spline_line_workspace ws;
  // Along dimension 3, line (i1, i2).
  solve_spline_lines(
      order[2], periodic[2], n3, spl.h_step[2], N1 * N2,
      [&](std::size_t line, int i3) { return y[line + N1 * N2 * static_cast<std::size_t>(i3)]; },
      [&](std::size_t line, int i3, int k3, double v) {
        coeff(m0, 0, k3, line % N1, line / N1, i3) = v;
      },
      ws);
  // Along dimension 2, line (k3, i1, i3).
  solve_spline_lines(
      order[1], periodic[1], n2, spl.h_step[1], s3 * N1 * static_cast<std::size_t>(n3),
      [&](std::size_t line, int i2) {
        return coeff(m0, 0, line % s3, (line / s3) % N1, i2, line / (s3 * N1));
      },
      [&](std::size_t line, int i2, int k2, double v) {
        coeff(m0, k2, line % s3, (line / s3) % N1, i2, line / (s3 * N1)) = v;
      },
      ws);
  // Along dimension 1, line (k2, k3, i2, i3), stored in descending powers of t1.
  solve_spline_lines(
      order[0], periodic[0], n1, spl.h_step[0], s2 * s3 * N2 * static_cast<std::size_t>(n3),
      [&](std::size_t line, int i1) {
        const std::size_t node = line / (s2 * s3);
        return coeff(m0, line % s2, (line / s2) % s3, i1, node % N2, node / N2);
      },
      [&](std::size_t line, int i1, int k, double v) {
        const std::size_t node = line / (s2 * s3);
        coeff(m0 - k, line % s2, (line / s2) % s3, i1, node % N2, node / N2) = v;
      },
      ws);
}

// ---------------------------------------------------------------------------
// 1D evaluation
// ---------------------------------------------------------------------------

double evaluate_splines_1d(const SplineData1D& spl, double x) {
  double t;
  const double* c = locate_1d(spl, x, t);
  return horner(c, spl.order, t);
}

void evaluate_splines_1d_der(const SplineData1D& spl, double x, double& y, double& dy) {
  double t;
  const double* c = locate_1d(spl, x, t);
  horner_der(c, spl.order, t, y, dy);
}

void evaluate_splines_1d_der2(const SplineData1D& spl, double x, double& y, double& dy,
                              double& d2y) {
  double t;
  const double* c = locate_1d(spl, x, t);
  horner_der2(c, spl.order, t, y, dy, d2y);
}

void evaluate_splines_1d_many(const SplineData1D& spl, std::span<const double> x,
                              std::span<double> y) {
  for (std::size_t j = 0; j < x.size(); ++j) y[j] = evaluate_splines_1d(spl, x[j]);
}

void evaluate_splines_1d_many_der(const SplineData1D& spl, std::span<const double> x,
                                  std::span<double> y, std::span<double> dy) {
  for (std::size_t j = 0; j < x.size(); ++j) evaluate_splines_1d_der(spl, x[j], y[j], dy[j]);
}

void evaluate_splines_1d_many_der2(const SplineData1D& spl, std::span<const double> x,
                                   std::span<double> y, std::span<double> dy,
                                   std::span<double> d2y) {
  for (std::size_t j = 0; j < x.size(); ++j) {
    evaluate_splines_1d_der2(spl, x[j], y[j], dy[j], d2y[j]);
  }
}

// ---------------------------------------------------------------------------
// 2D evaluation
// ---------------------------------------------------------------------------

double evaluate_splines_2d(const SplineData2D& spl, std::array<double, 2> x) {
  return eval_2d(spl, x[0], x[1]);
}

double evaluate_splines_2d_scalar(const SplineData2D& spl, std::array<double, 2> x) {
  return eval_2d_scalar(spl, x[0], x[1]);
}

void evaluate_splines_2d_der(const SplineData2D& spl, std::array<double, 2> x, double& y,
                             std::array<double, 2>& dy) {
  eval_2d_der(spl, x[0], x[1], y, dy[0], dy[1]);
}

void evaluate_splines_2d_der_scalar(const SplineData2D& spl, std::array<double, 2> x, double& y,
                                    std::array<double, 2>& dy) {
  eval_2d_der_scalar(spl, x[0], x[1], y, dy[0], dy[1]);
}

void evaluate_splines_2d_many(const SplineData2D& spl, std::span<const double> x,
                              std::span<double> y) {
  const std::size_t m = x.size() / 2;
  for (std::size_t j = 0; j < m; ++j) y[j] = eval_2d(spl, x[2 * j], x[2 * j + 1]);
}

void evaluate_splines_2d_many_der(const SplineData2D& spl, std::span<const double> x,
                                  std::span<double> y, std::span<double> dy) {
  const std::size_t m = x.size() / 2;
  for (std::size_t j = 0; j < m; ++j) {
    eval_2d_der(spl, x[2 * j], x[2 * j + 1], y[j], dy[2 * j], dy[2 * j + 1]);
  }
}

// ---------------------------------------------------------------------------
// 3D evaluation
// ---------------------------------------------------------------------------

double evaluate_splines_3d(const SplineData3D& spl, std::array<double, 3> x) {
  return cell_3d(locate_3d(spl, x));
}

void evaluate_splines_3d_der(const SplineData3D& spl, std::array<double, 3> x, double& y,
                             std::array<double, 3>& dy) {
  cell_3d_der(locate_3d(spl, x), y, dy);
}

void evaluate_splines_3d_der2(const SplineData3D& spl, std::array<double, 3> x, double& y,
                              std::array<double, 3>& dy, std::array<double, 6>& d2y) {
  cell_3d_der2(locate_3d(spl, x), y, dy, d2y);
}

void evaluate_splines_3d_many(const SplineData3D& spl, std::span<const double> x,
                              std::span<double> y) {
  const std::size_t m = x.size() / 3;
  for (std::size_t j = 0; j < m; ++j) {
    y[j] = evaluate_splines_3d(spl, {x[3 * j], x[3 * j + 1], x[3 * j + 2]});
  }
}

void evaluate_splines_3d_many_der(const SplineData3D& spl, std::span<const double> x,
                                  std::span<double> y, std::span<double> dy) {
  const std::size_t m = x.size() / 3;
  for (std::size_t j = 0; j < m; ++j) {
    std::array<double, 3> g;
    evaluate_splines_3d_der(spl, {x[3 * j], x[3 * j + 1], x[3 * j + 2]}, y[j], g);
    for (int k = 0; k < 3; ++k) dy[3 * j + k] = g[k];
  }
}

void evaluate_splines_3d_many_der2(const SplineData3D& spl, std::span<const double> x,
                                   std::span<double> y, std::span<double> dy,
                                   std::span<double> d2y) {
  const std::size_t m = x.size() / 3;
  for (std::size_t j = 0; j < m; ++j) {
    std::array<double, 3> g;
    std::array<double, 6> g2;
    evaluate_splines_3d_der2(spl, {x[3 * j], x[3 * j + 1], x[3 * j + 2]}, y[j], g, g2);
    for (int k = 0; k < 3; ++k) dy[3 * j + k] = g[k];
    for (int k = 0; k < 6; ++k) d2y[6 * j + k] = g2[k];
  }
}

// ---------------------------------------------------------------------------
// Release and display
// ---------------------------------------------------------------------------

void destroy_splines_1d(SplineData1D& spl) { std::vector<double>().swap(spl.coeff); }
void destroy_splines_2d(SplineData2D& spl) { std::vector<double>().swap(spl.coeff); }
void destroy_splines_3d(SplineData3D& spl) { std::vector<double>().swap(spl.coeff); }

void disp_3d(const SplineData3D& spl) {
  auto line = [](const char* label, const auto& values, auto format) {
    std::string text = label;
    for (const auto& v : values) {
      text += ' ';
      text += format(v);
    }
    print_line(text);
  };
  auto as_int = [](int v) { return std::to_string(v); };
  auto as_logical = [](bool v) { return std::string(v ? "T" : "F"); };
  auto as_real = [](double v) { return format_real(v); };
  std::array<double, 3> x_max;
  for (int j = 0; j < 3; ++j) x_max[j] = spl.x_min[j] + (spl.num_points[j] - 1) * spl.h_step[j];
  print_line("SplineData3D");
  line("  order =", spl.order, as_int);
  line("  num_points =", spl.num_points, as_int);
  line("  periodic =", spl.periodic, as_logical);
  line("  x_min =", spl.x_min, as_real);
  line("  x_max =", x_max, as_real);
  line("  h_step =", spl.h_step, as_real);
}

}  // namespace quor
