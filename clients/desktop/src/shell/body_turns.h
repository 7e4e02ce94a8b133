// The turns of the body route's calls: how many it serves at once, and the calls waiting for one.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>

namespace zelk::desktop {

// A call holds its turn from its start until the route lets its bytes go (a body once its
// command has answered, a read's answer once WebKit has freed it). At most `at_once` hold one at
// once; a call asked for beyond them waits, in the order asked, and starts as soon as a turn is
// given back; at most `most_waiting` wait at once, and a call asked for beyond them is refused.
// So the bytes held stay bounded by the turns, and what waits by its count, however the page
// asks.
//
// Main thread only.
class BodyTurns {
 public:
  BodyTurns(size_t at_once, size_t most_waiting);

  // Runs `start` now when a turn is free (the call holds it), else keeps it for the next turn
  // given back; false, `start` never run, when as many calls wait already.
  bool Ask(std::function<void()> start);

  // A call is over and gives its turn back: the longest waiting call takes it and starts.
  void GiveBack();

  size_t Holding() const { return holding_; }
  size_t Waiting() const { return waiting_.size(); }

 private:
  size_t at_once_;
  size_t most_waiting_;
  size_t holding_ = 0;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace zelk::desktop
