#include "platform/eth/hash.h"

#include <cryptopp/keccak.h>

namespace zelk::eth {

Hash32 Keccak256(core::ByteView data) {
  Hash32 out;
  CryptoPP::Keccak_256 h;
  h.CalculateDigest(out.data(), data.data(), data.size());
  return out;
}

Hash32 Keccak256Concat(std::initializer_list<core::ByteView> parts) {
  CryptoPP::Keccak_256 h;
  for (core::ByteView p : parts) h.Update(p.data(), p.size());
  Hash32 out;
  h.Final(out.data());
  return out;
}

}  // namespace zelk::eth
