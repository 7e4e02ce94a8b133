// The events of a block step, in the order emitted. A branch of a context has its own manager;
// writing the branch appends its events after those already in the caller's manager (which
// include any the caller emitted after opening the branch).
#pragma once

#include <utility>
#include <vector>

#include "platform/chain/event.h"

namespace zelk::chain {

class EventManager {
 public:
  EventManager() = default;
  EventManager(const EventManager&) = delete;
  EventManager& operator=(const EventManager&) = delete;

  void Emit(Event event) { events_.push_back(std::move(event)); }
  // Appends `events` in their order.
  void Append(std::vector<Event> events);

  const std::vector<Event>& Events() const { return events_; }
  // Hands the events over and leaves the manager empty.
  std::vector<Event> Take() { return std::exchange(events_, {}); }

 private:
  std::vector<Event> events_;
};

}  // namespace zelk::chain
