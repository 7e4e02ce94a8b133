// The turns of the shard reads this miner serves over HTTP (GET /shards/{name}). Every reply
// shares the miner's one link: served all at once, a burst of reads (the repairs of a lost
// holder's shards read the same sources) ends late together, each reader's deadline passing
// before any of them has its bytes. In turns, the first readers have theirs at the link's whole
// speed and the later ones see early that their read is slow (and may read elsewhere).
//
// At most `at_once` reads hold a turn; the others wait for one in the order they came, each
// leaving the line when its client goes away or the server gives up on it. The route is not
// limited: a read that finds `waiting` reads already waiting is served at once beside the
// turns (a waiting read holds one of the server's worker threads, so the line stays short),
// never refused. Safe for concurrent use; a turn may be given back from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "platform/core/mutex.h"
#include "platform/http/cancel_token.h"

namespace zelk::miner {

class ShardServeLine {
 public:
  struct Limits {
    // Eight at once keep a fast link full (a reply on a fast path is bounded by the processor
    // time of its one connection, so fewer turns would leave the link idle) while a slow
    // link's burst still ends in order.
    int at_once = 8;
    size_t waiting = 64;
  };

  ShardServeLine() : ShardServeLine(Limits{}) {}
  // `limits.at_once` at least 1.
  explicit ShardServeLine(Limits limits);
  ShardServeLine(const ShardServeLine&) = delete;
  ShardServeLine& operator=(const ShardServeLine&) = delete;

  // A turn, given back when the last copy of it goes; a null one for a read served beside a
  // full line; nothing when `gone` said the client went away, or `cancel` ended, while the read
  // waited (both asked every kGoneCheck). The line must outlive every turn it gave.
  std::optional<std::shared_ptr<void>> Take(const std::function<bool()>& gone,
                                            const http::CancelToken& cancel);

  int Serving() const;
  size_t Waiting() const;

  static constexpr std::chrono::milliseconds kGoneCheck{100};

 private:
  void Give();

  const Limits limits_;
  mutable core::Mutex mu_;
  std::condition_variable turn_freed_;
  int serving_ GUARDED_BY(mu_) = 0;
  std::deque<uint64_t> waiting_ GUARDED_BY(mu_);  // tickets, first come first
  uint64_t next_ticket_ GUARDED_BY(mu_) = 0;
};

}  // namespace zelk::miner
