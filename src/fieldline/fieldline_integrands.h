// Local integrands of field-line quantities at one point (theta, phi) of the
// surface, and the four integrals along a field line between its maxima.
//
// eta is an inverse field strength labelling a class of particles;
// lambda^2 = 1 - B eta is the square of the pitch parameter at the point.
#pragma once

#include "field/field_base.h"
#include "fieldline/fieldline.h"

namespace quor {

// lambda^2 = 1 - B eta. A negative value (zero and NaN pass) prints B, eta
// and lambda^2 and stops: the point lies beyond the reflection point of eta.
double calc_lambda_squared(double B, double eta);

// B^2.
double b_squared(const field_t& field, double theta, double phi);

// sqrt(1 - B eta) / B^2.
double lambda_over_b_squared(const field_t& field, double theta, double phi, double eta);

// |grad s| / B^2.
double nabla_s_over_b_squared(const field_t& field, double theta, double phi);

// 1/2 lambda (lambda^2 + 3) (dB/dtheta) / B^3, the local radial drift of a
// particle with eta.
double local_radial_drift(const field_t& field, double theta, double phi, double eta);

}  // namespace quor
