#include "x/storage/types/peer/peer_addrs.h"

#include "platform/core/strconv.h"
#include "platform/encoding/multiaddr.h"

namespace zelk::storage {

core::Status ValidatePeerAddrs(const std::vector<std::string>& addrs) {
  if (addrs.size() > kMaxPeerAddrs) {
    return core::Fail("at most " + std::to_string(kMaxPeerAddrs) +
                      " peer addresses may be announced, got " + std::to_string(addrs.size()));
  }
  for (const std::string& addr : addrs) {
    std::string_view trimmed = core::TrimSpace(addr);
    if (trimmed.empty()) return core::Fail("peer addresses must not be empty strings");
    auto parsed = encoding::Multiaddr::Parse(trimmed);
    if (!parsed) {
      return core::Fail(core::Error::Wrap("peer address " + core::Quote(addr), parsed.error()));
    }
    if (parsed->empty()) {
      return core::Fail("peer address " + core::Quote(addr) + " has no protocol");
    }
  }
  return {};
}

}  // namespace zelk::storage
