// The key types of libp2p identities, numbered as in the key records (libp2p.crypto.pb.KeyType).
#pragma once

#include <cstdint>

namespace zelk::libp2p {

enum class KeyType : int32_t {
  kRsa = 0,
  kEd25519 = 1,
  kSecp256k1 = 2,
  kEcdsa = 3,
};

}  // namespace zelk::libp2p
