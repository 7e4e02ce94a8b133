/*
 * Derives 20-byte account addresses from keys and converts them to and from hexadecimal text. A
 * private key goes through its public key, and ParseAddress reverses either text form.
 */
#include "platform/eth/address.h"

#include <algorithm>

#include "platform/core/hex.h"
#include "platform/eth/errors.h"
#include "platform/eth/hash.h"

namespace zelk::eth {
namespace {}  // namespace

Address AddressOf(const PublicKey& key) {
  const Hash32 h = Keccak256(key.XY());
  Address out;
  std::copy(h.begin() + 12, h.end(), out.begin());
  return out;
}

Address AddressOf(const PrivateKey& key) { return AddressOf(key.ToPublicKey()); }

std::string LowerHex(const Address& address) { return "0x" + core::HexEncode(address); }

std::string ChecksumHex(const Address& address) {
  const std::string lower = core::HexEncode(address);
  // The hash covers the 40 digits as ASCII text, without "0x" and before any letter is raised.
  const Hash32 h = Keccak256(core::AsBytes(lower));
  std::string out = "0x" + lower;
  for (size_t i = 0; i < lower.size(); ++i) {
    // Digit i is matched with nibble i of the hash, high half first: digit 5 uses the low half of
    // h[2].
    const int nibble = (i % 2 == 0) ? h[i / 2] >> 4 : h[i / 2] & 0x0f;
    char& c = out[i + 2];
    if (c >= 'a' && nibble >= 8) c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

core::Result<Address> ParseAddress(std::string_view text, AddressPrefix prefix) {
  const bool required = prefix == AddressPrefix::kRequired;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  } else if (required) {
    return core::Fail(InvalidAddressError(required));
  }
  // Exactly 40 digits keep the index 2 * i + 1 in range, its largest value being 39.
  if (text.size() != 40) return core::Fail(InvalidAddressError(required));
  Address out;
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = core::HexDigitValue(text[2 * i]);
    const int lo = core::HexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return core::Fail(InvalidAddressError(required));
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace zelk::eth
