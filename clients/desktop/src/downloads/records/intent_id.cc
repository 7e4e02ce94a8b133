/*
 * Tests the length and the two directory names first, then each byte against an ASCII list, so
 * "a/b" and "é" are refused.
 */
#include "clients/desktop/src/downloads/records/intent_id.h"

namespace zelk::desktop::downloads {

bool ValidIntentId(std::string_view id) {
  if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace zelk::desktop::downloads
