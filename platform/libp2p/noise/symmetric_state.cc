/*
 * Keeps the evolving secrets of a Noise handshake: MixKey folds key material into ck_ and rekeys
 * cipher_ from the result, while MixHash folds data into the transcript hash h_. Both ends must
 * make the same calls in the same order, because h_ is the associated data of each encryption, so
 * a single differing byte makes the next authenticated decryption fail. Split takes its keys from
 * ck_ alone, once mixing is over.
 */
#include "platform/libp2p/noise/symmetric_state.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "platform/core/check.h"
#include "platform/core/sha256.h"

namespace zelk::libp2p::noise {
namespace {

HashValue Hmac(const HashValue& key, core::ByteView data) {
  HashValue out;
  unsigned int size = 0;
  ZELK_CHECK(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(),
                  data.size(), out.data(), &size) != nullptr &&
             size == out.size());
  return out;
}

// HKDF with two outputs.
std::pair<HashValue, HashValue> Hkdf2(const HashValue& ck, core::ByteView ikm) {
  HashValue temp = Hmac(ck, ikm);
  const uint8_t one = 0x01;
  const HashValue out1 = Hmac(temp, core::ByteView(&one, 1));
  // Room for the 32 bytes of out1 and the counter byte 0x02 at buf[32].
  uint8_t buf[33];
  std::copy(out1.begin(), out1.end(), buf);
  buf[32] = 0x02;
  const HashValue out2 = Hmac(temp, core::ByteView(buf, sizeof buf));
  OPENSSL_cleanse(temp.data(), temp.size());
  return {out1, out2};
}

}  // namespace

SymmetricState::SymmetricState(std::string_view protocol_name) {
  // A name of exactly 32 bytes, such as Noise_XX_25519_ChaChaPoly_SHA256, is used as it stands,
  // without padding or hashing.
  if (protocol_name.size() <= h_.size()) {
    h_.fill(0);
    std::copy(protocol_name.begin(), protocol_name.end(), h_.begin());
  } else {
    h_ = core::Sha256(core::AsBytes(protocol_name));
  }
  ck_ = h_;
}

void SymmetricState::MixKey(core::ByteView input_key_material) {
  auto [ck, temp_k] = Hkdf2(ck_, input_key_material);
  ck_ = ck;
  cipher_.InitializeKey(temp_k);
  OPENSSL_cleanse(temp_k.data(), temp_k.size());
}

void SymmetricState::MixHash(core::ByteView data) {
  core::Bytes buf(h_.begin(), h_.end());
  buf.insert(buf.end(), data.begin(), data.end());
  h_ = core::Sha256(buf);
}

core::Status SymmetricState::EncryptAndHash(core::ByteView plaintext, core::Bytes& out) {
  const size_t at = out.size();
  if (auto st = cipher_.EncryptWithAd(h_, plaintext, out); !st) return st;
  // Only the bytes just appended are hashed: with 32 bytes already in out, hashing starts at
  // offset 32.
  MixHash(core::ByteView(out).subspan(at));
  return {};
}

core::Status SymmetricState::DecryptAndHash(core::ByteView ciphertext, core::Bytes& out) {
  if (auto st = cipher_.DecryptWithAd(h_, ciphertext, out); !st) return st;
  // The ciphertext is hashed, as the sender did, and only after it authenticates, so a refused
  // message leaves h_ unchanged.
  MixHash(ciphertext);
  return {};
}

std::pair<CipherState, CipherState> SymmetricState::Split() const {
  auto [k1, k2] = Hkdf2(ck_, {});
  std::pair<CipherState, CipherState> out;
  out.first.InitializeKey(k1);
  out.second.InitializeKey(k2);
  OPENSSL_cleanse(k1.data(), k1.size());
  OPENSSL_cleanse(k2.data(), k2.size());
  return out;
}

}  // namespace zelk::libp2p::noise
