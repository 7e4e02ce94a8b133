/*
 * Recognises status texts and legacy ids, and derives addresses and proposal ids by hashing a text
 * and keeping the front of the digest. The results depend on the arguments alone.
 */
#include "x/multisig/types/names.h"

#include <algorithm>

#include "platform/core/hex.h"
#include "platform/core/sha256.h"

namespace zelk::multisig {

bool IsKnownStatus(std::string_view status) {
  return status == kStatusPending || status == kStatusExecuted || status == kStatusCancelled;
}

encoding::AccountAddress DeriveAddress(std::string_view wallet_id) {
  const std::string preimage = "ostrel-multisig|" + std::string(wallet_id);
  const core::Sha256Digest digest = core::Sha256(core::AsBytes(preimage));
  encoding::AccountAddress address{};
  std::copy_n(digest.begin(), address.size(), address.begin());
  return address;
}

std::string DeriveAddressText(std::string_view wallet_id) {
  return encoding::AccountAddressToBech32(DeriveAddress(wallet_id));
}

std::string ProposalID(std::string_view wallet_id, uint64_t nonce) {
  // The nonce is written in decimal: wallet "w" at nonce 7 hashes "w|7".
  const std::string preimage = std::string(wallet_id) + "|" + std::to_string(nonce);
  const core::Sha256Digest digest = core::Sha256(core::AsBytes(preimage));
  return "prop_" + core::HexEncode(core::ByteView(digest.data(), 6));
}

bool isLegacyAddressID(std::string_view id) {
  // 42 is the prefix plus 40 digits. The size test also guarantees that begin() + 2 below stays
  // inside the text.
  if (id.size() != 42 || !id.starts_with("0x")) return false;
  return std::all_of(id.begin() + 2, id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace zelk::multisig
