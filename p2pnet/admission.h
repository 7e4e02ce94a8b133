// Admission of shard streams under slot, per-peer, per-IP and byte limits. A limit of zero or
// less is not applied. Safe for concurrent use; the lock is held only for counter updates.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include "platform/core/mutex.h"

namespace zelk::p2pnet {

struct AdmissionLimits {
  int64_t max_concurrent = 0;
  int64_t max_per_peer = 0;
  int64_t max_per_ip = 0;
  int64_t max_bytes = 0;
};

// Reverses one admission on its first call; later calls do nothing. Empty when refused.
using Release = std::function<void()>;

class Admission {
 public:
  explicit Admission(AdmissionLimits limits) : limits_(limits) {}

  // Admits a stream of `peer` (and of `ip` when not empty) holding `bytes` of the byte
  // budget (0 holds none), testing in order: slots, the peer's count, the IP's count, the
  // byte budget. Refused: an empty function.
  Release Acquire(const std::string& peer, const std::string& ip, int64_t bytes);
  // The byte budget alone: n <= 0 is always taken and holds nothing.
  bool ReserveBytes(int64_t n);
  void ReleaseBytes(int64_t n);

  int64_t InFlight() const;
  int64_t InFlightBytes() const;

 private:
  const AdmissionLimits limits_;
  mutable core::Mutex mu_;
  int64_t in_flight_ GUARDED_BY(mu_) = 0;
  int64_t in_flight_bytes_ GUARDED_BY(mu_) = 0;
  std::map<std::string, int64_t> per_peer_ GUARDED_BY(mu_);
  std::map<std::string, int64_t> per_ip_ GUARDED_BY(mu_);
};

}  // namespace zelk::p2pnet
