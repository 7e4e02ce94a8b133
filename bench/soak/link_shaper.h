// One direction of an emulated internet link: what happens to each frame that enters it. A
// frame is lost with the link's probability; otherwise it waits for the frames ahead of it to
// leave at the link's rate (the sender side's serialisation), then travels for the link's
// delay. The queue ahead of the wire holds at most `queue_bytes`: a frame that would wait
// longer than those bytes take to leave is dropped, as a router's full buffer drops it.
//
//   LinkShaper s({.delay = 40ms, .loss = 0.005, .rate_bits_per_s = 50e6}, seed);
//   if (auto at = s.Admit(now, frame.size())) deliver(frame, *at);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

namespace zelk::bench {

struct LinkParams {
  std::chrono::nanoseconds delay{0};
  double loss = 0;                  // 0..1
  double rate_bits_per_s = 100e6;   // > 0
  uint64_t queue_bytes = 256 * 1024;
};

class LinkShaper {
 public:
  using Time = std::chrono::nanoseconds;  // on one monotonic clock

  LinkShaper(const LinkParams& params, uint64_t seed);

  // When a frame of `bytes` that enters at `now` reaches the far end, or nothing when it is
  // lost or finds the queue full. Times never go back: a frame never overtakes an earlier one.
  std::optional<Time> Admit(Time now, uint64_t bytes);

  uint64_t Lost() const { return lost_; }
  uint64_t Dropped() const { return dropped_; }

 private:
  LinkParams p_;
  std::mt19937_64 rng_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
  Time wire_free_{0};  // when the last admitted frame has left the sender
  Time queue_limit_{0};
  uint64_t lost_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace zelk::bench
