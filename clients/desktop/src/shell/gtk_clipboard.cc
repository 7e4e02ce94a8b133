#include "clients/desktop/src/shell/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <memory>

#include "clients/desktop/src/shell/main_thread.h"

namespace zelk::desktop {
namespace {

constexpr std::chrono::milliseconds kLimit(5'000);

}  // namespace

std::optional<std::string> GtkClipboardText::ReadText() {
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
