#include "clients/desktop/src/native/copy_secret.h"

#include <algorithm>
#include <thread>

namespace zelk::desktop {

std::chrono::milliseconds CopySecretWait(std::optional<uint64_t> ttl_ms) {
  if (!ttl_ms) return std::chrono::milliseconds(30'000);
  // Clamped so that a huge value cannot overflow the clock's duration type.
  uint64_t ms = std::clamp<uint64_t>(*ttl_ms, 1'000, uint64_t{1} << 52);
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

void ClearClipboardAfter(Clipboard& clipboard, const std::string& text,
                         std::chrono::milliseconds wait, const SleepFor& sleep) {
  sleep(wait);
  std::optional<std::string> now = clipboard.ReadText();
  if (!now || *now != text) return;
  // A failed clearing write leaves nothing else to do.
  (void)clipboard.WriteText("");
}

bool CopySecret(Clipboard& clipboard, const std::string& text, std::optional<uint64_t> ttl_ms,
                SleepFor sleep) {
  if (!clipboard.WriteText(text)) return false;
  std::thread([&clipboard, text, wait = CopySecretWait(ttl_ms), sleep = std::move(sleep)] {
    ClearClipboardAfter(clipboard, text, wait, sleep);
  }).detach();
  return true;
}

}  // namespace zelk::desktop
