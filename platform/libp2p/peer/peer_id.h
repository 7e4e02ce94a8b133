// libp2p peer ids.
//
// A peer id is a multihash of the peer's public key record (platform/libp2p/crypto):
//   record of at most 42 bytes  -> identity multihash 00 <len> <record> (Ed25519: "12D3KooW...",
//                                  secp256k1: "16Uiu2...")
//   longer records (RSA, ECDSA) -> sha2-256 multihash 12 20 <digest> ("Qm...")
// Text forms: base58btc of the multihash without a multibase prefix (what we write), or a
// CIDv1 of codec libp2p-key (0x72) over it ("bafz...", also read).
#pragma once

#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/encoding/multihash.h"
#include "platform/libp2p/crypto/public_key.h"

namespace zelk::libp2p {

// A value type; cheap to copy and compare.
class PeerId {
 public:
  // Records of at most this many bytes are inlined in an identity multihash.
  static constexpr size_t kMaxInlineKeyLength = 42;

  static PeerId FromPublicKey(const PublicKey& key);
  // The binary form (the multihash). Errors: "empty peer ID" and the multihash errors.
  [[nodiscard]] static core::Result<PeerId> FromBytes(core::ByteView bytes);
  // Base58btc of the multihash when the text begins with "1" or "Qm", otherwise a CID whose
  // codec must be libp2p-key. Errors: the base58, multihash and CID errors as they are, and
  // "can't convert CID of codec %d to a peer ID".
  [[nodiscard]] static core::Result<PeerId> Parse(std::string_view text);

  const encoding::Multihash& multihash() const { return hash_; }
  const core::Bytes& bytes() const { return hash_.bytes(); }
  // Base58btc of the multihash.
  std::string ToString() const;
  // "b" and base32 of the CIDv1 libp2p-key form.
  std::string ToCidString() const;

  // The public key carried in an identity multihash. Errors:
  //   "peer id is not an identity multihash"   a hashed id
  //   the record and key errors of PublicKey::FromRecord
  [[nodiscard]] core::Result<PublicKey> ExtractPublicKey() const;
  // True when this id belongs to the key.
  bool MatchesPublicKey(const PublicKey& key) const;

  bool operator==(const PeerId& other) const { return hash_ == other.hash_; }
  bool operator<(const PeerId& other) const { return hash_.bytes() < other.hash_.bytes(); }

 private:
  explicit PeerId(encoding::Multihash hash) : hash_(std::move(hash)) {}
  encoding::Multihash hash_;
};

}  // namespace zelk::libp2p
