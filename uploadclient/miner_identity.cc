/*
 * Ties a libp2p peer id to an Ethereum address by taking the public key out of the id and deriving
 * the address from it. CheckMinerPeer succeeds only when both this address and the planned one can
 * be read and are equal.
 */
#include "uploadclient/miner_identity.h"

#include <string>

#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/eth/public_key.h"

namespace zelk::uploadclient {

core::Result<eth::Address> AddressOfPeer(const libp2p::PeerId& peer) {
  auto key = peer.ExtractPublicKey();
  // Presence is tested first, because type() needs a key to look at.
  if (!key || key->type() != libp2p::KeyType::kSecp256k1) {
    return core::Fail("peer id carries no secp256k1 key");
  }
  ASSIGN_OR_RETURN(const eth::PublicKey pub, eth::PublicKey::Parse(key->data()));
  return eth::AddressOf(pub);
}

core::Status CheckMinerPeer(const libp2p::PeerId& peer, std::string_view miner_evm) {
  const std::string head = "upload client: miner peer id " + peer.ToString() +
                           " is not the assigned miner " + std::string(core::TrimSpace(miner_evm));
  auto miner = eth::ParseAddress(core::TrimSpace(miner_evm), eth::AddressPrefix::kOptional);
  if (!miner) return core::Fail(core::Error::Wrap(head, miner.error()));
  auto own = AddressOfPeer(peer);
  if (!own) return core::Fail(core::Error::Wrap(head, own.error()));
  // Parsed addresses are compared, so a left-out 0x makes no difference.
  if (*own != *miner) return core::Fail(head + ": its key is " + eth::ChecksumHex(*own));
  return {};
}

}  // namespace zelk::uploadclient
