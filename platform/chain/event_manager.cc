/*
 * Appends a batch of events by moving them, taking over the whole vector when none are held yet.
 */
#include "platform/chain/event_manager.h"

#include <iterator>

namespace zelk::chain {

void EventManager::Append(std::vector<Event> events) {
  if (events_.empty()) {
    events_ = std::move(events);
    return;
  }
  events_.insert(events_.end(), std::make_move_iterator(events.begin()),
                 std::make_move_iterator(events.end()));
}

}  // namespace zelk::chain
