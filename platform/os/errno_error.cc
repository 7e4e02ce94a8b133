/*
 * Builds errors whose kind carries the errno beside a readable text, and reads that errno back
 * out. ErrnoError and ErrorCodeError make them; ErrnoOf and IsNotExist test them by kind, so a
 * change of wording breaks no caller.
 */
#include "platform/os/errno_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace zelk::os {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // glibc capitalises the first word; Go's syscall texts do not.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

core::Error ErrnoError(std::string_view context, int err) {
  return core::Error::OfKind(ErrnoKind(err), std::string(context) + ": " + ErrnoText(err));
}

core::Error ErrorCodeError(std::string_view context, const std::error_code& ec) {
  std::string text = std::string(context) + ": " + ec.message();
  // Only these two categories hold errno values; another category's number could equal an
  // unrelated errno, so that error gets no errno kind.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return core::Error::OfKind(ErrnoKind(ec.value()), std::move(text));
  }
  return core::Error::New(std::move(text));
}

int ErrnoOf(const core::Error& e) {
  // Walks from the outermost error inwards, so the first errno met wins.
  for (const core::Error* cur = &e; cur != nullptr; cur = cur->Cause()) {
    if (const core::ErrorKind* k = cur->Kind(); k && k->codespace == kErrnoCodespace) {
      return static_cast<int>(k->code);
    }
  }
  return 0;
}

bool IsNotExist(const core::Error& e) { return e.Is(ErrnoKind(ENOENT)); }

}  // namespace zelk::os
