/*
 * Checks an announced address list by syntax, stopping at the first failure, so the count is
 * judged before any address is parsed.
 */
#include "x/storage/types/peer/peer_addrs.h"

#include "platform/core/strconv.h"
#include "platform/encoding/multiaddr.h"
#include "x/storage/types/peer/errors.h"

namespace zelk::storage {

core::Status ValidatePeerAddrs(const std::vector<std::string>& addrs) {
  if (addrs.size() > kMaxPeerAddrs) {
    return PeerFail(PeerReason::kTooManyPeerAddrs,
                    {std::to_string(kMaxPeerAddrs), std::to_string(addrs.size())});
  }
  for (const std::string& addr : addrs) {
    std::string_view trimmed = core::TrimSpace(addr);
    if (trimmed.empty()) return PeerFail(PeerReason::kEmptyPeerAddr);
    auto parsed = encoding::Multiaddr::Parse(trimmed);
    if (!parsed) {
      // The untrimmed address is quoted, so stray white space shows in the message.
      return core::Fail(core::Error::Wrap("peer address " + core::Quote(addr), parsed.error()));
    }
    // Text can parse and still hold no component, hence a test of its own.
    if (parsed->empty()) {
      return PeerFail(PeerReason::kPeerAddrNoProtocol, {addr});
    }
  }
  return {};
}

}  // namespace zelk::storage
