/*
 * Keeps one constant table of codes and texts, from which both error creation and registration
 * read, so the two cannot drift apart.
 */
#include "x/txblacklist/types/errors.h"

#include <array>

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

// The span stays valid for the whole program, because it views a constant with static storage.
std::span<const ErrorSpec> ErrorTable() { return kErrors; }

core::Error TxBlacklistError(uint32_t code) {
  return chain::TableError(kCodespace, kErrors, code);
}

core::Error SurfacePausedError() { return TxBlacklistError(kErrSurfacePausedCode); }

core::Status RegisterErrors(chain::ErrorRegistry& registry) {
  return chain::RegisterErrorTable(registry, kCodespace, kErrors);
}

}  // namespace zelk::txblacklist
