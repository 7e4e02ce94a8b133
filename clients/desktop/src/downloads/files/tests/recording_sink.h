// An event sink that keeps every event, for the download tests.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "clients/desktop/src/command/event_sink.h"

namespace zelk::desktop::downloads::testing {

class RecordingSink final : public EventSink {
 public:
  void Emit(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), payload);
  }
  std::vector<std::pair<std::string, nlohmann::json>> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace zelk::desktop::downloads::testing
