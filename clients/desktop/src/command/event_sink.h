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
  // The same for a payload whose key order is part of its form (the download progress
  // records): a sink that can keep the order overrides this; by default the keys arrive sorted.
  virtual void EmitOrdered(std::string_view name, const nlohmann::ordered_json& payload) {
    Emit(name, nlohmann::json(payload));
  }
};

}  // namespace zelk::desktop
