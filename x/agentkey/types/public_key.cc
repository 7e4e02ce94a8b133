#include "x/agentkey/types/public_key.h"

#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/address.h"
#include "platform/eth/public_key.h"

namespace zelk::agentkey {
namespace {

constexpr std::string_view kLengthText =
    "public key must be 33-byte compressed or 65-byte uncompressed hex";

core::Result<core::Bytes> DecodeKeyText(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  auto bytes = core::HexDecode(text);
  if (!bytes) return core::Fail("public key is not hex");
  return bytes;
}

// The SEC1 parser also takes the hybrid forms 0x06/0x07; an uncompressed key must begin with
// 0x04 and a compressed one with 0x02 or 0x03.
core::Result<eth::PublicKey> ParsePoint(const core::Bytes& b) {
  bool prefix_ok = b.size() == 33 ? (b[0] == 0x02 || b[0] == 0x03) : b[0] == 0x04;
  if (!prefix_ok) return core::Fail("invalid public key");
  return eth::PublicKey::Parse(b);
}

}  // namespace

core::Status ValidatePublicKey(std::string_view text) {
  auto bytes = DecodeKeyText(text);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() == 33) {
    if (!ParsePoint(*bytes)) return core::Fail("invalid compressed public key");
    return {};
  }
  if (bytes->size() == 65) {
    if (!ParsePoint(*bytes)) return core::Fail("invalid uncompressed public key");
    return {};
  }
  return core::Fail(std::string(kLengthText));
}

core::Result<std::string> AddressFromPublicKey(std::string_view text) {
  auto bytes = DecodeKeyText(text);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != 33 && bytes->size() != 65) return core::Fail(std::string(kLengthText));
  auto key = ParsePoint(*bytes);
  if (!key) return core::Fail("invalid public key");
  eth::Address a = eth::AddressOf(*key);
  encoding::AccountAddress acc;
  std::copy(a.begin(), a.end(), acc.begin());
  return encoding::AccountAddressToBech32(acc);
}

}  // namespace zelk::agentkey
