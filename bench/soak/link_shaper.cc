/*
 * Models a link's sender with one number, the time its wire is free, which admitted frames push
 * on.
 */
#include "bench/soak/link_shaper.h"

#include <algorithm>

namespace zelk::bench {

namespace {

// In nanoseconds: 1500 bytes at 100 Mbit/s take 120000.
LinkShaper::Time TransmitTime(uint64_t bytes, double bits_per_s) {
  return LinkShaper::Time(static_cast<int64_t>(double(bytes) * 8.0 * 1e9 / bits_per_s));
}

}  // namespace

LinkShaper::LinkShaper(const LinkParams& params, uint64_t seed)
    : p_(params), rng_(seed), queue_limit_(TransmitTime(params.queue_bytes, params.rate_bits_per_s)) {}

std::optional<LinkShaper::Time> LinkShaper::Admit(Time now, uint64_t bytes) {
  if (p_.loss > 0 && uniform_(rng_) < p_.loss) {
    ++lost_;
    return std::nullopt;
  }
  // An idle wire starts at once; a dropped frame leaves wire_free_ as it was.
  const Time start = std::max(now, wire_free_);
  if (start - now > queue_limit_) {
    ++dropped_;
    return std::nullopt;
  }
  wire_free_ = start + TransmitTime(bytes, p_.rate_bits_per_s);
  return wire_free_ + p_.delay;
}

}  // namespace zelk::bench
