/*
 * Counts streams and bytes in flight under one mutex. Acquire tests the limits and records the
 * stream in a single critical section, then returns a function that undoes what it recorded.
 * ReserveBytes and ReleaseBytes draw on the same byte total without taking a slot.
 */
#include "p2pnet/admission.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace zelk::p2pnet {
namespace {

int64_t Count(const std::map<std::string, int64_t>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

// Erasing an entry at zero keeps the map to keys that still have streams in flight.
void Drop(std::map<std::string, int64_t>& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return;
  if (--it->second < 1) m.erase(it);
}

}  // namespace

Release Admission::Acquire(const std::string& peer, const std::string& ip, int64_t bytes) {
  {
    core::MutexLock lock(mu_);
    // Every test precedes the first increment, so a refusal leaves nothing to undo.
    if (limits_.max_concurrent > 0 && in_flight_ >= limits_.max_concurrent) return {};
    if (limits_.max_per_peer > 0 && Count(per_peer_, peer) >= limits_.max_per_peer) return {};
    if (limits_.max_per_ip > 0 && !ip.empty() && Count(per_ip_, ip) >= limits_.max_per_ip) {
      return {};
    }
    // With max_bytes 100 and 60 held, 40 more fits and 41 is refused.
    if (bytes > 0 && limits_.max_bytes > 0 && in_flight_bytes_ + bytes > limits_.max_bytes) {
      return {};
    }
    ++in_flight_;
    in_flight_bytes_ += std::max<int64_t>(bytes, 0);
    ++per_peer_[peer];
    if (!ip.empty()) ++per_ip_[ip];
  }
  // Copies of the returned function share this flag, so one release runs however many copies are
  // called.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The function captures this, so the Admission must outlive it.
  return [this, done, peer, ip, bytes] {
    if (done->exchange(true)) return;
    core::MutexLock lock(mu_);
    --in_flight_;
    in_flight_bytes_ -= std::max<int64_t>(bytes, 0);
    Drop(per_peer_, peer);
    if (!ip.empty()) Drop(per_ip_, ip);
  };
}

bool Admission::ReserveBytes(int64_t n) {
  if (n <= 0) return true;
  core::MutexLock lock(mu_);
  if (limits_.max_bytes > 0 && in_flight_bytes_ + n > limits_.max_bytes) return false;
  in_flight_bytes_ += n;
  return true;
}

void Admission::ReleaseBytes(int64_t n) {
  if (n <= 0) return;
  core::MutexLock lock(mu_);
  in_flight_bytes_ = std::max<int64_t>(0, in_flight_bytes_ - n);
}

int64_t Admission::InFlight() const {
  core::MutexLock lock(mu_);
  return in_flight_;
}

int64_t Admission::InFlightBytes() const {
  core::MutexLock lock(mu_);
  return in_flight_bytes_;
}

}  // namespace zelk::p2pnet
