/*
 * Accepts a miner when its announced id matches its own key and its addresses are well formed; no
 * connection is tried.
 */
#include "x/storage/types/peer/peer_reachable.h"

#include "platform/core/hex.h"
#include "platform/core/strconv.h"
#include "x/storage/types/peer/peer_addrs.h"
#include "x/storage/types/peer/peer_identity.h"

namespace zelk::storage {

bool PeerReachable(const MinerPeerInfo& miner) {
  std::string_view announced = core::TrimSpace(miner.peer_id);
  if (announced.empty() || miner.peer_addrs.empty()) return false;
  auto derived = PeerIDForPublicKey(core::HexEncode(miner.public_key));
  // The text is compared, so the same id written as a CID does not match.
  if (!derived || *derived != announced) return false;
  return ValidatePeerAddrs(miner.peer_addrs).has_value();
}

}  // namespace zelk::storage
