/*
 * Converts between SEC1 bytes and the stored X || Y. Parse lets libsecp256k1 check the point and
 * keeps only the coordinates, so a key read in hybrid form is written back with the prefix 0x04.
 */
#include "platform/eth/public_key.h"

#include <algorithm>

#include "platform/eth/errors.h"
#include "platform/eth/secp256k1_context.h"

namespace zelk::eth {

core::Result<PublicKey> PublicKey::Parse(core::ByteView sec1) {
  if (sec1.size() != 33 && sec1.size() != 65) return core::Fail(InvalidPublicKeyLengthError());
  secp256k1_pubkey key;
  if (!secp256k1_ec_pubkey_parse(detail::Secp256k1Context(), &key, sec1.data(), sec1.size())) {
    return core::Fail(InvalidPublicKeyError());
  }
  return detail::PublicKeyAccess::FromLib(key);
}

std::array<uint8_t, 33> PublicKey::Compressed() const {
  std::array<uint8_t, 33> out;
  // Y is big-endian, so byte 63 is its lowest and bit 0 gives its parity.
  out[0] = (xy_[63] & 1) ? 0x03 : 0x02;
  std::copy(xy_.begin(), xy_.begin() + 32, out.begin() + 1);
  return out;
}

std::array<uint8_t, 65> PublicKey::Uncompressed() const {
  std::array<uint8_t, 65> out;
  out[0] = 0x04;
  std::copy(xy_.begin(), xy_.end(), out.begin() + 1);
  return out;
}

}  // namespace zelk::eth
