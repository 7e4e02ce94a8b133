// An event sink that keeps every event, for the download tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "clients/desktop/src/command/event_sink.h"

namespace zelk::desktop::downloads::testing {

class RecordingSink final : public EventSink {
 public:
  void Emit(std::string_view name, const nlohmann::json& payload) override {
    EmitOrdered(name, nlohmann::ordered_json(payload));
  }
  void EmitOrdered(std::string_view name, const nlohmann::ordered_json& payload) override {
    {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(name), payload);
    }
    cv_.notify_all();
  }
  using OrderedList = std::vector<std::pair<std::string, nlohmann::ordered_json>>;
  // Waits until the events sent so far satisfy `done`, at most 30 s; false on time-out.
  bool WaitUntil(const std::function<bool(const OrderedList&)>& done) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return done(events_); });
  }
  std::vector<std::pair<std::string, nlohmann::json>> Events() const {
    std::lock_guard lock(mu_);
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (const auto& [name, payload] : events_) out.emplace_back(name, nlohmann::json(payload));
    return out;
  }
  // The events as sent, their keys in the order the sender wrote them.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> OrderedEvents() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  OrderedList events_;
};

}  // namespace zelk::desktop::downloads::testing
