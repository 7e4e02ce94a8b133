/*
 * Limits how many reads of one holder run at once and makes further ones wait in arrival order.
 * Take answers with a Turn or a Refusal, and the Turn's destructor calls Give, which frees the
 * place and wakes the waiting reads. The lines, the total of waiting reads and the counts are all
 * guarded by mu_, and the reads of every holder sleep on the one turn_freed_. A Turn points back
 * to its queue, so the queue must outlive it.
 */
#include "testing/fakenet/node/holder_read_queue.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/core/check.h"

namespace zelk::fakenet {

// The source loses its queue pointer, so just one of the two gives the turn back. Take relies on
// this: the temporary Turn it returns from is destroyed while mu_ is still held, and a Give there
// would lock mu_ again.
HolderReadQueue::Turn::Turn(Turn&& other) noexcept
    : queue_(std::exchange(other.queue_, nullptr)), holder_(std::move(other.holder_)) {}

HolderReadQueue::Turn& HolderReadQueue::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    // The turn held so far goes back first, while holder_ still names the line it came from.
    if (queue_ != nullptr) queue_->Give(holder_);
    queue_ = std::exchange(other.queue_, nullptr);
    holder_ = std::move(other.holder_);
  }
  return *this;
}

HolderReadQueue::Turn::~Turn() {
  if (queue_ != nullptr) queue_->Give(holder_);
}

HolderReadQueue::HolderReadQueue() : HolderReadQueue(Limits{}) {}

HolderReadQueue::HolderReadQueue(Limits limits) : limits_(limits) {
  ZELK_CHECK(limits_.reads_at_once >= 1);
}

std::expected<HolderReadQueue::Turn, HolderReadQueue::Refusal> HolderReadQueue::Take(
    const std::string& holder, Clock::time_point deadline, const std::function<bool()>& gone) {
  core::MutexLock lock(mu_);
  auto it = lines_.try_emplace(holder).first;
  Line& line = it->second;
  // A newcomer does not pass waiting reads: after a Give, a place may be free while the front
  // ticket has yet to wake.
  if (line.waiting.empty() && line.reading < limits_.reads_at_once) {
    ++line.reading;
    ++counts_.turns;
    return Turn(this, holder);
  }
  if (line.waiting.size() >= limits_.waiting) {
    ++counts_.line_full;
    return std::unexpected(Refusal::kLineFull);
  }
  // This bound runs over the lines of all holders, so a read can be refused here though its own
  // line is short.
  if (waiting_in_all_ >= limits_.waiting_in_all) {
    ++counts_.all_lines_full;
    DropIfIdle(it);
    return std::unexpected(Refusal::kAllLinesFull);
  }
  const Clock::time_point came = Clock::now();
  const uint64_t ticket = next_ticket_++;
  line.waiting.push_back(ticket);
  ++waiting_in_all_;
  // Each pass looks for a turn before it looks at the deadline, so a read that wakes late but is
  // in front with a place free still gets it. `gone` is called with mu_ held and must not call the
  // queue.
  for (;;) {
    // `line` stays valid while this read's ticket is in it: a line is dropped only when empty.
    if (line.waiting.front() == ticket && line.reading < limits_.reads_at_once) {
      line.waiting.pop_front();
      --waiting_in_all_;
      ++line.reading;
      ++counts_.turns;
      ++counts_.waited;
      // Just waits that ended in a turn count here; a refused read leaves the longest wait as it
      // was.
      counts_.longest_wait = std::max(
          counts_.longest_wait,
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - came));
      // The next in line may go too when more than one turn came free.
      turn_freed_.notify_all();
      return Turn(this, holder);
    }
    std::optional<Refusal> refused;
    if (Clock::now() >= deadline) {
      refused = Refusal::kTimedOut;
    } else if (gone && gone()) {
      refused = Refusal::kClientGone;
    }
    if (refused) {
      ++(*refused == Refusal::kTimedOut ? counts_.timed_out : counts_.client_gone);
      // The ticket may stand anywhere in the line, as a read behind others can have the earlier
      // deadline.
      line.waiting.erase(std::find(line.waiting.begin(), line.waiting.end(), ticket));
      --waiting_in_all_;
      turn_freed_.notify_all();
      DropIfIdle(it);
      return std::unexpected(*refused);
    }
    // A client that leaves does not notify turn_freed_, so with `gone` the sleep is cut into
    // pieces of at most kGoneCheck to ask again.
    const Clock::time_point next = gone ? std::min(deadline, Clock::now() + kGoneCheck) : deadline;
    turn_freed_.wait_until(lock.native(), next);
  }
}

void HolderReadQueue::Give(const std::string& holder) {
  core::MutexLock lock(mu_);
  auto it = lines_.find(holder);
  ZELK_CHECK(it != lines_.end() && it->second.reading > 0);
  --it->second.reading;
  // All are woken because the holders share one condition variable: a single wake could go to a
  // read in another holder's line, which would sleep again while the one whose turn came slept on.
  turn_freed_.notify_all();
  DropIfIdle(it);
}

void HolderReadQueue::DropIfIdle(std::map<std::string, Line>::iterator it) {
  if (it->second.reading == 0 && it->second.waiting.empty()) lines_.erase(it);
}

int HolderReadQueue::Reading(const std::string& holder) const {
  core::MutexLock lock(mu_);
  auto it = lines_.find(holder);
  return it == lines_.end() ? 0 : it->second.reading;
}

size_t HolderReadQueue::Waiting(const std::string& holder) const {
  core::MutexLock lock(mu_);
  auto it = lines_.find(holder);
  return it == lines_.end() ? 0 : it->second.waiting.size();
}

size_t HolderReadQueue::Lines() const {
  core::MutexLock lock(mu_);
  return lines_.size();
}

HolderReadQueue::Counts HolderReadQueue::counts() const {
  core::MutexLock lock(mu_);
  return counts_;
}

std::string RefusalText(HolderReadQueue::Refusal refusal, const HolderReadQueue::Limits& limits,
                        std::chrono::milliseconds waited_for) {
  switch (refusal) {
    case HolderReadQueue::Refusal::kLineFull:
      return "busy (the gateway reads " + std::to_string(limits.reads_at_once) +
             " shards of it and " + std::to_string(limits.waiting) + " more wait)";
    case HolderReadQueue::Refusal::kAllLinesFull:
      return "busy (" + std::to_string(limits.waiting_in_all) +
             " of the gateway's reads of miners behind a NAT wait)";
    case HolderReadQueue::Refusal::kTimedOut: {
      const auto ms = waited_for.count();
      const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                                              : std::to_string(ms) + " ms";
      return "busy (no turn to read within " + span + ")";
    }
    case HolderReadQueue::Refusal::kClientGone:
      return "the client has gone";
  }
  return "refused";
}

std::string CountsText(const HolderReadQueue::Counts& c) {
  const auto ms = c.longest_wait.count();
  char longest[32];
  // Tenths are cut, not rounded: 12987 ms gives 12 and 987 / 100 = 9, so "12.9 s".
  std::snprintf(longest, sizeof longest, "%lld.%lld s", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000 / 100));
  return std::to_string(c.turns) + " turns (" + std::to_string(c.waited) +
         " after a wait, the longest " + longest + "); refused: " + std::to_string(c.line_full) +
         " with the line full, " + std::to_string(c.all_lines_full) +
         " with all lines full, " + std::to_string(c.timed_out) + " without a turn in time, " +
         std::to_string(c.client_gone) + " whose client had gone";
}

}  // namespace zelk::fakenet
