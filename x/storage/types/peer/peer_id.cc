/*
 * Converts between secp256k1 keys and libp2p peer ids. Going out, the key is wrapped in a protobuf
 * record, the record in an identity multihash, and that is written in base58; coming back,
 * ParsePeerId yields the multihash and PublicKeyOfPeerId unwraps the record.
 */
#include "x/storage/types/peer/peer_id.h"

#include "platform/encoding/base58.h"
#include "platform/encoding/cid.h"
#include "proto/libp2p/crypto/crypto.zpb.h"
#include "x/storage/types/peer/errors.h"

namespace zelk::storage {

core::Bytes Libp2pPublicKeyRecord(const eth::PublicKey& key) {
  libp2p::crypto::pb::PublicKey record;
  record.Type = libp2p::crypto::pb::KeyType::Secp256k1;
  const auto compressed = key.Compressed();
  record.Data.assign(compressed.begin(), compressed.end());
  // A record of a known type and 33 bytes of data always encodes.
  auto bytes = record.Marshal();
  return bytes ? std::move(*bytes) : core::Bytes();
}

encoding::Multihash PeerIdOf(const eth::PublicKey& key) {
  return encoding::Multihash::Identity(Libp2pPublicKeyRecord(key));
}

std::string PeerIdText(const eth::PublicKey& key) {
  return encoding::Base58Encode(PeerIdOf(key).bytes());
}

core::Result<encoding::Multihash> ParsePeerId(std::string_view text) {
  // A leading zero byte, as in an identity multihash, is written "1" in base58, and a sha2-256
  // multihash begins "Qm"; other text is taken as a CID.
  if (text.starts_with("1") || text.starts_with("Qm")) {
    auto bytes = encoding::Base58Decode(text);
    if (!bytes) return core::Fail(bytes.error());
    return encoding::Multihash::Decode(*bytes);
  }
  auto cid = encoding::Cid::Parse(text);
  if (!cid) return core::Fail(cid.error());
  if (cid->codec() != encoding::kCodecLibp2pKey) {
    return PeerFail(PeerReason::kCidNotLibp2pKey, {std::to_string(cid->codec())});
  }
  return cid->hash();
}

core::Result<eth::PublicKey> PublicKeyOfPeerId(const encoding::Multihash& id) {
  // Only an identity multihash holds the record itself; a hash cannot be turned back into the key.
  if (id.code() != encoding::kMultihashIdentity) {
    return PeerFail(PeerReason::kPeerIdNotIdentity);
  }
  libp2p::crypto::pb::PublicKey record;
  if (auto st = record.Unmarshal(id.digest()); !st) {
    return core::Fail(core::Error::Wrap("peer id public key record", st.error()));
  }
  // Tested before the data is parsed, so a key of another type is reported by its number and not
  // as a bad point.
  if (record.Type != libp2p::crypto::pb::KeyType::Secp256k1) {
    return PeerFail(PeerReason::kPeerIdKeyType,
                    {std::to_string(static_cast<int32_t>(record.Type))});
  }
  auto key = eth::PublicKey::Parse(record.Data);
  if (!key) return core::Fail(core::Error::Wrap("peer id key", key.error()));
  return *key;
}

}  // namespace zelk::storage
