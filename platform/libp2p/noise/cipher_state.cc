/*
 * Encrypts and decrypts Noise messages with ChaCha20-Poly1305, building each nonce from the
 * message counter n_. InitializeKey loads the key into two OpenSSL contexts, enc_ and dec_, and
 * later calls set just the nonce. Both contexts share n_, which advances once a message is
 * finished, so a state serves a single direction. A message goes through in one call or in pieces
 * by BeginMessage, Seal and EndMessage, with no other encryption on that state in between. Only
 * the overloads that append to a buffer handle a missing key; the other encrypting and decrypting
 * paths need InitializeKey first.
 */
#include "platform/libp2p/noise/cipher_state.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <limits>

#include "platform/core/check.h"

namespace zelk::libp2p::noise {
namespace {

core::Status Exhausted() { return core::Fail("noise: nonce space exhausted"); }

}  // namespace

void CipherState::CtxFree::operator()(evp_cipher_ctx_st* c) const { EVP_CIPHER_CTX_free(c); }

CipherState::CipherState() = default;
CipherState::~CipherState() = default;
// Moving takes the contexts but merely copies has_key_ and n_, so a moved-from state needs a new
// key or an assignment before it is used again.
CipherState::CipherState(CipherState&&) noexcept = default;
CipherState& CipherState::operator=(CipherState&&) noexcept = default;

void CipherState::InitializeKey(const CipherKey& key) {
  enc_.reset(EVP_CIPHER_CTX_new());
  dec_.reset(EVP_CIPHER_CTX_new());
  ZELK_CHECK(enc_ != nullptr && dec_ != nullptr);
  ZELK_CHECK(EVP_EncryptInit_ex(enc_.get(), EVP_chacha20_poly1305(), nullptr, key.data(),
                                nullptr) == 1);
  ZELK_CHECK(EVP_DecryptInit_ex(dec_.get(), EVP_chacha20_poly1305(), nullptr, key.data(),
                                nullptr) == 1);
  has_key_ = true;
  // Counting restarts at 0, which is sound only with a key that has encrypted nothing yet: a nonce
  // must not repeat under one key.
  n_ = 0;
}

// The key is held only inside the OpenSSL contexts, so they are copied whole. Afterwards the two
// counters run apart: the owner must call Skip for a message given to the clone, or both would use
// the same nonce.
CipherState CipherState::Clone() const {
  CipherState c;
  c.has_key_ = has_key_;
  c.n_ = n_;
  if (!has_key_) return c;
  c.enc_.reset(EVP_CIPHER_CTX_new());
  c.dec_.reset(EVP_CIPHER_CTX_new());
  ZELK_CHECK(c.enc_ != nullptr && c.dec_ != nullptr);
  ZELK_CHECK(EVP_CIPHER_CTX_copy(c.enc_.get(), enc_.get()) == 1);
  ZELK_CHECK(EVP_CIPHER_CTX_copy(c.dec_.get(), dec_.get()) == 1);
  return c;
}

core::Status CipherState::Skip() {
  // Refusing here keeps n_ from wrapping to 0 and repeating nonces.
  if (n_ == std::numeric_limits<uint64_t>::max()) return Exhausted();
  ++n_;
  return {};
}

void CipherState::Nonce(uint8_t out[12]) const {
  std::memset(out, 0, 4);
  // Shifting makes the byte order independent of the host: for n_ = 258, out[4] is 2, out[5] is 1
  // and the rest are 0.
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<uint8_t>(n_ >> (8 * i));
}

core::Status CipherState::EncryptInPlace(uint8_t* data, size_t size, uint8_t* tag_out) {
  return EncryptWithAdInPlace({}, data, size, tag_out);
}

core::Status CipherState::EncryptWithAdInPlace(core::ByteView ad, uint8_t* data, size_t size,
                                               uint8_t* tag_out) {
  // 2^64 - 1 is reserved; a connection never gets near it.
  if (n_ == std::numeric_limits<uint64_t>::max()) return Exhausted();
  uint8_t nonce[12];
  Nonce(nonce);
  EVP_CIPHER_CTX* c = enc_.get();
  int len = 0;
  ZELK_CHECK(EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce) == 1);
  // Associated data goes in before the text, with a null output: it is authenticated but not
  // written anywhere.
  if (!ad.empty()) {
    ZELK_CHECK(EVP_EncryptUpdate(c, nullptr, &len, ad.data(), static_cast<int>(ad.size())) == 1);
  }
  if (size > 0) {
    ZELK_CHECK(EVP_EncryptUpdate(c, data, &len, data, static_cast<int>(size)) == 1);
  }
  ZELK_CHECK(EVP_EncryptFinal_ex(c, data + size, &len) == 1);
  ZELK_CHECK(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kTagSize, tag_out) == 1);
  ++n_;
  return {};
}

core::Status CipherState::DecryptInPlace(uint8_t* data, size_t size, const uint8_t* tag) {
  return DecryptWithAd({}, data, size, tag, data);
}

core::Status CipherState::DecryptTo(const uint8_t* in, size_t size, const uint8_t* tag,
                                    uint8_t* out) {
  return DecryptWithAd({}, in, size, tag, out);
}

core::Status CipherState::BeginMessage() {
  if (n_ == std::numeric_limits<uint64_t>::max()) return Exhausted();
  uint8_t nonce[12];
  Nonce(nonce);
  ZELK_CHECK(EVP_EncryptInit_ex(enc_.get(), nullptr, nullptr, nullptr, nonce) == 1);
  return {};
}

void CipherState::Seal(const uint8_t* in, size_t size, uint8_t* out) {
  int len = 0;
  if (size > 0) {
    ZELK_CHECK(EVP_EncryptUpdate(enc_.get(), out, &len, in, static_cast<int>(size)) == 1);
  }
}

void CipherState::EndMessage(uint8_t* tag_out) {
  int len = 0;
  // This cipher has no padding, so finalizing writes no bytes to tag_out; it completes the tag,
  // which can be fetched only afterwards.
  ZELK_CHECK(EVP_EncryptFinal_ex(enc_.get(), tag_out, &len) == 1);
  ZELK_CHECK(EVP_CIPHER_CTX_ctrl(enc_.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, tag_out) == 1);
  ++n_;
}

core::Status CipherState::DecryptWithAd(core::ByteView ad, const uint8_t* in, size_t size,
                                        const uint8_t* tag, uint8_t* data) {
  if (n_ == std::numeric_limits<uint64_t>::max()) return Exhausted();
  uint8_t nonce[12];
  Nonce(nonce);
  EVP_CIPHER_CTX* c = dec_.get();
  int len = 0;
  ZELK_CHECK(EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce) == 1);
  if (!ad.empty()) {
    ZELK_CHECK(EVP_DecryptUpdate(c, nullptr, &len, ad.data(), static_cast<int>(ad.size())) == 1);
  }
  if (size > 0) {
    ZELK_CHECK(EVP_DecryptUpdate(c, data, &len, in, static_cast<int>(size)) == 1);
  }
  // The expected tag must be set before EVP_DecryptFinal_ex, which does the comparison.
  ZELK_CHECK(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kTagSize,
                                 const_cast<uint8_t*>(tag)) == 1);
  if (EVP_DecryptFinal_ex(c, data + size, &len) != 1) {
    // The plaintext written so far is not authentic: it must not be used.
    OPENSSL_cleanse(data, size);
    return core::Fail("noise: message authentication failed");
  }
  ++n_;
  return {};
}

core::Status CipherState::EncryptWithAd(core::ByteView ad, core::ByteView plaintext,
                                        core::Bytes& out) {
  const size_t at = out.size();
  out.insert(out.end(), plaintext.begin(), plaintext.end());
  if (!has_key_) return {};
  // With 32 bytes already in out and 32 of plaintext, out grows to 80: ciphertext at 32, tag at
  // 64. Pointers are taken after the resize because it may move the buffer.
  out.resize(at + plaintext.size() + kTagSize);
  return EncryptWithAdInPlace(ad, out.data() + at, plaintext.size(),
                              out.data() + at + plaintext.size());
}

core::Status CipherState::DecryptWithAd(core::ByteView ad, core::ByteView ciphertext,
                                        core::Bytes& out) {
  if (!has_key_) {
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    return {};
  }
  if (ciphertext.size() < kTagSize) return core::Fail("noise: ciphertext shorter than the tag");
  const size_t size = ciphertext.size() - kTagSize;
  const size_t at = out.size();
  out.insert(out.end(), ciphertext.begin(), ciphertext.begin() + size);
  if (auto st = DecryptWithAd(ad, out.data() + at, size, ciphertext.data() + size, out.data() + at);
      !st) {
    // Drops what was appended, so the caller's earlier bytes are all that remain in out.
    out.resize(at);
    return st;
  }
  return {};
}

}  // namespace zelk::libp2p::noise
