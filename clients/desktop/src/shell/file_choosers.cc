#include "clients/desktop/src/shell/file_choosers.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "clients/desktop/src/shell/main_thread.h"
#include "platform/core/mutex.h"

namespace zelk::desktop {
namespace {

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
  core::Mutex mu;
  std::condition_variable cv;
  std::optional<Chosen> answer GUARDED_BY(mu);
  GtkFileChooserNative* dialog = nullptr;
  void Answer(Chosen chosen) {
    core::MutexLock lock(mu);
    if (!answer) answer = std::move(chosen);
    cv.notify_all();
  }
};

// The calls waiting for a chooser, so that the exit can answer them.
struct OpenChoosers {
  core::Mutex mu;
  bool closed GUARDED_BY(mu) = false;
  std::vector<std::shared_ptr<ChooserCall>> calls GUARDED_BY(mu);
};

OpenChoosers& Choosers() {
  static OpenChoosers* const open = new OpenChoosers;
  return *open;
}

void ForgetChooser(const std::shared_ptr<ChooserCall>& call) {
  OpenChoosers& open = Choosers();
  core::MutexLock lock(open.mu);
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
    core::MutexLock lock(open.mu);
    if (open.closed) return {};
    open.calls.push_back(call);
  }
  PostToMain([call, action, multiple, configure = std::move(configure)] {
    {
      core::MutexLock lock(call->mu);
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
        chooser, "response", G_CALLBACK(OnChooserResponse), new std::shared_ptr<ChooserCall>(call),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ChooserCall>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_open_chooser = chooser;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  Chosen chosen;
  {
    core::MutexLock lock(call->mu);
    call->cv.wait(lock.native(), [&]() REQUIRES(call->mu) { return call->answer.has_value(); });
    chosen = std::move(*call->answer);
  }
  ForgetChooser(call);
  return chosen;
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
    core::MutexLock lock(open.mu);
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

std::optional<std::string> ChooseOnePath(bool folder, const std::optional<std::string>& start) {
  Chosen paths =
      RunChooser(folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                 /*multiple=*/false, [start, folder](GtkFileChooser* fc) {
                   if (!start || Blank(*start)) return;
                   std::error_code ec;
                   std::filesystem::path p(*start);
                   if (!folder && std::filesystem::is_regular_file(p, ec)) {
                     if (p.has_parent_path())
                       gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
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
  if (paths.empty()) return std::nullopt;
  gchar* utf8 = g_utf8_make_valid(paths.front().c_str(), -1);
  std::string text(utf8);
  g_free(utf8);
  return text;
}

}  // namespace zelk::desktop
