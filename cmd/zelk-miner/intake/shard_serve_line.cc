/*
 * Hands out read turns as shared pointers whose deleter gives the turn back instead of freeing
 * anything. Take and Give share one mutex, the count of turns out and a queue of tickets, and only
 * the ticket at the front may claim a freed turn.
 */
#include "cmd/zelk-miner/intake/shard_serve_line.h"

#include <algorithm>

#include "platform/core/check.h"

namespace zelk::miner {

ShardServeLine::ShardServeLine(Limits limits) : limits_(limits) {
  ZELK_CHECK(limits_.at_once >= 1);
}

std::optional<std::shared_ptr<void>> ShardServeLine::Take(const std::function<bool()>& gone,
                                                          const http::CancelToken& cancel) {
  const auto turn = [this]() REQUIRES(mu_) {
    ++serving_;
    return std::shared_ptr<void>(static_cast<void*>(this),
                                 [](void* line) { static_cast<ShardServeLine*>(line)->Give(); });
  };
  core::MutexLock lock(mu_);
  // A free turn is not enough: the line must be empty too, or a newcomer would overtake it.
  if (waiting_.empty() && serving_ < limits_.at_once) return turn();
  if (waiting_.size() >= limits_.waiting) return std::shared_ptr<void>();
  const uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  for (;;) {
    if (waiting_.front() == ticket && serving_ < limits_.at_once) {
      waiting_.pop_front();
      // More than one turn may have come free: the next in line looks as well.
      turn_freed_.notify_all();
      return turn();
    }
    if (cancel.Done() || (gone && gone())) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
      // The leaver may have been at the front, so the next ticket must look again.
      turn_freed_.notify_all();
      return std::nullopt;
    }
    // Neither gone nor cancel signals the condition, so the wait is timed to poll them.
    turn_freed_.wait_for(lock.native(), kGoneCheck);
  }
}

void ShardServeLine::Give() {
  core::MutexLock lock(mu_);
  --serving_;
  turn_freed_.notify_all();
}

int ShardServeLine::Serving() const {
  core::MutexLock lock(mu_);
  return serving_;
}

size_t ShardServeLine::Waiting() const {
  core::MutexLock lock(mu_);
  return waiting_.size();
}

}  // namespace zelk::miner
