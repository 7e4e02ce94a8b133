// The texts of record errors, written in Go's fmt notation as the records' formats are: "%d"
// and "%s" take the next argument as written (callers render numbers in decimal with Dec),
// "%q" quotes it as Go's strconv.Quote does. A detailed error of a base error is the base
// text, ": " and the detail (a format beginning "%w: "), and it still matches the base through
// Error::Is.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::storage {

// The decimal text of an integer, as "%d" prints it.
template <std::integral T>
std::string Dec(T v) {
  return std::to_string(v);
}

// A plain error whose text is `format` with its verbs filled from `args` in order.
core::Error Errorf(std::string_view format, std::initializer_list<std::string_view> args = {});

// "%w: detail": the base error's text, ": ", then the filled detail; wraps `base`.
core::Error Wrapf(const core::Error& base, std::string_view detail_format,
                  std::initializer_list<std::string_view> args = {});

// What Go's fmt prints for a possibly absent error: "%v" gives its text or "<nil>", "%w" its
// text or "%!w(<nil>)".
std::string VerbV(const core::Error* e);
std::string VerbW(const core::Error* e);

}  // namespace zelk::storage
