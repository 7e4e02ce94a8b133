// The gateway's turns to read from each miner it reaches through a relay circuit. Such a miner
// serves two shard streams to one peer at once, and the gateway is that one peer for every
// client it reads for: without turns each read beyond two is answered busy and asks again after
// a pause, so a read that came later often takes the slot a longer-waiting one was pausing for,
// and every ask costs the miner and the relay a stream.
//
// Reads of one holder (its peer id) take turns in the order they came: at most `reads_at_once`
// hold a turn at a time, at most `waiting` more wait for one, and no more than
// `waiting_in_all` wait in all the lines (each waiting read holds one of the server's worker
// threads). A read that finds its line or all of them full is refused at once; one whose time
// runs out, or whose client has gone, leaves the line. A
// holder's line is dropped once nobody reads or waits, so memory follows the reads in flight.
// Safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <string>

#include "platform/core/mutex.h"

namespace zelk::fakenet {

class HolderReadQueue {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    int reads_at_once = 2;
    size_t waiting = 48;
    size_t waiting_in_all = 96;
  };

  // A turn to read from one holder, given back when destroyed (or moved from).
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    friend class HolderReadQueue;
    Turn(HolderReadQueue* queue, std::string holder) : queue_(queue), holder_(std::move(holder)) {}
    HolderReadQueue* queue_ = nullptr;
    std::string holder_;
  };

  // Why a read got no turn.
  enum class Refusal { kLineFull, kAllLinesFull, kTimedOut, kClientGone };

  // What the lines did since the queue was made.
  struct Counts {
    uint64_t turns = 0;   // reads given a turn
    uint64_t waited = 0;  // of them, reads that waited for it
    std::chrono::milliseconds longest_wait{0};
    uint64_t line_full = 0, all_lines_full = 0, timed_out = 0, client_gone = 0;  // refused
  };

  // `limits.reads_at_once` at least 1. The queue must outlive every Turn it gave.
  HolderReadQueue();
  explicit HolderReadQueue(Limits limits);

  // A turn to read from `holder`, waiting in its line until `deadline` at most. `gone`, when
  // given, is asked every kGoneCheck while the read waits.
  std::expected<Turn, Refusal> Take(const std::string& holder, Clock::time_point deadline,
                                    const std::function<bool()>& gone = nullptr);

  // What one holder's line holds now.
  int Reading(const std::string& holder) const;
  size_t Waiting(const std::string& holder) const;
  // Holders with a line (someone reading or waiting).
  size_t Lines() const;
  Counts counts() const;

  const Limits& limits() const { return limits_; }

  static constexpr std::chrono::milliseconds kGoneCheck{100};

 private:
  struct Line {
    int reading = 0;
    std::deque<uint64_t> waiting;  // tickets, first come first
  };
  void Give(const std::string& holder);
  void DropIfIdle(std::map<std::string, Line>::iterator it) REQUIRES(mu_);

  const Limits limits_;
  mutable core::Mutex mu_;
  std::condition_variable turn_freed_;
  std::map<std::string, Line> lines_ GUARDED_BY(mu_);
  uint64_t next_ticket_ GUARDED_BY(mu_) = 0;
  size_t waiting_in_all_ GUARDED_BY(mu_) = 0;
  Counts counts_ GUARDED_BY(mu_);
};

// "busy (the gateway reads 2 shards of it and 48 more wait)", "busy (96 of the gateway's reads
// of miners behind a NAT wait)", "busy (no turn to read within 10 s)", "the client has gone":
// the refusal as a relayed read's error names it.
std::string RefusalText(HolderReadQueue::Refusal refusal, const HolderReadQueue::Limits& limits,
                        std::chrono::milliseconds waited_for);

// "812 turns (143 after a wait, the longest 4.2 s); refused: 0 with the line full, 0 with all
// lines full, 1 without a turn in time, 3 whose client had gone".
std::string CountsText(const HolderReadQueue::Counts& counts);

}  // namespace zelk::fakenet
