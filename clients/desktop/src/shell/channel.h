// The command channel between the page and the native side.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "clients/desktop/src/command/dispatcher.h"
#include "clients/desktop/src/command/event_sink.h"
#include "clients/desktop/src/shell/heap_after_bulk.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace zelk::desktop {

// Injects the bridge script (window.__ZELK_IPC__, see resources/bridge.js) into the embedded
// page at document start and answers its calls through the script message handler "zelk"
// with reply. A call is {"cmd": name, "args": object}; the answer is {"ok": value} or
// {"error": text}. Calls from any page other than the embedded interface are refused.
//
// The shell's own plugin commands are answered here: "plugin:event|listen" ({event, target,
// handler}: answers the listener's number), "plugin:event|unlisten" ({event, eventId}),
// "plugin:deep-link|get_current" (the links that started the application, or null) and
// "plugin:resources|close" (null), "plugin:window|start_dragging" (null: the window follows the
// pointer until its button is released). Every other name goes to the dispatcher; a name it does
// not know answers "Command <name> not found".
//
// Once a burst of calls or answers of megabytes (a transfer's segments and shards) is over, the
// heap's free pages go back to the system (HeapAfterBulk).
//
// Main thread only, except Emit. Lives for the life of the application.
class Channel : public EventSink {
 public:
  Channel(Dispatcher& dispatcher, std::vector<std::string> start_links);

  // Installs the script and the handler on `manager`; `view` is the page's view.
  void Attach(WebKitUserContentManager* manager, WebKitWebView* view);

  // Test mode only, before Attach: the page gets `config` as window.__ZELK_TEST_MODE__
  // (read-only, frozen) before its own scripts run.
  void SetTestModeConfig(nlohmann::json config) { test_mode_config_ = std::move(config); }

  // Before Attach: the page gets the start-up options `config` (config/start_options.h) as
  // window.__ZELK_START__ (read-only, frozen) before its own scripts run.
  void SetStartConfig(nlohmann::json config) { start_config_ = std::move(config); }

  // Test mode only: the page's next call of `cmd` fails with "<cmd> refused by the test" (as a
  // native failure of it would), and `refused` is called then.
  void RefuseNextForTest(std::string cmd, std::function<void()> refused) {
    refuse_next_ = std::move(cmd);
    on_refused_ = std::move(refused);
  }

  // Any thread: delivers the event to the page's listeners on the main thread.
  void Emit(std::string_view name, const nlohmann::json& payload) override;
  void EmitOrdered(std::string_view name, const nlohmann::ordered_json& payload) override;

  // A new page was committed: its listeners are gone.
  void ForgetListeners();

  // Handles one call; `answer` gets the reply text, on the main thread, exactly once.
  void Call(std::string_view message, std::function<void(std::string)> answer);

  // Called on the main thread when the page starts a window drag (test mode reports it).
  void OnWindowDrag(std::function<void()> observer) { on_window_drag_ = std::move(observer); }

 private:
  void Deliver(const std::string& name, const nlohmann::ordered_json& payload);
  std::optional<nlohmann::json> Plugin(const std::string& cmd, const nlohmann::json& args,
                                       std::string& error);

  Dispatcher& dispatcher_;
  std::vector<std::string> start_links_;
  WebKitWebView* view_ = nullptr;
  struct Listener {
    uint64_t id;
    uint64_t handler;
  };
  std::map<std::string, std::vector<Listener>> listeners_;
  uint64_t next_listener_ = 1;
  std::function<void()> on_window_drag_;
  std::optional<nlohmann::json> test_mode_config_;
  std::optional<nlohmann::json> start_config_;
  std::string refuse_next_;
  std::function<void()> on_refused_;
  // What a transfer's calls and answers left in the heap goes back 3 s after the last of them.
  HeapAfterBulk heap_after_bulk_;
};

}  // namespace zelk::desktop
