/*
 * Parses each text and splits it into a peer id and the transport before it. One bad text fails
 * the whole list, and the error quotes the trimmed text so that the faulty entry can be found.
 */
#include "cmd/zelk-miner/network/peer_addrs.h"

#include "platform/core/strconv.h"
#include "platform/encoding/multiaddr.h"

namespace zelk::miner {

core::Result<std::vector<PeerAddrs>> ParsePeerAddrs(const std::vector<std::string>& texts) {
  std::vector<PeerAddrs> out;
  for (const auto& raw : texts) {
    const std::string text(core::TrimSpace(raw));
    if (text.empty()) continue;
    const std::string context = "p2p peer " + core::Quote(text);
    auto ma = encoding::Multiaddr::Parse(text);
    if (!ma) return core::Fail(core::Error::Wrap(context, ma.error()));
    auto split = ma->SplitP2p();
    if (!split.peer_id) {
      return core::Fail(core::Error::Wrap(context, core::Error::New("invalid p2p multiaddr")));
    }
    PeerAddrs p{split.peer_id_text, {}};
    // A text of only "/p2p/<id>" has no transport, so its entry keeps an empty address list.
    if (!split.transport.empty()) p.addrs.push_back(split.transport.ToString());
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace zelk::miner
