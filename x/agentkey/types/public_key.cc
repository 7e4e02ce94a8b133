/*
 * Decodes public-key text, checks its length and first byte, and leaves the test of the point
 * itself to the curve parser. Validation and address derivation share these steps but report a bad
 * point differently: the first tells compressed from uncompressed keys, the second gives one
 * reason for both.
 */
#include "x/agentkey/types/public_key.h"

#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/address.h"
#include "platform/eth/public_key.h"
#include "x/agentkey/types/errors.h"

namespace zelk::agentkey {
namespace {

core::Result<core::Bytes> DecodeKeyText(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  auto bytes = core::HexDecode(text);
  if (!bytes) return ReasonFail(Reason::kPublicKeyNotHex);
  return bytes;
}

// The SEC1 parser also takes the hybrid forms 0x06/0x07; an uncompressed key must begin with
// 0x04 and a compressed one with 0x02 or 0x03.
core::Result<eth::PublicKey> ParsePoint(const core::Bytes& b) {
  // Reads b[0], so the bytes must not be empty; both callers let only 33 or 65 bytes through. Any
  // size other than 33 is held to the uncompressed prefix.
  bool prefix_ok = b.size() == 33 ? (b[0] == 0x02 || b[0] == 0x03) : b[0] == 0x04;
  if (!prefix_ok) return ReasonFail(Reason::kInvalidPublicKey);
  return eth::PublicKey::Parse(b);
}

}  // namespace

core::Status ValidatePublicKey(std::string_view text) {
  auto bytes = DecodeKeyText(text);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() == 33) {
    // The reason from ParsePoint is replaced by one that names the key form.
    if (!ParsePoint(*bytes)) return ReasonFail(Reason::kInvalidCompressedPublicKey);
    return {};
  }
  if (bytes->size() == 65) {
    if (!ParsePoint(*bytes)) return ReasonFail(Reason::kInvalidUncompressedPublicKey);
    return {};
  }
  return ReasonFail(Reason::kPublicKeyLength);
}

core::Result<std::string> AddressFromPublicKey(std::string_view text) {
  auto bytes = DecodeKeyText(text);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != 33 && bytes->size() != 65) return ReasonFail(Reason::kPublicKeyLength);
  auto key = ParsePoint(*bytes);
  if (!key) return ReasonFail(Reason::kInvalidPublicKey);
  eth::Address a = eth::AddressOf(*key);
  encoding::AccountAddress acc;
  // The account address is the same 20 bytes as the Ethereum address; only the written form
  // differs, bech32 instead of hex.
  std::copy(a.begin(), a.end(), acc.begin());
  return encoding::AccountAddressToBech32(acc);
}

}  // namespace zelk::agentkey
