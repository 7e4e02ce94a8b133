// libp2p peer ids of secp256k1 keys.
//
// Format: the key's libp2p PublicKey record (libp2p.crypto.pb.PublicKey, Type Secp256k1 = 2,
// Data the 33-byte compressed point), 37 bytes:
//   08 02 12 21 <02|03> X
// Records of at most 42 bytes are not hashed: the peer id is the identity multihash of the
// record, 00 25 <record>, 39 bytes. Its text is that multihash in base58btc without a multibase
// prefix, and so always begins "16Uiu2". The same id may be written as a CIDv1 of codec
// libp2p-key (0x72) over the multihash, e.g. "bafzaa...".
#pragma once

#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/encoding/multihash.h"
#include "platform/eth/public_key.h"

namespace zelk::storage {

// The 37-byte libp2p PublicKey record of a key.
core::Bytes Libp2pPublicKeyRecord(const eth::PublicKey& key);

// The peer id of a key as its multihash.
encoding::Multihash PeerIdOf(const eth::PublicKey& key);
// The base58btc text of the peer id of a key.
std::string PeerIdText(const eth::PublicKey& key);

// Reads a peer id text: base58btc of the multihash when the text begins with "1" or "Qm",
// otherwise a CID whose codec must be libp2p-key. Errors: the base58, multihash and CID
// errors as they are, and "can't convert CID of codec %d to a peer ID".
core::Result<encoding::Multihash> ParsePeerId(std::string_view text);

// The public key carried in an identity-multihash peer id. Errors:
//   "peer id is not an identity multihash"     a hashed id (e.g. sha2-256 of an RSA key)
//   "peer id public key record: %w"            the record does not decode
//   "peer id key type %d is not secp256k1"
//   "peer id key: %w"                          the data is not a secp256k1 point
core::Result<eth::PublicKey> PublicKeyOfPeerId(const encoding::Multihash& id);

}  // namespace zelk::storage
