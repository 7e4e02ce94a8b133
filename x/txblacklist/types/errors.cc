#include "x/txblacklist/types/errors.h"

#include <array>
#include <string>

#include "platform/core/check.h"

namespace zelk::txblacklist {
namespace {

constexpr std::array<ErrorSpec, 5> kErrors = {{
    {kErrInvalidRequest, "invalid request"},
    {kErrUnauthorized, "unauthorized"},
    {kErrBlacklistAuthority, "cannot blacklist the pause/blacklist authority itself"},
    {kErrBlacklistFull, "tx blacklist is full"},
    {kErrSurfacePausedCode, "write surface is paused"},
}};

}  // namespace

std::span<const ErrorSpec> ErrorTable() { return kErrors; }

core::Error TxBlacklistError(uint32_t code) {
  // A code outside the table is our bug, never input.
  ZELK_CHECK(code >= kErrInvalidRequest && code <= kErrSurfacePausedCode);
  return core::Error::OfKind({kCodespace, code},
                             std::string(kErrors[code - kErrInvalidRequest].text));
}

core::Error SurfacePausedError() { return TxBlacklistError(kErrSurfacePausedCode); }

core::Status RegisterErrors(chain::ErrorRegistry& registry) {
  for (const ErrorSpec& e : kErrors) {
    auto r = registry.Register(kCodespace, e.code, e.text);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace zelk::txblacklist
