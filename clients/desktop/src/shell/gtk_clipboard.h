// The system clipboard through GTK.
#pragma once

#include "clients/desktop/src/native/clipboard.h"

namespace zelk::desktop {

// The CLIPBOARD selection's text. Every access runs on the main thread (called from another
// thread it waits there for up to 5 s, and counts as failed past that).
class GtkClipboardText : public Clipboard {
 public:
  std::optional<std::string> ReadText() override;
  bool WriteText(const std::string& text) override;
  // Offers the text with the hint "x-kde-passwordManagerHint" = "secret", which clipboard
  // managers read as: keep out of the history. The application never asks a manager to store
  // the clipboard at its exit.
  bool WriteSecret(const std::string& text) override;
};

}  // namespace zelk::desktop
