#include "platform/eth/der_signature.h"

#include "platform/eth/secp256k1_context.h"

namespace zelk::eth {
namespace {

// The library's form of one of our keys; our keys are always points of the curve.
secp256k1_pubkey ToLib(const PublicKey& key) {
  const auto sec1 = key.Uncompressed();
  secp256k1_pubkey out;
  detail::CheckLib(secp256k1_ec_pubkey_parse(detail::Secp256k1Context(), &out, sec1.data(),
                                             sec1.size()),
                   "secp256k1_ec_pubkey_parse");
  return out;
}

}  // namespace

core::Bytes SignDer(const PrivateKey& key, const Hash32& digest) {
  const secp256k1_context* ctx = detail::Secp256k1Context();
  secp256k1_ecdsa_signature sig;
  detail::CheckLib(secp256k1_ecdsa_sign(ctx, &sig, digest.data(), key.SecretBytes().data(),
                                        nullptr, nullptr),
                   "secp256k1_ecdsa_sign");
  core::Bytes out(72);
  size_t size = out.size();
  detail::CheckLib(secp256k1_ecdsa_signature_serialize_der(ctx, out.data(), &size, &sig),
                   "secp256k1_ecdsa_signature_serialize_der");
  out.resize(size);
  return out;
}

bool VerifyDer(const PublicKey& key, const Hash32& digest, core::ByteView der) {
  const secp256k1_context* ctx = detail::Secp256k1Context();
  secp256k1_ecdsa_signature sig;
  // libsecp256k1 refuses a null input pointer, which an empty span may hold.
  if (der.empty()) return false;
  if (!secp256k1_ecdsa_signature_parse_der(ctx, &sig, der.data(), der.size())) return false;
  secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
  const secp256k1_pubkey pub = ToLib(key);
  return secp256k1_ecdsa_verify(ctx, &sig, digest.data(), &pub) == 1;
}

}  // namespace zelk::eth
