/*
 * Turns 20-byte account addresses into bech32 text and back. Reading has two layers:
 * AccountBytesFromBech32 checks the text, prefix and general size, and AccountAddressFromBech32
 * then demands the exact length. The order of the checks decides which error a text with several
 * faults gets.
 */
#include "platform/encoding/account_address.h"

#include <algorithm>

#include "platform/core/status_macros.h"
#include "platform/encoding/bech32.h"

namespace zelk::encoding {
namespace {

// ASCII white space only: a text holding other Unicode spaces fails the bech32 reading anyway,
// with another text.
bool IsBlank(std::string_view s) {
  // all_of is true for an empty range, so empty text counts as blank too.
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  });
}

}  // namespace

std::string AccountAddressToBech32(const AccountAddress& address) {
  // 20 bytes always convert and encode.
  return *ConvertAndEncode(kAccountPrefix, address);
}

core::Result<core::Bytes> AccountBytesFromBech32(std::string_view text) {
  if (IsBlank(text)) return core::Fail("empty address string is not allowed");
  ASSIGN_OR_RETURN(Bech32Text decoded, DecodeAndConvert(text));
  if (decoded.hrp != kAccountPrefix) {
    return core::Fail("invalid Bech32 prefix; expected " + std::string(kAccountPrefix) +
                      ", got " + decoded.hrp);
  }
  if (decoded.data.empty()) return core::Fail("addresses cannot be empty: unknown address");
  if (decoded.data.size() > 255) {
    return core::Fail("address max length is 255, got " + std::to_string(decoded.data.size()) +
                      ": unknown address");
  }
  // The move is needed: data is a member of a local, which a return would otherwise copy.
  return std::move(decoded.data);
}

core::Result<AccountAddress> AccountAddressFromBech32(std::string_view text) {
  ASSIGN_OR_RETURN(core::Bytes bytes, AccountBytesFromBech32(text));
  if (bytes.size() != kAccountAddressLength) {
    return core::Fail("unexpected address length " + std::to_string(bytes.size()));
  }
  AccountAddress out;
  // The length check above is what keeps this copy within the fixed array.
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

}  // namespace zelk::encoding
