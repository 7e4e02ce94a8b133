// The shard texts a page hands over in pieces before it asks for their direct upload
// (uploads_direct_piece, then uploads_direct with "data_held"), by request id, so that neither
// side makes one message of a whole shard's base64. Pieces come in order from 0, each at the
// length held so far; a piece at 0 begins the text again. The table stays bounded whatever a
// page does: at most kMaxHeldShards texts of at most kMaxShardBase64 characters each, and a
// text nobody added to for kHeldShardIdle is dropped when the next piece comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::uploads {

inline constexpr size_t kMaxHeldShards = 16;
inline constexpr auto kHeldShardIdle = std::chrono::seconds(120);

class HeldShards {
 public:
  using Clock = std::chrono::steady_clock;

  // Adds `piece` to the text under `id` (not empty) at `offset`, and answers the length now
  // held. Errors, the text then dropped: "piece at <offset>, expected <held length>" (out of
  // order), "shard too large" (past kMaxShardBase64), "too many shards held" (a new text over
  // kMaxHeldShards).
  core::Result<uint64_t> Add(const std::string& id, uint64_t offset, std::string_view piece,
                             Clock::time_point now = Clock::now());

  // Takes the text under `id` out of the table; nothing when none is held.
  std::optional<std::string> Take(const std::string& id);

  // Drops the text under `id`, if any (a cancelled upload).
  void Drop(const std::string& id);

  size_t Count();

 private:
  struct Held {
    std::string text;
    Clock::time_point touched;
  };

  core::Mutex mu_;
  std::map<std::string, Held> held_ GUARDED_BY(mu_);
};

}  // namespace zelk::desktop::uploads
