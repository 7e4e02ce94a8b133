// The seam through which native code sends an event to the web interface.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace zelk::desktop {

// Delivers `payload` to every page listener of the event `name` ("mining-log",
// "downloads:progress", ...). Callable from any thread: the shell hands the event to the GTK
// main thread and returns at once; an event nobody listens to is dropped. Never fails.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Emit(std::string_view name, const nlohmann::json& payload) = 0;
};

}  // namespace zelk::desktop
