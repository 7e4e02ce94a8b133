#include "clients/desktop/src/shell/tests/fake_notification_server.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace zelk::desktop::testing {
namespace {

constexpr char kIntrospection[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

}  // namespace

struct FakeNotificationServer::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;  // the server thread's
  std::thread thread;
  std::atomic<bool> owned{false};
  std::atomic<bool> done{false};
  mutable std::mutex mu;
  std::vector<Shown> shown;  // GUARDED_BY(mu)
  bool holding = false;      // GUARDED_BY(mu)
  // The Notify calls kept back, and the id each answers.
  std::vector<GDBusMethodInvocation*> held;  // GUARDED_BY(mu)
  std::vector<uint32_t> held_ids;            // GUARDED_BY(mu)

  // Runs `fn` on the server's thread.
  void OnServer(std::function<void(State&)> fn) {
    auto* call = new std::pair<State*, std::function<void(State&)>>(this, std::move(fn));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<std::pair<State*, std::function<void(State&)>>*>(data);
          c->second(*c->first);
          return G_SOURCE_REMOVE;
        },
        call,
        [](gpointer data) {
          delete static_cast<std::pair<State*, std::function<void(State&)>>*>(data);
        });
  }

  // The server's methods, on its thread.
  static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* params, GDBusMethodInvocation* call,
                       gpointer data);
};

void FakeNotificationServer::State::OnMethod(GDBusConnection*, const gchar*, const gchar*,
                                             const gchar*, const gchar* method, GVariant* params,
                                             GDBusMethodInvocation* call, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (g_str_equal(method, "GetCapabilities")) {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    return;
  }
  if (g_str_equal(method, "GetServerInformation")) {
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(ssss)", "fake-notifications", "zelk tests", "1", "1.2"));
    return;
  }
  if (g_str_equal(method, "Notify")) {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                  &hints, &timeout);
    Shown shown;
    shown.app = app != nullptr ? app : "";
    shown.summary = summary != nullptr ? summary : "";
    shown.body = body != nullptr ? body : "";
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) shown.actions.emplace_back(action);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    std::lock_guard lock(s->mu);
    shown.id = static_cast<uint32_t>(s->shown.size() + 1);
    s->shown.push_back(shown);
    if (s->holding) {
      s->held.push_back(call);
      s->held_ids.push_back(shown.id);
      return;
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", shown.id));
    return;
  }
  // CloseNotification.
  g_dbus_method_invocation_return_value(call, nullptr);
}

FakeNotificationServer::FakeNotificationServer() : state_(std::make_unique<State>()) {
  State* s = state_.get();
  s->context = g_main_context_new();
  s->loop = g_main_loop_new(s->context, FALSE);
  s->thread = std::thread([s] {
    g_main_context_push_thread_default(s->context);
    // A connection of its own, so that closing it gives the name up.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    s->bus =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, nullptr);
    g_free(address);
    if (s->bus != nullptr) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {State::OnMethod, nullptr, nullptr, {}};
      g_dbus_connection_register_object(s->bus, kPath, info->interfaces[0], &vtable, s, nullptr,
                                        nullptr);
      g_bus_own_name_on_connection(
          s->bus, kInterface, G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<State*>(data)->owned = true;
          },
          nullptr, s, nullptr);
      g_main_loop_run(s->loop);
      {
        std::lock_guard lock(s->mu);
        for (GDBusMethodInvocation* call : s->held) {
          g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                                     "the server went");
        }
        s->held.clear();
      }
      g_dbus_node_info_unref(info);
      g_dbus_connection_close_sync(s->bus, nullptr, nullptr);
      g_object_unref(s->bus);
    }
    g_main_context_pop_thread_default(s->context);
    s->done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!s->owned && !s->done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

FakeNotificationServer::~FakeNotificationServer() {
  g_main_loop_quit(state_->loop);
  g_main_context_wakeup(state_->context);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

bool FakeNotificationServer::Ready() const { return state_->owned; }

std::vector<FakeNotificationServer::Shown> FakeNotificationServer::Notifications() const {
  std::lock_guard lock(state_->mu);
  return state_->shown;
}

void FakeNotificationServer::Hold() {
  std::lock_guard lock(state_->mu);
  state_->holding = true;
}

void FakeNotificationServer::Release() {
  state_->OnServer([](State& s) {
    std::lock_guard lock(s.mu);
    s.holding = false;
    for (size_t i = 0; i < s.held.size(); ++i) {
      g_dbus_method_invocation_return_value(s.held[i], g_variant_new("(u)", s.held_ids[i]));
    }
    s.held.clear();
    s.held_ids.clear();
  });
}

void FakeNotificationServer::Invoke(uint32_t id, const std::string& key) {
  state_->OnServer([id, key](State& s) {
    if (s.bus == nullptr) return;
    g_dbus_connection_emit_signal(s.bus, nullptr, kPath, kInterface, "ActionInvoked",
                                  g_variant_new("(us)", id, key.c_str()), nullptr);
  });
}

}  // namespace zelk::desktop::testing
