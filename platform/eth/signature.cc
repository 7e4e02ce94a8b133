#include "platform/eth/signature.h"

#include <secp256k1_recovery.h>

#include <algorithm>

#include "platform/eth/errors.h"
#include "platform/eth/secp256k1_context.h"

namespace zelk::eth {
namespace {

// The group order n and n/2 (rounded down), big-endian.
constexpr std::array<uint8_t, 32> kOrder = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
    0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
constexpr std::array<uint8_t, 32> kHalfOrder = {
    0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0x5d, 0x57, 0x6e, 0x73, 0x57, 0xa4, 0x50, 0x1d, 0xdf, 0xe9, 0x2f, 0x46, 0x68, 0x1b, 0x20, 0xa0};

// Compares two 32-byte big-endian numbers: <0, 0 or >0.
int Compare32(const uint8_t* a, const std::array<uint8_t, 32>& b) {
  const auto c = std::lexicographical_compare_three_way(a, a + 32, b.begin(), b.end());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool InRange(const uint8_t* v) {
  return std::any_of(v, v + 32, [](uint8_t b) { return b != 0; }) && Compare32(v, kOrder) < 0;
}

core::Result<PublicKey> Recover(const Hash32& digest, core::ByteView sig, RecoveryIdForm form,
                                bool require_low_s) {
  if (sig.size() != 65) return core::Fail(InvalidSignatureLengthError());
  int v = sig[64];
  if (form == RecoveryIdForm::kZeroOneOr27_28 && (v == 27 || v == 28)) v -= 27;
  if (v != 0 && v != 1) return core::Fail(InvalidRecoveryIdError());
  if (!InRange(sig.data()) || !InRange(sig.data() + 32)) {
    return core::Fail(SignatureOutOfRangeError());
  }
  if (require_low_s && !IsLowS(sig)) return core::Fail(HighSError());
  const secp256k1_context* ctx = detail::Secp256k1Context();
  secp256k1_ecdsa_recoverable_signature rs;
  // r and s are below n, so parsing succeeds. libsecp256k1's recovery takes a high s as it is
  // and gives the key that signed (r, s, v); normalising s here without also flipping v would
  // give a different key.
  detail::CheckLib(secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &rs, sig.data(), v),
                   "secp256k1_ecdsa_recoverable_signature_parse_compact");
  secp256k1_pubkey pub;
  if (!secp256k1_ecdsa_recover(ctx, &pub, &rs, digest.data())) {
    return core::Fail(RecoveryFailedError());
  }
  return detail::PublicKeyAccess::FromLib(pub);
}

}  // namespace

Signature Sign(const PrivateKey& key, const Hash32& digest) {
  const secp256k1_context* ctx = detail::Secp256k1Context();
  secp256k1_ecdsa_recoverable_signature rs;
  // With a checked key and the RFC 6979 nonce (which retries until a nonce fits) signing
  // cannot fail. libsecp256k1 writes s in the lower half and adjusts the recovery id.
  detail::CheckLib(
      secp256k1_ecdsa_sign_recoverable(ctx, &rs, digest.data(), key.SecretBytes().data(),
                                       secp256k1_nonce_function_rfc6979, nullptr),
      "secp256k1_ecdsa_sign_recoverable");
  Signature out;
  int v = 0;
  detail::CheckLib(
      secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data(), &v, &rs),
      "secp256k1_ecdsa_recoverable_signature_serialize_compact");
  out[64] = static_cast<uint8_t>(v);
  return out;
}

core::Result<PublicKey> RecoverLowS(const Hash32& digest, core::ByteView signature,
                                    RecoveryIdForm form) {
  return Recover(digest, signature, form, /*require_low_s=*/true);
}

core::Result<PublicKey> RecoverAnyS(const Hash32& digest, core::ByteView signature,
                                    RecoveryIdForm form) {
  return Recover(digest, signature, form, /*require_low_s=*/false);
}

bool IsLowS(core::ByteView signature) {
  return signature.size() >= 64 && Compare32(signature.data() + 32, kHalfOrder) <= 0;
}

}  // namespace zelk::eth
