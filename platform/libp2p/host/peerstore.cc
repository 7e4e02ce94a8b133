#include "platform/libp2p/host/peerstore.h"

#include <algorithm>

namespace zelk::libp2p {

namespace {

void AppendNew(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const auto& a : from) {
    if (std::find(to.begin(), to.end(), a) == to.end()) to.push_back(a);
  }
}

}  // namespace

void Peerstore::AddAddrs(const PeerId& peer, const std::vector<std::string>& addrs) {
  std::lock_guard lock(mu_);
  AppendNew(peers_[peer].addrs, addrs);
}

void Peerstore::AddPermanentAddrs(const PeerId& peer, const std::vector<std::string>& addrs) {
  std::lock_guard lock(mu_);
  AppendNew(peers_[peer].permanent, addrs);
}

void Peerstore::SetAddrs(const PeerId& peer, std::vector<std::string> addrs) {
  std::lock_guard lock(mu_);
  peers_[peer].addrs = std::move(addrs);
}

std::vector<std::string> Peerstore::Addrs(const PeerId& peer) const {
  std::lock_guard lock(mu_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return {};
  std::vector<std::string> out = it->second.permanent;
  AppendNew(out, it->second.addrs);
  return out;
}

void Peerstore::SetProtocols(const PeerId& peer, std::vector<std::string> protocols) {
  std::lock_guard lock(mu_);
  peers_[peer].protocols = std::move(protocols);
}

std::vector<std::string> Peerstore::Protocols(const PeerId& peer) const {
  std::lock_guard lock(mu_);
  auto it = peers_.find(peer);
  return it == peers_.end() ? std::vector<std::string>{} : it->second.protocols;
}

void Peerstore::SetPublicKey(const PeerId& peer, const PublicKey& key) {
  std::lock_guard lock(mu_);
  peers_[peer].key = key;
}

std::optional<PublicKey> Peerstore::GetPublicKey(const PeerId& peer) const {
  std::lock_guard lock(mu_);
  auto it = peers_.find(peer);
  return it == peers_.end() ? std::nullopt : it->second.key;
}

void Peerstore::SetAgentVersion(const PeerId& peer, std::string agent) {
  std::lock_guard lock(mu_);
  peers_[peer].agent = std::move(agent);
}

std::string Peerstore::AgentVersion(const PeerId& peer) const {
  std::lock_guard lock(mu_);
  auto it = peers_.find(peer);
  return it == peers_.end() ? std::string() : it->second.agent;
}

std::vector<PeerId> Peerstore::Peers() const {
  std::lock_guard lock(mu_);
  std::vector<PeerId> out;
  for (const auto& [id, e] : peers_) out.push_back(id);
  return out;
}

}  // namespace zelk::libp2p
