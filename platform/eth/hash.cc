#include "platform/eth/hash.h"

#include <openssl/sha.h>

#include <cryptopp/keccak.h>

namespace zelk::eth {

Hash32 Sha256(core::ByteView data) {
  Hash32 out;
  SHA256(data.data(), data.size(), out.data());
  return out;
}

Hash32 Keccak256(core::ByteView data) {
  Hash32 out;
  CryptoPP::Keccak_256 h;
  h.CalculateDigest(out.data(), data.data(), data.size());
  return out;
}

}  // namespace zelk::eth
