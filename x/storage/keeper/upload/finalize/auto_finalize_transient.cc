/*
 * Marks an error as transient by wrapping it in a kind with a codespace of its own, and finds that
 * mark again by walking the causes.
 */
#include "x/storage/keeper/upload/finalize/auto_finalize_transient.h"

#include <string>

namespace zelk::storage::keeper {

namespace {
constexpr std::string_view kTransientSpace = "storage/auto-finalize-transient";
}  // namespace

core::Error AutoFinalizeTransientError(uint32_t code, const core::Error& cause) {
  return core::Error::WrapTextOfKind(
      core::ErrorKind{kTransientSpace, code},
      "auto-finalize transient error " + std::to_string(code) + ": " + cause.Text(), cause);
}

std::optional<uint32_t> autoFinalizeTransientCode(const core::Error& err) {
  // The walk starts at the error itself and goes inwards, so with nested marks the outermost code
  // wins.
  for (const core::Error* e = &err; e != nullptr; e = e->Cause()) {
    const core::ErrorKind* kind = e->Kind();
    if (kind != nullptr && kind->codespace == kTransientSpace) return kind->code;
  }
  return std::nullopt;
}

}  // namespace zelk::storage::keeper
