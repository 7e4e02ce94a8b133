#include "clients/desktop/src/shell/body_turns.h"

#include <utility>

namespace zelk::desktop {

BodyTurns::BodyTurns(size_t at_once, size_t most_waiting)
    : at_once_(at_once), most_waiting_(most_waiting) {}

bool BodyTurns::Ask(std::function<void()> start) {
  if (holding_ < at_once_) {
    ++holding_;
    start();
    return true;
  }
  if (waiting_.size() >= most_waiting_) return false;
  waiting_.push_back(std::move(start));
  return true;
}

void BodyTurns::GiveBack() {
  if (holding_ == 0) return;
  if (waiting_.empty()) {
    --holding_;
    return;
  }
  // The turn passes straight to the next call, which may give it back before it returns.
  std::function<void()> next = std::move(waiting_.front());
  waiting_.pop_front();
  next();
}

}  // namespace zelk::desktop
