// Errors of the store layer: codespace "kvstore", never registered on chain. Callers tell them
// apart by Is(StoreErrorKind(reason)).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::chain {

inline constexpr std::string_view kStoreCodespace = "kvstore";

enum class StoreReason : uint32_t {
  // "store key is empty"
  kEmptyKey = 1,
  // "key is too short: %s at offset %d needs %d bytes, %d left"
  kKeyTooShort,
  // "key does not start with prefix %s"
  kKeyPrefixMismatch,
  // "key has %d bytes after its last field"
  kKeyTrailingBytes,
  // "key field of %d bytes is longer than 255"
  kKeyFieldTooLong,
};

core::ErrorKind StoreErrorKind(StoreReason reason);
core::Error StoreError(StoreReason reason, std::initializer_list<std::string_view> args);

}  // namespace zelk::chain
