/*
 * Stands in for the desktop's tray: it owns the watcher's bus name, notes where an item registers,
 * and reads that item's menu over the bus as a tray would. The kWatcher callbacks store the item's
 * service and path in State, and Menu() later copies them to find the item. Menu() asks first for
 * the item's menu path, then for the layout behind it. The latest registration replaces the one
 * before.
 */
#include "clients/desktop/src/shell/tests/fake_tray_host.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "clients/desktop/src/shell/tests/test_bus_name.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::testing {
namespace {

constexpr char kWatcherIntrospection[] = R"(<node>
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
  // Atomic because RegisteredItems reads it without taking mu.
  std::atomic<int> items{0};
  // Guards service and path as a pair, so Menu() cannot combine one item's service with another's
  // path.
  core::Mutex mu;
  std::string item_service GUARDED_BY(mu);
  std::string item_path GUARDED_BY(mu);
  // Last: it goes first, before the state its calls use.
  std::unique_ptr<TestBusName> name;
};

namespace {

const GDBusInterfaceVTable kWatcher = {
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
       GVariant* params, GDBusMethodInvocation* call, gpointer data) {
      // Only this method changes the state; a host's registration just gets the empty reply below.
      if (g_str_equal(method, "RegisterStatusNotifierItem")) {
        auto* st = static_cast<FakeTrayHost::State*>(data);
        const gchar* arg = nullptr;
        g_variant_get(params, "(&s)", &arg);
        core::MutexLock lock(st->mu);
        // The item names either its object path (on the caller's connection) or a bus name
        // (at the standard path).
        if (arg != nullptr && arg[0] == '/') {
          // "/a/b" sent by connection :1.42 is stored as service ":1.42" and path "/a/b". An
          // argument "org.example.Item" becomes the service itself, with path
          // "/StatusNotifierItem".
          st->item_service = g_dbus_method_invocation_get_sender(call);
          st->item_path = arg;
        } else {
          st->item_service = arg != nullptr ? arg : "";
          st->item_path = "/StatusNotifierItem";
        }
        // Counted after the address is stored, so a test that sees the count rise finds an item
        // for Menu(). An item that registers twice counts twice.
        st->items++;
      }
      g_dbus_method_invocation_return_value(call, nullptr);
    },
    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
       gpointer) -> GVariant* {
      // Tells the item that a tray is there to show it; with FALSE an item may decide it has
      // nowhere to appear.
      if (g_str_equal(property, "IsStatusNotifierHostRegistered")) {
        return g_variant_new_boolean(TRUE);
      }
      if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
      // The list of registered items is answered as empty, whatever has registered; tests use
      // RegisteredItems() instead.
      return g_variant_new_strv(nullptr, 0);
    },
    nullptr,
    {}};

}  // namespace

FakeTrayHost::FakeTrayHost() : state_(std::make_unique<State>()) {
  state_->name =
      std::make_unique<TestBusName>("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                    kWatcherIntrospection, &kWatcher, state_.get());
}

FakeTrayHost::~FakeTrayHost() = default;

bool FakeTrayHost::Ready() const { return state_->name->Owned(); }
int FakeTrayHost::RegisteredItems() const { return state_->items; }

std::vector<FakeTrayHost::MenuItem> FakeTrayHost::Menu() const {
  std::string service, path;
  {
    // Copied out so that the lock is not held during the bus calls below, each of which may block
    // for up to five seconds.
    core::MutexLock lock(state_->mu);
    service = state_->item_service;
    path = state_->item_path;
  }
  std::vector<MenuItem> out;
  // An empty list means no item yet, no bus, a failed call or a menu without visible entries; the
  // caller cannot tell these apart.
  if (service.empty()) return out;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return out;
  GVariant* menu = g_dbus_connection_call_sync(
      bus, service.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (menu != nullptr) {
    GVariant* inner = nullptr;
    // Get wraps the property in a variant; this unwraps it into a new reference. The path is
    // copied before that reference is released.
    g_variant_get(menu, "(v)", &inner);
    std::string menu_path = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(menu);
    const gchar* no_props[] = {nullptr};
    // Asks from the root (0) to any depth (-1), with an empty name list for all properties. The
    // reply holds a revision and then the root node, made of id, properties and children, hence
    // the indexes 1 and 2 below.
    GVariant* layout = g_dbus_connection_call_sync(
        bus, service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii^as)", 0, -1, no_props), G_VARIANT_TYPE("(u(ia{sv}av))"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (layout != nullptr) {
      GVariant* root = g_variant_get_child_value(layout, 1);
      GVariant* children = g_variant_get_child_value(root, 2);
      for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Each child sits in a variant of its own and must be unwrapped before its fields can be
        // read. Only the root's direct children are listed; submenus are not followed.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        GVariant* props = g_variant_get_child_value(child, 1);
        MenuItem item;
        const gchar* text = nullptr;
        if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
        // dbusmenu leaves out properties that have their default value, so a missing "enabled" has
        // to count as true.
        gboolean enabled = TRUE;
        if (g_variant_lookup(props, "enabled", "b", &enabled)) item.enabled = enabled;
        const gchar* type = nullptr;
        if (g_variant_lookup(props, "type", "&s", &type)) {
          item.separator = g_str_equal(type, "separator");
        }
        gboolean visible = TRUE;
        // A missing "visible" counts as visible too: only an entry that explicitly says false is
        // left out. The item holds its own copy of the label, so props can be released afterwards.
        if (!g_variant_lookup(props, "visible", "b", &visible) || visible) out.push_back(item);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
      }
      g_variant_unref(children);
      g_variant_unref(root);
      g_variant_unref(layout);
    }
  }
  g_object_unref(bus);
  return out;
}

}  // namespace zelk::desktop::testing
