// The shards a page hands over in pieces before it asks for their direct upload
// (uploads_direct_piece, then uploads_direct with "data_held"), by request id, so that neither
// side makes one message of a whole shard's base64. Each is held as its bytes, in blocks filled
// as the pieces come (nothing copied to grow it), and written as the base64 text the sidecar takes
// only while it is sent. Pieces come in order from 0, each at the length of the text held so
// far; a piece at 0 begins the shard again; only the last piece may end inside a group of
// three bytes (its text with padding). The table stays bounded whatever a page does: at most
// kMaxHeldShards shards of at most kMaxShardBase64 characters of text each, and a shard
// nobody added to for kHeldShardIdle is dropped when the next piece comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::uploads {

inline constexpr size_t kMaxHeldShards = 16;
inline constexpr auto kHeldShardIdle = std::chrono::seconds(120);

// One shard's bytes, as its pieces came.
class HeldShard {
 public:
  void Append(core::ByteView piece);
  uint64_t Bytes() const { return bytes_; }
  // The length of the shard's base64 text (standard alphabet, padded).
  uint64_t TextSize() const { return (bytes_ + 2) / 3 * 4; }
  // Whether a piece may follow: every piece so far ends on a whole group of three bytes.
  bool Whole() const { return bytes_ % 3 == 0; }
  // Writes the shard's text from character `offset` on into the start of `into` and answers
  // how many characters it wrote (fewer than asked only at the text's end).
  size_t WriteText(uint64_t offset, std::span<char> into) const;
  // The whole text at once (for small shards and tests).
  std::string Text() const;

 private:
  std::vector<core::Bytes> pieces_;  // blocks, each filled before the next
  std::vector<uint64_t> starts_;     // each block's first byte in the shard
  uint64_t bytes_ = 0;
};

class HeldShards {
 public:
  using Clock = std::chrono::steady_clock;

  // Adds the bytes of `piece` to the shard under `id` (not empty) at text offset `offset`, and
  // answers the length of the text now held. Errors, the shard then dropped: "piece at
  // <offset>, expected <held length>" (out of order), "piece at <offset> after the shard's
  // last" (after a piece that ended inside a group of three bytes), "shard too large"
  // (past kMaxShardBase64), "too many shards held" (a new shard over kMaxHeldShards).
  core::Result<uint64_t> Add(const std::string& id, uint64_t offset, core::ByteView piece,
                             Clock::time_point now = Clock::now());
  // The same with the piece's base64 text (a channel that sends no bytes); a text that is not
  // standard padded base64 is refused as "piece is not base64" before anything else.
  core::Result<uint64_t> AddText(const std::string& id, uint64_t offset, std::string_view text,
                                 Clock::time_point now = Clock::now());

  // Takes the shard under `id` out of the table; nothing when none is held.
  std::optional<HeldShard> Take(const std::string& id);

  // Drops the shard under `id`, if any (a cancelled upload).
  void Drop(const std::string& id);

  size_t Count();

 private:
  struct Held {
    HeldShard shard;
    Clock::time_point touched;
  };

  core::Mutex mu_;
  std::map<std::string, Held> held_ GUARDED_BY(mu_);
};

}  // namespace zelk::desktop::uploads
