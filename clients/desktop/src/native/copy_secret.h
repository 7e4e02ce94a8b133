// `copy_secret`: a secret on the clipboard for a limited time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "clients/desktop/src/native/clipboard.h"

namespace zelk::desktop {

// 30,000 ms without a time to live; otherwise the time to live, but at least 1,000 ms.
std::chrono::milliseconds CopySecretWait(std::optional<uint64_t> ttl_ms);

using SleepFor = std::function<void(std::chrono::milliseconds)>;

// `clear_clipboard_after_ttl`: sleeps `wait`, then empties the clipboard when it still holds
// exactly `text`; a clipboard that holds anything else (or no text) is left alone.
void ClearClipboardAfter(Clipboard& clipboard, const std::string& text,
                         std::chrono::milliseconds wait, const SleepFor& sleep);

// Writes `text` and starts a detached thread that clears it after CopySecretWait(ttl_ms).
// False, with no thread started, when the write fails. `clipboard` must live for the
// process's life.
bool CopySecret(Clipboard& clipboard, const std::string& text, std::optional<uint64_t> ttl_ms,
                SleepFor sleep);

}  // namespace zelk::desktop
