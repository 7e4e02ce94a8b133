// Noise's CipherState for ChaChaPoly (ChaCha20-Poly1305 of RFC 8439, through OpenSSL):
//   ciphertext := ChaCha20(k, nonce, plaintext) || tag(16)
//   nonce      := 00 00 00 00 || little-endian 64-bit n        (n counts messages from 0)
// Without a key, encryption and decryption pass the bytes through unchanged (the handshake's
// first message). Not thread-safe: one direction of one connection owns a state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

struct evp_cipher_ctx_st;

namespace zelk::libp2p::noise {

inline constexpr size_t kTagSize = 16;
using CipherKey = std::array<uint8_t, 32>;

class CipherState {
 public:
  CipherState();
  ~CipherState();
  CipherState(CipherState&&) noexcept;
  CipherState& operator=(CipherState&&) noexcept;

  void InitializeKey(const CipherKey& key);
  bool HasKey() const { return has_key_; }
  // A second state with this one's key and next nonce, for another thread to decrypt later
  // messages of the same direction with (each state counts the messages it is told of).
  CipherState Clone() const;
  // The next message is sealed or opened with a clone: its nonce is used up here too.
  [[nodiscard]] core::Status Skip();
  // The nonce of the next message, and Noise's SetNonce (for a clone).
  uint64_t NextNonce() const { return n_; }
  void SetNonce(uint64_t n) { n_ = n; }

  // Appends the ciphertext of plaintext to out.
  [[nodiscard]] core::Status EncryptWithAd(core::ByteView ad, core::ByteView plaintext,
                                           core::Bytes& out);
  // Appends the plaintext to out. Errors: "noise: message authentication failed" (the
  // nonce is not used up then), "noise: ciphertext shorter than the tag".
  [[nodiscard]] core::Status DecryptWithAd(core::ByteView ad, core::ByteView ciphertext,
                                           core::Bytes& out);
  // In-place forms for the transport: data holds the plaintext (resp. ciphertext) and is
  // grown (resp. shrunk) by the tag.
  [[nodiscard]] core::Status EncryptInPlace(uint8_t* data, size_t size, uint8_t* tag_out);
  [[nodiscard]] core::Status DecryptInPlace(uint8_t* data, size_t size, const uint8_t* tag);
  // Decrypts `size` bytes at `in` to `out` (which may be `in`).
  [[nodiscard]] core::Status DecryptTo(const uint8_t* in, size_t size, const uint8_t* tag,
                                       uint8_t* out);
  // One message sealed from several pieces, without gathering them first:
  // BeginMessage, then Seal for each piece (writing its ciphertext to `out`), then EndMessage
  // writing the tag.
  [[nodiscard]] core::Status BeginMessage();
  void Seal(const uint8_t* in, size_t size, uint8_t* out);
  void EndMessage(uint8_t* tag_out);

 private:
  core::Status EncryptWithAdInPlace(core::ByteView ad, uint8_t* data, size_t size,
                                    uint8_t* tag_out);
  core::Status DecryptWithAd(core::ByteView ad, const uint8_t* in, size_t size,
                             const uint8_t* tag, uint8_t* out);
  void Nonce(uint8_t out[12]) const;
  struct CtxFree {
    void operator()(evp_cipher_ctx_st* c) const;
  };
  std::unique_ptr<evp_cipher_ctx_st, CtxFree> enc_, dec_;
  bool has_key_ = false;
  uint64_t n_ = 0;
};

}  // namespace zelk::libp2p::noise
