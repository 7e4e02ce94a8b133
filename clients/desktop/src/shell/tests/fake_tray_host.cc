#include "clients/desktop/src/shell/tests/fake_tray_host.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zelk::desktop::testing {
namespace {

constexpr char kIntrospection[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

}  // namespace

struct FakeTrayHost::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::atomic<bool> owned{false};
  std::atomic<bool> done{false};
  std::atomic<int> items{0};
};

FakeTrayHost::FakeTrayHost() : state_(std::make_unique<State>()) {
  State* s = state_.get();
  s->context = g_main_context_new();
  s->loop = g_main_loop_new(s->context, FALSE);
  s->thread = std::thread([s] {
    g_main_context_push_thread_default(s->context);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus != nullptr) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant*, GDBusMethodInvocation* call, gpointer data) {
            if (g_str_equal(method, "RegisterStatusNotifierItem")) {
              static_cast<State*>(data)->items++;
            }
            g_dbus_method_invocation_return_value(call, nullptr);
          },
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
             GError**, gpointer) -> GVariant* {
            if (g_str_equal(property, "IsStatusNotifierHostRegistered")) {
              return g_variant_new_boolean(TRUE);
            }
            if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
            return g_variant_new_strv(nullptr, 0);
          },
          nullptr,
          {}};
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0],
                                        &vtable, s, nullptr, nullptr);
      g_bus_own_name_on_connection(
          bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<State*>(data)->owned = true;
          },
          nullptr, s, nullptr);
      g_main_loop_run(s->loop);
      g_dbus_node_info_unref(info);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(s->context);
    s->done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!s->owned && !s->done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

FakeTrayHost::~FakeTrayHost() {
  g_main_loop_quit(state_->loop);
  g_main_context_wakeup(state_->context);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

bool FakeTrayHost::Ready() const { return state_->owned; }
int FakeTrayHost::RegisteredItems() const { return state_->items; }

}  // namespace zelk::desktop::testing
