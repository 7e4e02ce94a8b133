/*
 * Carries calls from the page to the native commands and events back to the page. Attach injects
 * the scripts and connects the message handler; each message then goes through OnMessage to Call,
 * which answers plugin names itself and hands the others to the dispatcher, whose result returns
 * through the same reply. Events go from Emit to Deliver on the main thread, which runs a script
 * for the listeners the page registered. Both directions share the listener table, emptied
 * whenever a new page is committed. The start and test configurations must be set before Attach,
 * which reads them once.
 */
#include "clients/desktop/src/shell/channel.h"

#include <webkit2/webkit2.h>

#include <utility>

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/command/call_message.h"
#include "clients/desktop/src/config/app_identity.h"
#include "clients/desktop/src/shell/asset_server.h"
#include "clients/desktop/src/shell/body_route_call.h"
#include "clients/desktop/src/shell/main_thread.h"
#include "platform/os/heap_reuse.h"

namespace zelk::desktop {
namespace {

using nlohmann::json;

// Judges by the view's address at the moment the message arrives; a missing view or address counts
// as foreign.
bool FromEmbeddedPage(WebKitWebView* view) {
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  return uri != nullptr && OnEmbeddedOrigin(uri);
}

// The signal carries a single data pointer, so this pairs the two things OnMessage needs. Both are
// borrowed and must outlive the connection.
struct Received {
  Channel* channel;
  WebKitWebView* view;
};

gboolean OnMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto* received = static_cast<Received*>(data);
  JSCContext* context = jsc_value_get_context(value);
  // The command may answer long after this handler has returned, so the context and the reply are
  // referenced here and released in `answer`.
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  // Must run exactly once: a second run would use references already released, and without a run
  // they would stay held and the page's call would never settle.
  auto answer = [context, reply](std::string text) {
    JSCValue* v = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  if (!FromEmbeddedPage(received->view) || !jsc_value_is_string(value)) {
    answer(ErrorAnswer("the command channel serves the embedded interface only"));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  // Call gets only a view of `text`, which is freed as soon as it returns, so nothing kept for a
  // later answer may point into it.
  received->channel->Call(text != nullptr ? std::string_view(text) : std::string_view(),
                          std::move(answer));
  g_free(text);
  return TRUE;
}

// Committed is the point where the new page replaces the old one; at the earlier load events the
// old page is still there and its listeners still count.
void ForgetListenersOnLoad(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Channel*>(data)->ForgetListeners();
}

}  // namespace

Channel::Channel(Dispatcher& dispatcher, std::vector<std::string> start_links)
    : dispatcher_(dispatcher),
      start_links_(std::move(start_links)),
      heap_after_bulk_([] { (void)os::ReturnFreeHeap(); }, std::chrono::seconds(3)) {}

void Channel::Attach(WebKitUserContentManager* manager, WebKitWebView* view) {
  view_ = view;
  std::string pattern = std::string(kAssetOrigin) + "/*";
  // WebKit expects a null-terminated list. The pattern limits the scripts to the embedded origin,
  // and the frame flag to the top frame.
  const gchar* allow[] = {pattern.c_str(), nullptr};
  const auto add_script = [&](const std::string& script) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
  };
  // defineProperty leaves the property neither writable nor configurable, while freeze covers only
  // the outermost object, not objects nested in it. `name` goes between quotes unescaped, so it
  // must be a plain identifier.
  const auto add_frozen = [&](const char* name, const nlohmann::json& value) {
    add_script(std::string("Object.defineProperty(window,'") + name +
               "',{value:Object.freeze(" + value.dump() + ")});");
  };
  if (test_mode_config_) add_frozen("__ZELK_TEST_MODE__", *test_mode_config_);
  if (start_config_) add_frozen("__ZELK_START__", *start_config_);
  add_script(ShellResource("bridge.js"));
  // The null world name registers the handler in the default script world, where the page's own
  // scripts run. The signal detail after "::" must equal the name given here.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "zelk", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::zelk", G_CALLBACK(OnMessage),
                   new Received({this, view}));
  g_signal_connect(view, "load-changed", G_CALLBACK(ForgetListenersOnLoad), this);
}

// next_listener_ keeps counting, so a number held from an earlier page never matches a listener of
// the new one.
void Channel::ForgetListeners() { listeners_.clear(); }

void Channel::Call(std::string_view message, std::function<void(std::string)> given) {
  heap_after_bulk_.Note(message.size());
  auto answer = [this, given = std::move(given)](std::string text) {
    // Taken before the move, which leaves `text` with unspecified contents.
    const size_t size = text.size();
    given(std::move(text));
    heap_after_bulk_.Note(size);
  };
  std::optional<CallMessage> call = ParseCallMessage(message);
  if (!call) {
    answer(ErrorAnswer("malformed command call"));
    return;
  }
  const std::string& cmd = call->cmd;
  const json& args = call->args;
  // Stands ahead of the plugin branch, so the shell's own commands are held to it as well.
  if (std::optional<std::string> refusal = DuplicateMemberRefusal(*call)) {
    answer(ErrorAnswer(*refusal));
    return;
  }
  if (cmd.starts_with("plugin:")) {
    std::string error;
    std::optional<json> value = Plugin(cmd, args, error);
    answer(value ? OkAnswer(*value) : ErrorAnswer(error));
    return;
  }
  // Works once. The name is cleared and the observer taken out before it is called, so the
  // observer can arm another refusal without it being wiped.
  if (!refuse_next_.empty() && cmd == refuse_next_) {
    refuse_next_.clear();
    answer(ErrorAnswer(cmd + " refused by the test"));
    if (auto refused = std::exchange(on_refused_, nullptr)) refused();
    return;
  }
  // Shared because both the dispatcher's callback and the not-found branch below need it. This
  // relies on Dispatch never running the callback when it returns false; otherwise the call would
  // be answered twice.
  auto shared = std::make_shared<std::function<void(std::string)>>(std::move(answer));
  // The answer is moved along as the command wrote it (an ordered object), never converted.
  bool taken = dispatcher_.Dispatch(
      cmd, std::move(call->args), [shared](core::Result<nlohmann::ordered_json> result) {
        (*shared)(result ? OkAnswer(std::move(*result)) : ErrorAnswer(result.error()));
      });
  if (!taken) (*shared)(ErrorAnswer(Dispatcher::NotFoundText(cmd)));
}

// Nothing returned means failure with `error` filled in; a JSON null is a successful answer.
std::optional<nlohmann::json> Channel::Plugin(const std::string& cmd, const json& args,
                                              std::string& error) {
  if (cmd == "plugin:event|listen") {
    auto event = ArgText(args, cmd, "event");
    auto handler = ArgU64(args, cmd, "handler");
    if (!event || !handler) {
      error = (!event ? event.error() : handler.error()).Text();
      return std::nullopt;
    }
    uint64_t id = next_listener_++;
    // `id` is the number the page later uses to unlisten; `handler` is the page's own callback
    // number, which Deliver passes to runCallback.
    listeners_[*event].push_back({id, *handler});
    return json(id);
  }
  if (cmd == "plugin:event|unlisten") {
    auto event = ArgText(args, cmd, "event");
    auto id = ArgU64(args, cmd, "eventId");
    if (!event || !id) {
      error = (!event ? event.error() : id.error()).Text();
      return std::nullopt;
    }
    auto it = listeners_.find(*event);
    // Removing an unknown event or number is no error: the answer is null either way.
    if (it != listeners_.end())
      std::erase_if(it->second, [&](const Listener& l) { return l.id == *id; });
    return json(nullptr);
  }
  if (cmd == "plugin:deep-link|get_current") {
    if (start_links_.empty()) return json(nullptr);
    return json(start_links_);
  }
  if (cmd == "plugin:resources|close") return json(nullptr);
  if (cmd == "plugin:window|start_dragging") {
    // The page's drag regions move the window: a move that follows the pointer, as a press on
    // the title bar starts it.
    GtkWidget* top = view_ != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view_)) : nullptr;
    // gtk_widget_get_toplevel returns the topmost widget even when that is no window, hence the
    // type check before the cast.
    if (top == nullptr || !GTK_IS_WINDOW(top)) return json(nullptr);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(top));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return json(nullptr);
    gint x = 0, y = 0;
    // The page's message brings no GDK event, so the root coordinates the drag needs are asked of
    // the pointer itself, and the time is given as GDK_CURRENT_TIME.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(top), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    if (on_window_drag_) on_window_drag_();
    return json(nullptr);
  }
  error = Dispatcher::NotFoundText(cmd);
  return std::nullopt;
}

void Channel::Emit(std::string_view name, const json& payload) {
  EmitOrdered(name, nlohmann::ordered_json(payload));
}

// On the main thread the event is delivered before this returns. From other threads the name and
// payload are captured by copy, since the caller's may be gone when the task runs.
void Channel::EmitOrdered(std::string_view name, const nlohmann::ordered_json& payload) {
  std::string n(name);
  if (OnMainThread()) {
    Deliver(n, payload);
    return;
  }
  PostToMain([this, n, payload] { Deliver(n, payload); });
}

// An event nobody listens for is dropped, not kept for a later listener. All listeners are served
// by one script, with one runCallback each.
void Channel::Deliver(const std::string& name, const nlohmann::ordered_json& payload) {
  auto it = listeners_.find(name);
  if (it == listeners_.end() || view_ == nullptr) return;
  std::string script;
  for (const Listener& l : it->second) {
    nlohmann::ordered_json data = {{"event", name}, {"id", l.id}, {"payload", payload}};
    // For handler 7 this appends a call of runCallback(7,{"event":...,"id":...,"payload":...}),
    // skipped if the bridge is absent. The replace mode swaps invalid UTF-8 for U+FFFD, where the
    // default would throw.
    script += "window.__ZELK_IPC__&&window.__ZELK_IPC__.runCallback(" + std::to_string(l.handler) +
              "," + data.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ");";
  }
  // The -1 makes WebKit read up to the terminating NUL; dump escapes a NUL inside a string, so the
  // payload cannot cut the script short. No callback is given, so script errors go unreported
  // here.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace zelk::desktop
