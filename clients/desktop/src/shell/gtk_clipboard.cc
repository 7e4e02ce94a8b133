/*
 * Reads and writes the CLIPBOARD selection by posting work to the main thread and waiting for it
 * within a time limit. Plain text is handed to GTK at once, while a secret is served on request by
 * GetSecret from a string the clipboard owns until DropSecret frees it.
 */
#include "clients/desktop/src/shell/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>

#include "clients/desktop/src/shell/main_thread.h"

namespace zelk::desktop {
namespace {

constexpr std::chrono::milliseconds kLimit(5'000);

// These numbers are registered with the targets and come back as GetSecret's info, telling it
// which form is requested.
enum SecretTarget : guint { kSecretText = 1, kSecretHint = 2 };

void GetSecret(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  if (info == kSecretHint) {
    static constexpr char kHint[] = "secret";
    // The format is 8 bits per unit, and the length leaves out the terminating NUL.
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(kHint), sizeof kHint - 1);
    return;
  }
  gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void DropSecret(GtkClipboard*, gpointer data) {
  auto* text = static_cast<std::string*>(data);
  std::fill(text->begin(), text->end(), '\0');
  delete text;
}

}  // namespace

std::optional<std::string> GtkClipboardText::ReadText() {
  // Shared with the task rather than referenced from this stack, so the result stays valid even if
  // the task outlives a wait that timed out.
  auto out = std::make_shared<std::optional<std::string>>();
  bool ran = RunOnMain(
      [out] {
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gchar* text = gtk_clipboard_wait_for_text(cb);
        if (text != nullptr) {
          *out = std::string(text);
          g_free(text);
        }
      },
      kLimit);
  // Nothing is returned both for a timeout and for a clipboard without text.
  if (!ran) return std::nullopt;
  return *out;
}

bool GtkClipboardText::WriteText(const std::string& text) {
  auto copy = std::make_shared<std::string>(text);
  return RunOnMain(
      [copy] {
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(cb, copy->data(), static_cast<gint>(copy->size()));
      },
      kLimit);
}

}  // namespace zelk::desktop

namespace zelk::desktop {

bool GtkClipboardText::WriteSecret(const std::string& text) {
  auto copy = std::make_shared<std::string>(text);
  auto written = std::make_shared<bool>(false);
  const bool ran = RunOnMain(
      [copy, written] {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, kSecretText);
        gtk_target_list_add(list, gdk_atom_intern_static_string("x-kde-passwordManagerHint"), 0,
                            kSecretHint);
        gint n = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
        gtk_target_list_unref(list);
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // Ownership passes to the clipboard only on success.
        auto* owned = new std::string(*copy);
        *written = gtk_clipboard_set_with_data(cb, targets, static_cast<guint>(n), GetSecret,
                                               DropSecret, owned) == TRUE;
        // GTK ignores the callbacks when the call fails, so DropSecret would not run and the
        // string must be freed here.
        if (!*written) delete owned;
        gtk_target_table_free(targets, n);
      },
      kLimit);
  // Testing ran first means written is read only once the task has finished.
  return ran && *written;
}

}  // namespace zelk::desktop
