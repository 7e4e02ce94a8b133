// The system clipboard's text, as the clipboard commands see it.
#pragma once

#include <optional>
#include <string>

namespace zelk::desktop {

// Callable from any thread; an implementation serialises the accesses itself.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; nothing when it holds no text or cannot be read.
  virtual std::optional<std::string> ReadText() = 0;
  // False when the write failed.
  virtual bool WriteText(const std::string& text) = 0;
  // Writes a secret: the same text, marked so that clipboard managers keep it out of their
  // history and never store it past its owner's exit. False when the write failed.
  virtual bool WriteSecret(const std::string& text) = 0;
};

}  // namespace zelk::desktop
