// Account addresses of the chain in their bech32 text: the prefix "cosmos" over the 20
// address bytes, e.g. the zero address is "cosmos1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnrql8a".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::encoding {

inline constexpr std::string_view kAccountPrefix = "cosmos";
inline constexpr size_t kAccountAddressLength = 20;

using AccountAddress = std::array<uint8_t, kAccountAddressLength>;

std::string AccountAddressToBech32(const AccountAddress& address);

// The address bytes of a bech32 account text of any length, with the chain framework's
// checks and texts, in this order:
//   "empty address string is not allowed"            empty or only white space
//   "decoding bech32 failed: %w"                     DecodeAndConvert's errors
//   "invalid Bech32 prefix; expected cosmos, got %s"
//   "addresses cannot be empty: unknown address"     no bytes
//   "address max length is 255, got %d: unknown address"
core::Result<core::Bytes> AccountBytesFromBech32(std::string_view text);

// As AccountBytesFromBech32, and the address must have 20 bytes:
// "unexpected address length %d" otherwise.
core::Result<AccountAddress> AccountAddressFromBech32(std::string_view text);

}  // namespace zelk::encoding
