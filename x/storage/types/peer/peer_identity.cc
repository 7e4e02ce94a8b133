/*
 * Turns hexadecimal key text into a peer id by decoding it, parsing the point and handing its
 * compressed form to the libp2p library.
 */
#include "x/storage/types/peer/peer_identity.h"

#include "platform/core/hex.h"
#include "platform/core/strconv.h"
#include "platform/eth/public_key.h"
#include "platform/libp2p/crypto/public_key.h"
#include "platform/libp2p/peer/peer_id.h"

namespace zelk::storage {

core::Result<std::string> PeerIDForPublicKey(std::string_view public_key_hex) {
  std::string_view text = core::TrimSpace(public_key_hex);
  // Only one prefix goes: "0x0x02" leaves "0x02", whose "x" is no hexadecimal digit.
  if (text.starts_with("0x")) text.remove_prefix(2);
  auto bytes = core::HexDecode(text);
  if (!bytes) return core::Fail(core::Error::Wrap("miner public key", bytes.error()));
  auto key = eth::PublicKey::Parse(*bytes);
  if (!key) {
    return core::Fail(core::Error::Wrap("miner public key is not a secp256k1 key", key.error()));
  }
  // The id is computed from these bytes, so a key has one id however its point was written.
  const auto compressed = key->Compressed();
  // A point that eth::PublicKey accepted is a libp2p secp256k1 key.
  auto libp2p_key = libp2p::PublicKey::FromData(libp2p::KeyType::kSecp256k1, compressed);
  if (!libp2p_key) return core::Fail(libp2p_key.error());
  return libp2p::PeerId::FromPublicKey(*libp2p_key).ToString();
}

}  // namespace zelk::storage
