// Go's texts of a float64: fmt's %v and encoding/json's number form.
#pragma once

#include <string>

namespace zelk::core {

// fmt's %v (strconv 'g' with the shortest digits): plain decimal while the decimal exponent is
// from -4 to 5, else the exponent form with a sign and at least two digits ("1e+06",
// "1.073741824e+10", "1e-05"); "NaN", "+Inf", "-Inf".
std::string FormatFloatV(double v);

// encoding/json's form: the shortest digits in plain decimal, the exponent form below 1e-6 or
// from 1e21 up with at least one exponent digit ("1e+21", "1e-7"). Finite values only.
std::string FormatFloatJSON(double v);

}  // namespace zelk::core
