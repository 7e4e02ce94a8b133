/*
 * Rewrites a host's IPv4 addresses to a public one and drops repeats, keeping the order. An
 * address that cannot be rewritten passes through unchanged.
 */
#include "p2pnet/announce_addrs.h"

#include <set>

#include "platform/encoding/multiaddr.h"

namespace zelk::p2pnet {

std::vector<std::string> AnnounceAddrs(const std::vector<std::string>& host_addrs,
                                       const std::string& public_host) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const std::string& addr : host_addrs) {
    std::string candidate = addr;
    auto ma = encoding::Multiaddr::Parse(addr);
    if (!public_host.empty() && addr.starts_with("/ip4/") && ma && ma->components().size() >= 2) {
      if (auto pub = encoding::Multiaddr::Parse("/ip4/" + public_host)) {
        // Every component after the first IP, in binary: an /ip4/ component is 5 bytes.
        const core::Bytes all = ma->Bytes();
        auto rest = encoding::Multiaddr::FromBytes(core::ByteView(all).subspan(5));
        if (rest) candidate = pub->Encapsulate(*rest).ToString();
      }
    }
    // Repeats are tested after the rewrite: /ip4/A/tcp/4001 and /ip4/B/tcp/4001 both become
    // /ip4/P/tcp/4001 for public host P, and one is kept.
    if (taken.insert(candidate).second) out.push_back(candidate);
  }
  return out;
}

}  // namespace zelk::p2pnet
