/*
 * Reduces a remote address to its host, so that connections from different ports of one host share
 * one key.
 */
#include "cmd/zelk-miner/intake/uploader_identity.h"

namespace zelk::miner {

std::string UploaderIdentity(std::string_view addr) {
  std::string_view host = addr;
  // Go's net.SplitHostPort: "[v6]:port" or "host:port" with exactly one colon.
  if (!addr.empty() && addr.front() == '[') {
    const size_t close = addr.find(']');
    if (close != std::string_view::npos && close + 1 < addr.size() && addr[close + 1] == ':' &&
        addr.find(':', close + 2) == std::string_view::npos) {
      // For "[::1]:80", `close` is 4 and the three characters from 1 on give "::1".
      host = addr.substr(1, close - 1);
    }
  } else if (const size_t colon = addr.find(':');
             colon != std::string_view::npos && addr.find(':', colon + 1) == std::string_view::npos) {
    // A bare "::1" has two colons, so it never gets here and stays whole.
    host = addr.substr(0, colon);
  }
  if (host.empty()) return "";
  return "ip:" + std::string(host);
}

}  // namespace zelk::miner
