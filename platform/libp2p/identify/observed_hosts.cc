/*
 * Keeps a book of who saw our host at which IPv4 address. Record cuts both multiaddresses down to
 * bare IPs, drops what has expired, and files the time under the observed IP and then the
 * observer's IP, so several connections from one IP count once. Confirmed counts the observers
 * still fresh at the time it is given and ranks the IPs that have enough of them. The public
 * methods lock the one mutex themselves, while DropExpired needs it held.
 */
#include "platform/libp2p/identify/observed_hosts.h"

#include <algorithm>
#include <tuple>

#include "platform/encoding/ip_address.h"

namespace zelk::libp2p::identify {
namespace {

// The first IP of an address of the family `proto` ("ip4" or "ip6") that runs over no relay;
// empty for any other address.
std::string DirectIP(std::string_view addr, std::string_view proto) {
  if (addr.find("/p2p-circuit") != std::string_view::npos) return "";
  // The size bound keeps the index after the protocol name in range: for "ip4" the text has at
  // least 5 characters and the second slash is at index 4.
  if (addr.size() < proto.size() + 2 || addr[0] != '/' || addr.substr(1, proto.size()) != proto ||
      addr[proto.size() + 1] != '/') {
    return "";
  }
  addr.remove_prefix(proto.size() + 2);
  const std::string_view ip = addr.substr(0, addr.find('/'));
  if (!encoding::IpAddress::Parse(ip)) return "";
  return std::string(ip);
}

}  // namespace

void ObservedHosts::Record(std::string_view remote_addr, std::string_view observed_addr,
                           Clock::time_point now) {
  const std::string ip = DirectIP(observed_addr, "ip4");
  std::string observer = DirectIP(remote_addr, "ip4");
  if (observer.empty()) observer = DirectIP(remote_addr, "ip6");
  if (ip.empty() || observer.empty()) return;
  core::MutexLock lock(mu_);
  // Expiry comes before the lookup, so stale IPs hold no slot when the book is checked for room,
  // and no iterator is held across the erasures.
  DropExpired(now);
  auto it = hosts_.find(ip);
  if (it == hosts_.end()) {
    if (hosts_.size() >= kMaxObservedHosts) {
      // The least observed gives way, so that one peer's many claims cannot push out an IP
      // that several peers saw.
      auto weakest =
          std::min_element(hosts_.begin(), hosts_.end(), [](const auto& a, const auto& b) {
            // Equal counts fall to the older one: of (1 observer, t=5), (1, t=3) and (4, t=1), the
            // second goes.
            return std::tuple(a.second.observers.size(), a.second.last) <
                   std::tuple(b.second.observers.size(), b.second.last);
          });
      hosts_.erase(weakest);
    }
    it = hosts_.emplace(ip, Host{}).first;
  }
  Host& host = it->second;
  host.observers[observer] = now;
  host.last = now;
  // Record adds at most one observer per call, so erasing one restores the bound.
  if (host.observers.size() > kMaxObserversPerHost) {
    host.observers.erase(
        std::min_element(host.observers.begin(), host.observers.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
}

std::vector<std::string> ObservedHosts::Confirmed(Clock::time_point now) const {
  struct Seen {
    size_t observers;
    Clock::time_point last;
    std::string ip;
  };
  std::vector<Seen> seen;
  {
    core::MutexLock lock(mu_);
    for (const auto& [ip, host] : hosts_) {
      size_t live = 0;
      for (const auto& [observer, at] : host.observers) {
        // Confirmed is const and expires nothing, so it checks ages itself. An observation exactly
        // kObservationLifetime old is out here and in DropExpired alike.
        if (now - at < kObservationLifetime) ++live;
      }
      if (live >= kConfirmingObservers) seen.push_back({live, host.last, ip});
    }
  }
  std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) {
    // The operands are swapped to sort in descending order.
    return std::tie(b.observers, b.last) < std::tie(a.observers, a.last);
  });
  std::vector<std::string> out;
  for (Seen& s : seen) out.push_back(std::move(s.ip));
  return out;
}

size_t ObservedHosts::Held() const {
  core::MutexLock lock(mu_);
  size_t n = 0;
  for (const auto& [ip, host] : hosts_) n += host.observers.size();
  return n;
}

void ObservedHosts::DropExpired(Clock::time_point now) {
  for (auto it = hosts_.begin(); it != hosts_.end();) {
    std::erase_if(it->second.observers,
                  [&](const auto& o) { return now - o.second >= kObservationLifetime; });
    // An IP whose last observer expired goes too, so a host left in the book has at least one
    // observer.
    it = it->second.observers.empty() ? hosts_.erase(it) : std::next(it);
  }
}

}  // namespace zelk::libp2p::identify
