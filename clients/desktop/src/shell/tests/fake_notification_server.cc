/*
 * Plays the desktop's notification service on a bus name that TestBusName owns. Calls arrive in
 * State::OnMethod on the server's thread, which records each Notify and either answers it or keeps
 * it back while holding is set. The test's thread reads the records under the same mutex. Release
 * and Invoke hand their bus work to the server's thread through OnThread.
 */
#include "clients/desktop/src/shell/tests/fake_notification_server.h"

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "clients/desktop/src/shell/tests/test_bus_name.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::testing {
namespace {

// The input types of Notify have to agree with the format string OnMethod unpacks them with;
// change both together.
constexpr char kNotificationsIntrospection[] = R"(<node>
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
// Serves as the bus name to own, as the interface of the methods and as the interface of the
// emitted signal.
constexpr char kInterface[] = "org.freedesktop.Notifications";

}  // namespace

struct FakeNotificationServer::State {
  // Set before the name is owned, read on the server's thread only.
  std::vector<std::string> capabilities;
  mutable core::Mutex mu;
  std::vector<Shown> shown GUARDED_BY(mu);
  size_t capability_questions GUARDED_BY(mu) = 0;
  bool holding GUARDED_BY(mu) = false;
  // The Notify calls kept back, and the id each answers.
  std::vector<GDBusMethodInvocation*> held GUARDED_BY(mu);
  // Parallel to held: held_ids[i] is the answer to held[i]. Both grow and are cleared together
  // under mu.
  std::vector<uint32_t> held_ids GUARDED_BY(mu);
  // Last: it goes first, before the state its calls use.
  std::unique_ptr<TestBusName> name;

  // The server's methods, on its thread.
  static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* params, GDBusMethodInvocation* call,
                       gpointer data);
};

void FakeNotificationServer::State::OnMethod(GDBusConnection*, const gchar*, const gchar*,
                                             const gchar*, const gchar* method, GVariant* params,
                                             GDBusMethodInvocation* call, gpointer data) {
  // The pointer given to TestBusName in the constructor, so State must outlive the name.
  auto* s = static_cast<State*>(data);
  if (g_str_equal(method, "GetCapabilities")) {
    {
      // The lock covers the counter alone; the capabilities are not written once the name exists.
      core::MutexLock lock(s->mu);
      ++s->capability_questions;
    }
    std::vector<const gchar*> caps;
    for (const std::string& c : s->capabilities) caps.push_back(c.c_str());
    // The "^as" format reads up to a null pointer, so the list needs one even when there are no
    // capabilities.
    caps.push_back(nullptr);
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps.data()));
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
    // "&s" lends strings that belong to params, which is why they are copied into Shown. The
    // iterator for "as" and the reference for "@a{sv}" belong to this function and are released
    // below.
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
    core::MutexLock lock(s->mu);
    // Ids count from 1 in order of arrival. Nothing is removed from shown, so none is given twice:
    // with two recorded, the next gets 3.
    shown.id = static_cast<uint32_t>(s->shown.size() + 1);
    s->shown.push_back(shown);
    // The call is already recorded here, so a test can see a notification whose sender still
    // waits. Returning without an answer keeps the invocation alive, because answering is what
    // gives it up; Release must answer it exactly once.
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

FakeNotificationServer::FakeNotificationServer(std::vector<std::string> capabilities)
    : state_(std::make_unique<State>()) {
  state_->capabilities = std::move(capabilities);
  static const GDBusInterfaceVTable vtable = {State::OnMethod, nullptr, nullptr, {}};
  // Comes after the capabilities are set, because calls may reach OnMethod on another thread as
  // soon as the name is owned.
  state_->name =
      std::make_unique<TestBusName>(kInterface, kPath, kNotificationsIntrospection, &vtable, state_.get());
}

// Defined here because State is complete only in this source file, and unique_ptr needs the
// complete type to delete it.
FakeNotificationServer::~FakeNotificationServer() = default;

bool FakeNotificationServer::Ready() const { return state_->name->Owned(); }

std::vector<FakeNotificationServer::Shown> FakeNotificationServer::Notifications() const {
  core::MutexLock lock(state_->mu);
  return state_->shown;
}

size_t FakeNotificationServer::CapabilityQuestions() const {
  core::MutexLock lock(state_->mu);
  return state_->capability_questions;
}

void FakeNotificationServer::Hold() {
  core::MutexLock lock(state_->mu);
  state_->holding = true;
}

void FakeNotificationServer::Release() {
  State* s = state_.get();
  // Runs on the thread that also handles Notify, and under mu, so no call can slip in between the
  // end of holding and the clearing of the lists. The calls are answered in the order they came.
  s->name->OnThread([s](GDBusConnection*) {
    core::MutexLock lock(s->mu);
    s->holding = false;
    for (size_t i = 0; i < s->held.size(); ++i) {
      g_dbus_method_invocation_return_value(s->held[i], g_variant_new("(u)", s->held_ids[i]));
    }
    s->held.clear();
    s->held_ids.clear();
  });
}

void FakeNotificationServer::Invoke(uint32_t id, const std::string& key) {
  // id and key are captured by value, so the function does not depend on the caller's string.
  // Without a connection the signal is dropped silently.
  state_->name->OnThread([id, key](GDBusConnection* bus) {
    if (bus == nullptr) return;
    // The null destination broadcasts the signal. The id is not checked against shown, so a test
    // can also send one that was never given out.
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "ActionInvoked",
                                  g_variant_new("(us)", id, key.c_str()), nullptr);
  });
}

}  // namespace zelk::desktop::testing
