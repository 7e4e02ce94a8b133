/*
 * Converts account addresses between hexadecimal and bech32 text by parsing one form to raw bytes
 * and writing those bytes in the other. Each function returns a parse failure as an error before
 * it copies anything.
 */
#include "config/address_conversion.h"

#include <algorithm>

#include "platform/core/strconv.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/address.h"

namespace zelk::config {

core::Result<std::string> LegacyAddressToBech32(std::string_view hex_address) {
  auto address = eth::ParseAddress(hex_address, eth::AddressPrefix::kOptional);
  if (!address) return core::Fail("invalid hex address " + core::Quote(hex_address));
  encoding::AccountAddress account;
  std::copy(address->begin(), address->end(), account.begin());
  return encoding::AccountAddressToBech32(account);
}

core::Result<std::string> Bech32ToLegacyAddress(std::string_view bech32_address) {
  auto bytes = encoding::AccountBytesFromBech32(bech32_address);
  if (!bytes) return core::Fail(bytes.error());
  // The bech32 reader accepts other lengths too, such as 32 bytes, which the copy below would
  // write past the end of the address.
  if (bytes->size() != 20) {
    return core::Fail("unexpected address length " + std::to_string(bytes->size()));
  }
  eth::Address address;
  std::copy(bytes->begin(), bytes->end(), address.begin());
  return eth::ChecksumHex(address);
}

}  // namespace zelk::config
