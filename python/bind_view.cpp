// Functions beyond the specified interface that the quor package builds on:
// the convention view over a field, the trapped-particle fraction of a flock,
// the failed-check count, and the field operations under type-independent
// names (any field record: Fourier, Boozer, a view), with B sampled at many
// points in one call.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "binding.h"
#include "field/convention_view.h"
#include "field/error_handling.h"
#include "field/field_base.h"
#include "field/fourier_surface_field.h"
#include "field_operations.h"
#include "fieldline/fieldline.h"
#include "shaing_callen/shaing_callen.h"
#include "utils/fpenv.h"

namespace quor::py {
namespace {

using quor::convention_view_t;
using quor::flock_of_fieldlines_t;

// --- convention view ----------------------------------------------------------

// The view owns a copy of the base field, so finalising the base afterwards
// leaves the view intact; a finalised base is refused when the view is made.
PyObject* convention_view_init(PyObject* args, PyObject* kwargs) {
  arguments a("quor_convention_view_init", args, kwargs,
              {"field", "nfp", "shift_theta", "shift_phi", "reverse", "mirror"});
  copy_back_list copy_back;
  const field_t& base = resolve_field(a.required(0), "field");
  auto nfp = to_real(a.required(1), "nfp", copy_back);
  auto shift_theta = to_int(a.required(2), "shift_theta", copy_back);
  auto shift_phi = to_int(a.required(3), "shift_phi", copy_back);
  auto reverse = to_logical(a.required(4), "reverse", copy_back, true);
  auto mirror = to_logical(a.required(5), "mirror", copy_back, true);
  for (auto [value, name] :
       {std::pair{*shift_theta, "shift_theta"}, std::pair{*shift_phi, "shift_phi"}}) {
    if (value != 0 && value != 1) {
      raise(PyExc_ValueError, std::string("Argument ") + name + " must be 0 or 1 (got " +
                                  std::to_string(value) + ")");
    }
  }
  if (!(*nfp >= 1.0) || *nfp != std::floor(*nfp)) {
    raise(PyExc_ValueError,
          "Argument nfp must be a positive integer (got " + std::to_string(*nfp) + ")");
  }
  auto view = std::make_unique<convention_view_t>(
      base, *nfp,
      quor::convention_operations{*shift_theta, *shift_phi, *reverse != 0, *mirror != 0});
  copy_back.commit();
  return new_handle(std::move(view));
}

PyObject* convention_view_finalise(PyObject* args, PyObject* kwargs) {
  arguments a("quor_convention_view_finalise", args, kwargs, {"this"});
  finalise<convention_view_t>(a.required(0), "this");
  return none();
}

PyObject* convention_view_to_view(PyObject* args, PyObject* kwargs) {
  arguments a("quor_convention_view_to_view", args, kwargs,
              {"self", "iota", "m_pol", "n_tor", "sign_sqrtg", "psi_tor_edge"});
  copy_back_list copy_back;
  const convention_view_t& view = resolve<convention_view_t>(a.required(0), "self");
  auto iota = to_real(a.required(1), "iota", copy_back);
  auto m_pol = to_real(a.required(2), "m_pol", copy_back);
  auto n_tor = to_real(a.required(3), "n_tor", copy_back);
  auto sign_sqrtg = to_int(a.required(4), "sign_sqrtg", copy_back);
  auto psi = to_real(a.required(5), "psi_tor_edge", copy_back);
  const quor::surface_inputs v = view.to_view({*iota, *m_pol, *n_tor, *sign_sqrtg, *psi});
  copy_back.commit();
  return tuple_of(object_ref(to_python(v.iota)), object_ref(to_python(v.m_pol)),
                  object_ref(to_python(v.n_tor)), object_ref(to_python(v.sign_sqrtg)),
                  object_ref(to_python(v.psi_tor_edge)));
}

PyObject* convention_view_result_signs(PyObject* args, PyObject* kwargs) {
  arguments a("quor_convention_view_result_signs", args, kwargs, {"self"});
  const convention_view_t& view = resolve<convention_view_t>(a.required(0), "self");
  using quor::view_result;
  return tuple_of(object_ref(to_python(view.result_sign(view_result::dr_datheta))),
                  object_ref(to_python(view.result_sign(view_result::d_A))),
                  object_ref(to_python(view.result_sign(view_result::d_B))));
}

// --- Fourier surface with |grad s| ---------------------------------------------

// An optional spectrum: omitted or None is empty; otherwise as long as b_mn.
array<double> optional_spectrum(const arguments& a, std::size_t i, std::size_t n) {
  PyObject* obj = a.absent(i) ? nullptr : a[i];
  if (obj == nullptr) {
    npy_intp zero = 0;
    object_ref empty(checked(PyArray_ZEROS(1, &zero, NPY_DOUBLE, 0)));
    return to_real_array(empty.get(), a.keyword(i), nullptr);
  }
  array<double> values = to_real_array(obj, a.keyword(i), nullptr);
  if (values.size() != n && values.size() != 0) {
    raise(PyExc_ValueError, std::string("Argument ") + a.keyword(i) +
                                " must be empty or hold as many elements as b_mn (" +
                                std::to_string(n) + "), got " + std::to_string(values.size()));
  }
  return values;
}

PyObject* fourier_surface_field_init(PyObject* args, PyObject* kwargs) {
  arguments a("quor_fourier_surface_field_init", args, kwargs,
              {"m", "n", "b_mn", "b_mn_sin", "grad_s_mn", "grad_s_mn_sin", "b_theta_covariant",
               "b_phi_covariant", "nfp", "n_grid"});
  copy_back_list copy_back;
  auto m = to_int_array(a.required(0), "m", nullptr);
  auto n = to_int_array(a.required(1), "n", nullptr);
  auto b_mn = to_real_array(a.required(2), "b_mn", nullptr);
  if (m.size() != b_mn.size() || n.size() != b_mn.size()) {
    raise(PyExc_ValueError, "Arguments m, n and b_mn must have the same number of elements (got " +
                                std::to_string(m.size()) + ", " + std::to_string(n.size()) +
                                " and " + std::to_string(b_mn.size()) + ")");
  }
  auto b_sin = optional_spectrum(a, 3, b_mn.size());
  auto grad_s = optional_spectrum(a, 4, b_mn.size());
  auto grad_s_sin = optional_spectrum(a, 5, b_mn.size());
  auto b_theta = to_real(a.required(6), "b_theta_covariant", copy_back);
  auto b_phi = to_real(a.required(7), "b_phi_covariant", copy_back);
  auto nfp = to_int(a.required(8), "nfp", copy_back);
  auto n_grid = to_int(a.required(9), "n_grid", copy_back);
  auto field = std::make_unique<quor::fourier_surface_field_t>();
  quor::fourier_surface_field_init(*field, m.span(), n.span(), b_mn.span(), b_sin.span(),
                                   grad_s.span(), grad_s_sin.span(), *b_theta, *b_phi, *nfp,
                                   *n_grid);
  copy_back.commit();
  return new_handle(std::move(field));
}

PyObject* fourier_surface_field_finalise(PyObject* args, PyObject* kwargs) {
  arguments a("quor_fourier_surface_field_finalise", args, kwargs, {"this"});
  finalise<quor::fourier_surface_field_t>(a.required(0), "this");
  return none();
}

// --- coefficients and checks ------------------------------------------------------

PyObject* calc_trapped_fraction(PyObject* args, PyObject* kwargs) {
  arguments a("quor_calc_trapped_fraction", args, kwargs, {"flock", "field", "n_eta"});
  copy_back_list copy_back;
  const flock_of_fieldlines_t& flock = resolve<flock_of_fieldlines_t>(a.required(0), "flock");
  const field_t& field = resolve_field(a.required(1), "field");
  auto n_eta = to_int(a.required(2), "n_eta", copy_back);
  const double f_t =
      with_saved_fp_environment([&] { return quor::calc_trapped_fraction(flock, field, *n_eta); });
  copy_back.commit();
  return to_python(f_t);
}

// B at the points (theta(k), phi(k)) into b(k).
PyObject* compute_b_mod_at_points(PyObject* args, PyObject* kwargs) {
  arguments a("quor_field_compute_b_mod_at_points", args, kwargs, {"self", "theta", "phi", "b"});
  copy_back_list copy_back;
  const field_t& field = resolve_field(a.required(0), "self");
  auto theta = to_real_array(a.required(1), "theta", nullptr);
  auto phi = to_real_array(a.required(2), "phi", nullptr);
  auto b = to_real_array(a.required(3), "b", &copy_back);
  if (phi.size() != theta.size() || b.size() != theta.size()) {
    raise(PyExc_ValueError,
          "Arguments theta, phi and b must have the same number of elements (got " +
              std::to_string(theta.size()) + ", " + std::to_string(phi.size()) + " and " +
              std::to_string(b.size()) + ")");
  }
  const auto t = theta.span();
  const auto p = phi.span();
  const auto out = b.span();
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = field.compute_B_mod(t[k], p[k]);
  copy_back.commit();
  return same_object(b.original());
}

PyObject* failed_check_count(PyObject*, PyObject*) {
  return to_python(quor::sanity_checks().failed_check_counter);
}

constexpr function_def table[] = {
    QUOR_FUNCTION("quor_fourier_surface_field_init", fourier_surface_field_init,
                  "(m, n, b_mn, b_mn_sin, grad_s_mn, grad_s_mn_sin, b_theta_covariant, "
                  "b_phi_covariant, nfp, n_grid)",
                  "A flux surface from Fourier modes of B and of |grad s| (cosine amplitudes, "
                  "optional sine amplitudes; an empty or None spectrum is absent, and without "
                  "grad_s_mn |grad s| = 1), B = sum b cos(m theta - n nfp phi) + b_sin sin(...), "
                  "sampled on an n_grid x n_grid grid and splined at order 5"),
    QUOR_FUNCTION("quor_fourier_surface_field_finalise", fourier_surface_field_finalise, "(this)",
                  "Destructor for a Fourier surface field"),
    QUOR_FUNCTION("quor_convention_view_init", convention_view_init,
                  "(field, nfp, shift_theta, shift_phi, reverse, mirror)",
                  "The field in the library's convention: origin moved to (shift_theta pi, "
                  "shift_phi pi/nfp), field direction reversed (G, I and psi_tor_edge change "
                  "sign), toroidal angle mirrored (phi -> -phi: G, iota, N, sign_sqrtg and "
                  "psi_tor_edge change sign); the view owns a copy of the field"),
    QUOR_FUNCTION("quor_convention_view_finalise", convention_view_finalise, "(this)",
                  "Destructor for a convention view"),
    QUOR_FUNCTION("quor_convention_view_to_view", convention_view_to_view,
                  "(self, iota, m_pol, n_tor, sign_sqrtg, psi_tor_edge)",
                  "The inputs of the user's field as the view needs them: tuple (iota, m_pol, "
                  "n_tor, sign_sqrtg, psi_tor_edge)"),
    QUOR_FUNCTION("quor_convention_view_result_signs", convention_view_result_signs, "(self)",
                  "Factors (+1 or -1) taking dr/dA_theta, d_A and d_B computed in the view to "
                  "the user's convention; every other result is unchanged"),
    QUOR_FUNCTION("quor_failed_check_count", failed_check_count, "()",
                  "Number of failed sanity checks since the last reset (counted in unsafe mode)"),
    QUOR_FUNCTION("quor_calc_trapped_fraction", calc_trapped_fraction, "(flock, field, n_eta)",
                  "Effective trapped-particle fraction f_t = 1 - 3/4 <B^2> int_0^eta_b eta deta / "
                  "<sqrt(1 - eta B)> of a flock, the quantity behind lambda_LC; n_eta points of "
                  "the pitch grid"),
    QUOR_FIELD_OPERATIONS("quor_field_compute_b_mod", "quor_field_compute_b_and_db_dx",
                          "quor_field_compute_b_sqrtg_db_dx", "quor_field_compute_nabla_s",
                          "quor_field_rel_accuracy_b", "quor_field_get_covariant_components"),
    QUOR_FUNCTION("quor_field_compute_b_mod_at_points", compute_b_mod_at_points,
                  "(self, theta, phi, b)",
                  "B at the points (theta[k], phi[k]) of any field, written into b (same length); "
                  "returns b"),
};

}  // namespace

function_table view_functions() { return table; }

}  // namespace quor::py
