#include "clients/desktop/src/shell/shell_commands.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/config/app_identity.h"
#include "clients/desktop/src/native/backdrop_color.h"
#include "clients/desktop/src/native/copy_secret.h"
#include "clients/desktop/src/native/external_url.h"
#include "clients/desktop/src/process/log_append.h"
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
  if (std::string_view(action) == "tap" && *tap) (*tap)();
}

core::Result<json> Notify(const ShellCommandContext& ctx, const json& args) {
  ASSIGN_OR_RETURN(json payload, ArgJson(args, "notify", "payload"));
  auto text = [&](const char* key) -> std::string {
    if (!payload.is_object() || !payload.contains(key) || !payload[key].is_string()) return "";
    return payload[key].get<std::string>();
  };
  std::string title = text("title"), body = text("body");
  if (title.empty() || body.empty()) return json(false);
  if (!notify_is_initted()) {
    std::string app(kProductName);
    notify_init(app.c_str());
  }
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

core::Result<json> OpenExternal(const json& args) {
  ASSIGN_OR_RETURN(std::string url, ArgText(args, "open_external", "url"));
  std::optional<std::string> normal = NormaliseExternalUrl(url);
  if (!normal) return json(false);
  // The URL is one argument of its own; no shell sees it.
  const gchar* argv[] = {"xdg-open", normal->c_str(), nullptr};
  gint status = 0;
  GError* error = nullptr;
  gboolean ran =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN),
                   nullptr, nullptr, nullptr, nullptr, &status, &error);
  if (error != nullptr) g_error_free(error);
  return json(ran && WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

using Chosen = std::vector<std::filesystem::path>;

// The chooser being shown, if any (main thread only): what test mode reports and answers.
GtkFileChooserNative* g_open_chooser = nullptr;

// Test mode's answer for the next chooser, set by its "choose-files" line (main thread only).
struct PresetChoice {
  Chosen paths;
  std::function<void(size_t)> taken;
};
std::optional<PresetChoice> g_preset_choice;

// One chooser's call: the answer the task thread waits for, and the dialog while it is open
// (main thread only).
struct ChooserCall {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Chosen> answer;  // GUARDED_BY(mu)
  GtkFileChooserNative* dialog = nullptr;
  void Answer(Chosen chosen) {
    std::lock_guard lock(mu);
    if (!answer) answer = std::move(chosen);
    cv.notify_all();
  }
};

// The calls waiting for a chooser, so that the exit can answer them.
struct OpenChoosers {
  std::mutex mu;
  bool closed = false;                              // GUARDED_BY(mu)
  std::vector<std::shared_ptr<ChooserCall>> calls;  // GUARDED_BY(mu)
};

OpenChoosers& Choosers() {
  static OpenChoosers* const open = new OpenChoosers;
  return *open;
}

void ForgetChooser(const std::shared_ptr<ChooserCall>& call) {
  OpenChoosers& open = Choosers();
  std::lock_guard lock(open.mu);
  std::erase(open.calls, call);
}

void OnChooserResponse(GtkNativeDialog* d, gint response, gpointer data) {
  auto call = *static_cast<std::shared_ptr<ChooserCall>*>(data);
  // Closed by the exit, which answers the call and drops the dialog itself.
  if (call->dialog == nullptr) return;
  Chosen out;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
    for (GSList* n = names; n != nullptr; n = n->next) {
      out.emplace_back(static_cast<const char*>(n->data));
    }
    g_slist_free_full(names, g_free);
  }
  call->dialog = nullptr;
  if (GTK_FILE_CHOOSER_NATIVE(d) == g_open_chooser) g_open_chooser = nullptr;
  call->Answer(std::move(out));
  // Drops the handler's data (the call) with the dialog's last reference.
  g_object_unref(d);
}

// Shows a native chooser on the main thread and waits on this (task) thread for the answer:
// the chosen paths, none when cancelled. `configure` runs on the main thread before it shows.
Chosen RunChooser(GtkFileChooserAction action, bool multiple,
                  std::function<void(GtkFileChooser*)> configure) {
  auto call = std::make_shared<ChooserCall>();
  {
    OpenChoosers& open = Choosers();
    std::lock_guard lock(open.mu);
    if (open.closed) return {};
    open.calls.push_back(call);
  }
  PostToMain([call, action, multiple, configure = std::move(configure)] {
    {
      std::lock_guard lock(call->mu);
      if (call->answer) return;  // answered by the exit before it could open
    }
    if (auto preset = TakeChooserAnswerForTest(multiple)) {
      call->Answer(std::move(*preset));
      return;
    }
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple ? TRUE : FALSE);
    if (configure) configure(fc);
    call->dialog = chooser;
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(OnChooserResponse),
        new std::shared_ptr<ChooserCall>(call),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ChooserCall>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_open_chooser = chooser;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  Chosen chosen;
  {
    std::unique_lock lock(call->mu);
    call->cv.wait(lock, [&] { return call->answer.has_value(); });
    chosen = std::move(*call->answer);
  }
  ForgetChooser(call);
  return chosen;
}

// pick_directory and pick_file: one path, as text with U+FFFD for bytes that are not UTF-8,
// or null when cancelled.
core::Result<json> Choose(const char* command, bool folder, const json& args) {
  ASSIGN_OR_RETURN(std::optional<std::string> start,
                   ArgOptionalText(args, command, "default_path"));
  Chosen paths = RunChooser(
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      /*multiple=*/false, [start, folder](GtkFileChooser* fc) {
        if (!start || Blank(*start)) return;
        std::error_code ec;
        std::filesystem::path p(*start);
        if (!folder && std::filesystem::is_regular_file(p, ec)) {
          if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
          // An open chooser takes no typed name (set_current_name is for saving and is
          // refused here): the file is preset by selecting it in its folder.
          std::string name = p.filename().string();
          if (g_utf8_validate(name.c_str(), -1, nullptr)) {
            gtk_file_chooser_set_filename(fc, p.c_str());
          }
        } else {
          gtk_file_chooser_set_current_folder(fc, start->c_str());
        }
      });
  if (paths.empty()) return json(nullptr);
  gchar* utf8 = g_utf8_make_valid(paths.front().c_str(), -1);
  std::string text(utf8);
  g_free(utf8);
  return json(text);
}

}  // namespace

std::optional<std::string> OpenChooserStateForTest() {
  if (g_open_chooser == nullptr) return std::nullopt;
  GtkFileChooser* fc = GTK_FILE_CHOOSER(g_open_chooser);
  gchar* folder = gtk_file_chooser_get_current_folder(fc);
  gchar* file = gtk_file_chooser_get_filename(fc);
  std::string out = std::string("folder=") + (folder != nullptr ? folder : "") + " name=" +
                    (file != nullptr ? std::filesystem::path(file).filename().string() : "");
  g_free(folder);
  g_free(file);
  return out;
}

bool CancelOpenChooserForTest() {
  if (g_open_chooser == nullptr) return false;
  GtkFileChooserNative* chooser = g_open_chooser;
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
  g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
  return true;
}

void AnswerNextChooserForTest(std::vector<std::filesystem::path> paths,
                              std::function<void(size_t)> taken) {
  g_preset_choice = PresetChoice{std::move(paths), std::move(taken)};
}

std::optional<std::vector<std::filesystem::path>> TakeChooserAnswerForTest(bool multiple) {
  if (!g_preset_choice) return std::nullopt;
  PresetChoice preset = std::move(*g_preset_choice);
  g_preset_choice.reset();
  if (!multiple && preset.paths.size() > 1) preset.paths.resize(1);
  if (preset.taken) preset.taken(preset.paths.size());
  return std::move(preset.paths);
}

std::vector<std::filesystem::path> ChooseFilesToOpen() {
  return RunChooser(GTK_FILE_CHOOSER_ACTION_OPEN, /*multiple=*/true, {});
}

void CloseFileChoosers() {
  std::vector<std::shared_ptr<ChooserCall>> calls;
  {
    OpenChoosers& open = Choosers();
    std::lock_guard lock(open.mu);
    open.closed = true;
    calls.swap(open.calls);
  }
  for (const auto& call : calls) {
    if (GtkFileChooserNative* dialog = call->dialog) {
      call->dialog = nullptr;
      if (dialog == g_open_chooser) g_open_chooser = nullptr;
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
      g_object_unref(dialog);
    }
    call->Answer({});
  }
}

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
  out.push_back(Sync("notify", [shared](const json& args) { return Notify(*shared, args); }));
  out.push_back(Task("open_external", [](const json& args) { return OpenExternal(args); }));
  out.push_back(Task("pick_directory", [](const json& args) {
    return Choose("pick_directory", /*folder=*/true, args);
  }));
  out.push_back(Task("pick_file",
                     [](const json& args) { return Choose("pick_file", /*folder=*/false, args); }));
  return out;
}

}  // namespace zelk::desktop
