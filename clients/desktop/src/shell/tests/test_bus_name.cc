/*
 * Runs a D-Bus service for a test on a private thread, with start and stop driven by whoever
 * creates and destroys the object. The constructor spawns the thread, which connects, exports the
 * object, asks for the name and then sits in its main loop, while the constructor polls two atomic
 * flags. Later work reaches the connection through that loop, and the destructor ends the loop and
 * joins the thread before freeing what both sides share.
 */
#include "clients/desktop/src/shell/tests/test_bus_name.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace zelk::desktop::testing {

struct TestBusName::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;  // the service thread's
  std::thread thread;
  std::atomic<bool> owned{false};
  std::atomic<bool> done{false};
};

TestBusName::TestBusName(const char* name, const char* path, const char* introspection,
                         const GDBusInterfaceVTable* vtable, void* data)
    : state_(std::make_unique<State>()) {
  State* s = state_.get();
  s->context = g_main_context_new();
  s->loop = g_main_loop_new(s->context, FALSE);
  s->thread = std::thread([s, name, path, introspection, vtable, data] {
    // GDBus delivers method calls and name callbacks to the context that is the thread's default
    // at registration, so this comes first; otherwise they would go to the global context, which
    // this thread does not run.
    g_main_context_push_thread_default(s->context);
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
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
      // The object is exported before the name is asked for, so a client that sees the name finds
      // the object there.
      g_dbus_connection_register_object(s->bus, path, info->interfaces[0], vtable, data, nullptr,
                                        nullptr);
      g_bus_own_name_on_connection(
          s->bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer d) { static_cast<State*>(d)->owned = true; },
          nullptr, s, nullptr);
      // The name callback is dispatched from this loop, so owned turns true only once it runs;
      // nothing sets it back.
      g_main_loop_run(s->loop);
      g_dbus_node_info_unref(info);
      g_dbus_connection_close_sync(s->bus, nullptr, nullptr);
      g_object_unref(s->bus);
      s->bus = nullptr;
    }
    g_main_context_pop_thread_default(s->context);
    s->done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // done ends the wait early when there was no bus to connect to.
  while (!s->owned && !s->done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TestBusName::~TestBusName() {
  g_main_loop_quit(state_->loop);
  g_main_context_wakeup(state_->context);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

bool TestBusName::Owned() const { return state_->owned; }

void TestBusName::OnThread(std::function<void(GDBusConnection*)> fn) {
  using Call = std::pair<State*, std::function<void(GDBusConnection*)>>;
  // Called from another thread, this queues fn and returns without waiting, so whatever fn
  // captures by reference must still exist when it runs.
  g_main_context_invoke_full(
      state_->context, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        auto* call = static_cast<Call*>(d);
        call->second(call->first->bus);
        return G_SOURCE_REMOVE;
      },
      new Call(state_.get(), std::move(fn)), [](gpointer d) { delete static_cast<Call*>(d); });
}

}  // namespace zelk::desktop::testing
