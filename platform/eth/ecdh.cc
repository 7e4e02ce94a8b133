#include "platform/eth/ecdh.h"

#include <secp256k1_ecdh.h>

#include <cstring>

#include "platform/eth/secp256k1_context.h"

namespace zelk::eth {
namespace {

// libsecp256k1 hands its hash function the affine point; we keep x as it is.
int CopyX(unsigned char* output, const unsigned char* x32, const unsigned char*, void*) {
  std::memcpy(output, x32, 32);
  return 1;
}

}  // namespace

std::array<uint8_t, 32> SharedSecretX(const PrivateKey& key, const PublicKey& peer) {
  const secp256k1_context* ctx = detail::Secp256k1Context();
  const std::array<uint8_t, 65> sec1 = peer.Uncompressed();
  secp256k1_pubkey point;
  // A PublicKey always holds a point of the curve, and the secret was checked when the key was
  // made, so neither call can fail.
  detail::CheckLib(secp256k1_ec_pubkey_parse(ctx, &point, sec1.data(), sec1.size()),
                   "secp256k1_ec_pubkey_parse");
  std::array<uint8_t, 32> out{};
  detail::CheckLib(
      secp256k1_ecdh(ctx, out.data(), &point, key.SecretBytes().data(), CopyX, nullptr),
      "secp256k1_ecdh");
  return out;
}

}  // namespace zelk::eth
