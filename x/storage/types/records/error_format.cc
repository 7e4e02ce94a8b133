/*
 * Builds record errors by filling fmt-style templates, either as a plain error or as one that also
 * wraps a base error.
 */
#include "x/storage/types/records/error_format.h"

#include "platform/core/error_template.h"

namespace zelk::storage {

core::Error Errorf(std::string_view format, std::initializer_list<std::string_view> args) {
  return core::Error::New(core::FillErrorTemplate(format, args));
}

core::Error Wrapf(const core::Error& base, std::string_view detail_format,
                  std::initializer_list<std::string_view> args) {
  // The base text is joined outside the template, so a percent sign in it is not read as a verb.
  return core::Error::WrapText(base.Text() + ": " + core::FillErrorTemplate(detail_format, args),
                               base);
}

std::string VerbV(const core::Error* e) { return e ? e->Text() : "<nil>"; }

std::string VerbW(const core::Error* e) { return e ? e->Text() : "%!w(<nil>)"; }

}  // namespace zelk::storage
