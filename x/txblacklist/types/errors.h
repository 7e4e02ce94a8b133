// The transaction blacklist module's registered errors: codespace "txblacklist", codes 1201
// to 1205, under the registry's default gRPC status. 1201 to 1204 belong to a chain node's
// blacklist keeper; 1205 is what the storage and agent key keepers refuse a write with while
// their surface is paused, behind a context text of their own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/chain/errors_registry.h"
#include "platform/chain/registration_tables.h"
#include "platform/core/error.h"

namespace zelk::txblacklist {

inline constexpr std::string_view kCodespace = "txblacklist";

inline constexpr uint32_t kErrInvalidRequest = 1201;
inline constexpr uint32_t kErrUnauthorized = 1202;
inline constexpr uint32_t kErrBlacklistAuthority = 1203;
inline constexpr uint32_t kErrBlacklistFull = 1204;
inline constexpr uint32_t kErrSurfacePausedCode = 1205;

// "write surface is paused" as callers recognise it.
inline constexpr core::ErrorKind kErrSurfacePaused{kCodespace, kErrSurfacePausedCode};

using chain::ErrorSpec;

// The five errors in code order.
std::span<const ErrorSpec> ErrorTable();

// The bare registered error; `code` must be one of the table's.
core::Error TxBlacklistError(uint32_t code);
// 1205 "write surface is paused".
core::Error SurfacePausedError();

// Registers the table, in code order. Fails on the first code already taken.
core::Status RegisterErrors(chain::ErrorRegistry& registry);

}  // namespace zelk::txblacklist
