// secp256k1 public keys and their SEC1 forms.
//
// Accepted encodings (SEC1, as libsecp256k1 parses them):
//   compressed   := (0x02 | 0x03) X            33 bytes; 0x03 when Y is odd
//   uncompressed := 0x04 X Y                   65 bytes
//   hybrid       := (0x06 | 0x07) X Y          65 bytes; 0x07 when Y is odd, refused otherwise
// X and Y are 32-byte big-endian field elements. Serialisation writes only the first two.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::eth {

namespace detail {
struct PublicKeyAccess;
}  // namespace detail

// A point of the curve (never the point at infinity). A value type; cheap to copy.
class PublicKey {
 public:
  // Errors: "invalid public key length" (not 33 or 65 bytes), "invalid public key" (no point).
  [[nodiscard]] static core::Result<PublicKey> Parse(core::ByteView sec1);

  std::array<uint8_t, 33> Compressed() const;
  std::array<uint8_t, 65> Uncompressed() const;
  // X || Y, 64 bytes: the form that the Ethereum address hashes.
  const std::array<uint8_t, 64>& XY() const { return xy_; }

  bool operator==(const PublicKey&) const = default;

 private:
  friend struct detail::PublicKeyAccess;
  PublicKey() = default;
  std::array<uint8_t, 64> xy_{};
};

}  // namespace zelk::eth
