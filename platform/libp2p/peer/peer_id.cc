/*
 * Converts peer ids between public keys, multihash bytes and text. A PeerId wraps one multihash,
 * which holds either the whole key record or its SHA-256 digest, and that choice decides whether
 * the key can be read back later.
 */
#include "platform/libp2p/peer/peer_id.h"

#include "platform/core/status_macros.h"
#include "platform/encoding/base58.h"
#include "platform/encoding/cid.h"
#include "platform/libp2p/crypto/errors.h"

namespace zelk::libp2p {

PeerId PeerId::FromPublicKey(const PublicKey& key) {
  const core::Bytes record = key.Record();
  // A record of exactly kMaxInlineKeyLength bytes is still inlined. Moving this limit changes the
  // ids of keys whose record size it crosses, so their older ids stop matching.
  if (record.size() <= kMaxInlineKeyLength) return PeerId(encoding::Multihash::Identity(record));
  return PeerId(encoding::Multihash::Sha2_256(record));
}

core::Result<PeerId> PeerId::FromBytes(core::ByteView bytes) {
  if (bytes.empty()) return CryptoFail(CryptoReason::kPeerIdEmpty);
  ASSIGN_OR_RETURN(auto hash, encoding::Multihash::Decode(bytes));
  return PeerId(std::move(hash));
}

core::Result<PeerId> PeerId::Parse(std::string_view text) {
  // In base58, the leading zero byte of an identity multihash becomes "1", and a SHA-256 multihash
  // (bytes 0x12 0x20) starts with "Qm". Other text is parsed as a CID.
  if (text.starts_with("1") || text.starts_with("Qm")) {
    ASSIGN_OR_RETURN(auto bytes, encoding::Base58Decode(text));
    return FromBytes(bytes);
  }
  if (text.empty()) return CryptoFail(CryptoReason::kPeerIdEmpty);
  ASSIGN_OR_RETURN(auto cid, encoding::Cid::Parse(text));
  if (cid.codec() != encoding::kCodecLibp2pKey) {
    return CryptoFail(CryptoReason::kCidNotLibp2pKey, {std::to_string(cid.codec())});
  }
  return PeerId(cid.hash());
}

std::string PeerId::ToString() const { return encoding::Base58Encode(hash_.bytes()); }

std::string PeerId::ToCidString() const {
  return encoding::Cid::V1(encoding::kCodecLibp2pKey, hash_).ToString();
}

core::Result<PublicKey> PeerId::ExtractPublicKey() const {
  if (hash_.code() != encoding::kMultihashIdentity) {
    return CryptoFail(CryptoReason::kPeerIdNotIdentity);
  }
  return PublicKey::FromRecord(hash_.digest());
}

// Rebuilds the id from the key, so this also works for hashed ids, where ExtractPublicKey fails.
bool PeerId::MatchesPublicKey(const PublicKey& key) const { return *this == FromPublicKey(key); }

}  // namespace zelk::libp2p
