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
};

}  // namespace zelk::desktop
