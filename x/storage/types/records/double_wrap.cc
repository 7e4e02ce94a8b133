/*
 * Builds one error that has the base's kind and wraps the cause.
 */
#include "x/storage/types/records/double_wrap.h"

#include <string>

#include "platform/core/check.h"
#include "platform/core/error_template.h"

namespace zelk::storage {

core::Error WrapfBoth(const core::Error& base, const core::Error& cause,
                      std::string_view detail_format,
                      std::initializer_list<std::string_view> args) {
  const core::ErrorKind* kind = base.Kind();
  // The kind is dereferenced below, so a base made without one is refused here.
  ZELK_CHECK(kind != nullptr);
  return core::Error::WrapTextOfKind(
      *kind, base.Text() + ": " + core::FillErrorTemplate(detail_format, args), cause);
}

}  // namespace zelk::storage
