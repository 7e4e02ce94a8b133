/*
 * Supplies the fixed base errors of finalisation, and wraps and recognises transient failures. The
 * mark is the codespace of the error's kind, not its text, so it is still found after further
 * wrapping.
 */
#include "x/storage/keeper/upload/finalize/finalization_errors.h"

#include <string>

namespace zelk::storage::keeper {

namespace {
constexpr std::string_view kTransientSpace = "storage/auto-finalize-transient";
}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const core::Error& ErrFinalizeEconomicsInvalid() {
  static const core::Error e = core::Error::New("finalize economics are invalid");
  return e;
}

const core::Error& ErrPendingFactsMismatch() {
  static const core::Error e =
      core::Error::New("pending activation facts do not match summary/aggregates");
  return e;
}

const core::Error& ErrShardRefCountOverflow() {
  static const core::Error e = core::Error::New("shard ref count overflow");
  return e;
}

core::Error AutoFinalizeTransientError(uint32_t code, const core::Error& cause) {
  return core::Error::WrapTextOfKind(
      core::ErrorKind{kTransientSpace, code},
      "auto-finalize transient error " + std::to_string(code) + ": " + cause.Text(), cause);
}

std::optional<uint32_t> autoFinalizeTransientCode(const core::Error& err) {
  for (const core::Error* e = &err; e != nullptr; e = e->Cause()) {
    // An error in the chain may have no kind; it is passed over and the search goes on with its
    // cause.
    const core::ErrorKind* kind = e->Kind();
    if (kind != nullptr && kind->codespace == kTransientSpace) return kind->code;
  }
  return std::nullopt;
}

}  // namespace zelk::storage::keeper
