// Constant tables a module registers at start-up: its numbered errors (codespace, code, text),
// with the loop that registers them. The amino names of its messages are amino.h's
// AminoName table and RegisterAminoNames.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/chain/amino.h"
#include "platform/chain/errors_registry.h"
#include "platform/core/check.h"
#include "platform/core/error.h"

namespace zelk::chain {

struct ErrorSpec {
  uint32_t code;
  std::string_view text;
};

// Registers the table in its order under gRPC code 2 (unknown); fails on the first code taken.
inline core::Status RegisterErrorTable(ErrorRegistry& registry, std::string_view codespace,
                                       std::span<const ErrorSpec> table) {
  for (const ErrorSpec& e : table) {
    auto r = registry.Register(codespace, e.code, e.text);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

// The bare error of `code` in the table. A code outside the table is the caller's bug.
inline core::Error TableError(std::string_view codespace, std::span<const ErrorSpec> table,
                              uint32_t code) {
  for (const ErrorSpec& e : table) {
    if (e.code == code) return core::Error::OfKind({codespace, code}, std::string(e.text));
  }
  ZELK_CHECK(false);
  return core::Error::New("");
}

}  // namespace zelk::chain
