#include "clients/desktop/src/shell/shell_commands.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/config/app_identity.h"
#include "clients/desktop/src/native/backdrop_color.h"
#include "clients/desktop/src/native/copy_secret.h"
#include "clients/desktop/src/native/external_url.h"
#include "clients/desktop/src/process/log_append.h"
#include "clients/desktop/src/shell/file_choosers.h"
#include "clients/desktop/src/shell/main_thread.h"
#include "clients/desktop/src/shell/main_window.h"
#include "clients/desktop/src/shell/shell_texts.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop {
namespace {

using nlohmann::json;
using Body = std::function<core::Result<json>(const json&)>;

uint64_t NowUnixSecs() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

Command Sync(const char* name, Body body) { return Command{name, false, std::move(body)}; }
Command Task(const char* name, Body body) { return Command{name, true, std::move(body)}; }

core::Result<json> LogError(const std::filesystem::path& dir, const json& args) {
  ASSIGN_OR_RETURN(json payload, ArgJson(args, "log_error", "payload"));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return json(false);
  std::string line = std::to_string(NowUnixSecs()) + " " +
                     payload.dump(-1, ' ', false, json::error_handler_t::replace);
  return json(process::AppendLogLine((dir / "renderer-errors.log").string(), line));
}

void OnNotifyAction(NotifyNotification*, char* action, gpointer data) {
  auto* tap = static_cast<std::function<void()>*>(data);
  if (std::string_view(action) == "tap" && *tap) PostToMain(*tap);
}

// libnotify's state is the process's: one notification is sent at a time.
std::mutex g_notify_mu;

constexpr char kNotificationsName[] = "org.freedesktop.Notifications";

// The unique bus name that owns the notification service now ("" when none does, or the bus
// cannot tell): a question to the bus itself, which answers whether the server hangs or not.
std::string NotificationsOwner(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kNotificationsName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (reply == nullptr) {
    if (error != nullptr) g_error_free(error);
    return "";
  }
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner != nullptr ? owner : "";
  g_variant_unref(reply);
  return out;
}

// The capabilities of the server at `destination` (a unique name, or the service's own name,
// which starts a server that is not running yet): whether it names "body-markup"; nothing when
// it did not answer.
std::optional<bool> AskBodyMarkup(GDBusConnection* bus, const std::string& destination) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, destination.c_str(), "/org/freedesktop/Notifications", kNotificationsName,
      "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  if (reply == nullptr) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  GVariantIter* caps = nullptr;
  g_variant_get(reply, "(as)", &caps);
  bool markup = false;
  const gchar* cap = nullptr;
  while (g_variant_iter_next(caps, "&s", &cap)) {
    if (std::string_view(cap) == "body-markup") markup = true;
  }
  g_variant_iter_free(caps);
  g_variant_unref(reply);
  return markup;
}

// What the server that owned the notification service last told of itself; under g_notify_mu.
struct KnownServer {
  std::string owner;
  bool body_markup = false;
};
std::optional<KnownServer> g_known_server;

// Whether the notification server takes a body as markup ("body-markup" among its
// capabilities). Asked once of each server: the answer is kept for the unique name that gave
// it, and a server replaced since (another owner of the name) is asked anew, so a server that
// hangs costs each notification one wait, not two. Under g_notify_mu.
bool ServerReadsBodyMarkup() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  std::string owner = NotificationsOwner(bus);
  if (!owner.empty() && g_known_server && g_known_server->owner == owner) {
    g_object_unref(bus);
    return g_known_server->body_markup;
  }
  const std::optional<bool> markup = AskBodyMarkup(bus, owner.empty() ? kNotificationsName : owner);
  // A server started by the question has an owner only now.
  if (markup && owner.empty()) owner = NotificationsOwner(bus);
  if (markup && !owner.empty()) g_known_server = KnownServer{owner, *markup};
  g_object_unref(bus);
  return markup.value_or(false);
}

// The body as a server that reads markup shows it as written: only &, < and > mean something
// there (quote marks and controls are text outside a tag, and not every server decodes their
// entities).
std::string MarkupEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Runs on a thread of its own: showing a notification is a call over the session bus, which
// waits for the notification server (up to its time-out when the server hangs). The tap is
// brought to the main thread.
core::Result<json> Notify(const ShellCommandContext& ctx, const json& args) {
  ASSIGN_OR_RETURN(json payload, ArgJson(args, "notify", "payload"));
  auto text = [&](const char* key) -> std::string {
    if (!payload.is_object() || !payload.contains(key) || !payload[key].is_string()) return "";
    return payload[key].get<std::string>();
  };
  std::string title = text("title"), body = text("body");
  if (title.empty() || body.empty()) return json(false);
  std::lock_guard lock(g_notify_mu);
  if (!notify_is_initted()) {
    std::string app(kProductName);
    notify_init(app.c_str());
  }
  // The summary is plain text for every server; the body is shown exactly as the page gave it.
  if (ServerReadsBodyMarkup()) body = MarkupEscaped(body);
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  auto* tap = new std::function<void()>(ctx.on_notification_tap);
  const std::string open = NotificationOpenText(ctx.language ? ctx.language() : "");
  notify_notification_add_action(n, "tap", open.c_str(), OnNotifyAction, tap,
                                 [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  GError* error = nullptr;
  bool shown = notify_notification_show(n, &error);
  if (error != nullptr) g_error_free(error);
  // The notification keeps itself alive for its action while the server shows it; the closed
  // signal drops our reference.
  g_signal_connect(n, "closed", G_CALLBACK(g_object_unref), nullptr);
  if (!shown) g_object_unref(n);
  return json(shown);
}

// Hands `target` to the user's default program; true when the opener ran and succeeded. The
// target is one argument of its own; no shell sees it.
bool RunOpener(const std::string& target) {
  const gchar* argv[] = {"xdg-open", target.c_str(), nullptr};
  gint status = 0;
  GError* error = nullptr;
  gboolean ran =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN),
                   nullptr, nullptr, nullptr, nullptr, &status, &error);
  if (error != nullptr) g_error_free(error);
  return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

core::Result<json> OpenExternal(const json& args) {
  ASSIGN_OR_RETURN(std::string url, ArgText(args, "open_external", "url"));
  std::optional<std::string> normal = NormaliseExternalUrl(url);
  if (!normal) return json(false);
  return json(RunOpener(*normal));
}

// The folder the native downloads are written to, in the file manager. The page names no
// path: only this one folder can be opened this way.
core::Result<json> OpenDownloadsFolder(const std::filesystem::path& data_dir) {
  const std::filesystem::path folder = data_dir / "downloads";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return json(false);
  return json(RunOpener(folder.string()));
}

// pick_directory and pick_file: one path, as text with U+FFFD for bytes that are not UTF-8,
// or null when cancelled.
core::Result<json> Choose(const char* command, bool folder, const json& args) {
  ASSIGN_OR_RETURN(std::optional<std::string> start,
                   ArgOptionalText(args, command, "default_path"));
  std::optional<std::string> path = ChooseOnePath(folder, start);
  if (!path) return json(nullptr);
  return json(*path);
}

}  // namespace

std::vector<Command> ShellCommands(ShellCommandContext ctx) {
  auto shared = std::make_shared<ShellCommandContext>(std::move(ctx));
  std::vector<Command> out;
  out.push_back(Sync("app_version", [](const json&) -> core::Result<json> {
    return json(std::string(kVersion));
  }));
  // The answer names the build's target as the web interface knows it, whatever the machine.
  out.push_back(Sync("app_arch", [](const json&) -> core::Result<json> { return json("x64"); }));
  out.push_back(
      Sync("app_packaged", [](const json&) -> core::Result<json> { return json(kPackaged); }));
  out.push_back(
      Sync("log_error", [shared](const json& args) { return LogError(shared->data_dir, args); }));
  out.push_back(Sync("set_backdrop", [shared](const json& args) -> core::Result<json> {
    ASSIGN_OR_RETURN(std::string color, ArgText(args, "set_backdrop", "color"));
    std::optional<Rgba> rgba = ParseBackdropColor(color);
    MainWindow* window = shared->main_window ? shared->main_window() : nullptr;
    if (!rgba || window == nullptr) return json(false);
    return json(window->SetBackdrop(*rgba));
  }));
  out.push_back(Sync("copy_secret", [shared](const json& args) -> core::Result<json> {
    ASSIGN_OR_RETURN(std::string text, ArgText(args, "copy_secret", "text"));
    ASSIGN_OR_RETURN(std::optional<uint64_t> ttl, ArgOptionalU64(args, "copy_secret", "ttl_ms"));
    return json(shared->secrets->Copy(text, ttl));
  }));
  out.push_back(Sync("read_clipboard_text", [shared](const json&) -> core::Result<json> {
    return json(shared->clipboard->ReadText().value_or(""));
  }));
  out.push_back(Task("notify", [shared](const json& args) { return Notify(*shared, args); }));
  out.push_back(Task("open_external", [](const json& args) { return OpenExternal(args); }));
  out.push_back(Task("open_downloads_folder",
                     [shared](const json&) { return OpenDownloadsFolder(shared->data_dir); }));
  out.push_back(Task("pick_directory", [](const json& args) {
    return Choose("pick_directory", /*folder=*/true, args);
  }));
  out.push_back(Task("pick_file",
                     [](const json& args) { return Choose("pick_file", /*folder=*/false, args); }));
  return out;
}

}  // namespace zelk::desktop
