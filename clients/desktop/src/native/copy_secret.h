// `copy_secret`: a secret on the clipboard for a limited time, and never past the exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "clients/desktop/src/native/clipboard.h"
#include "platform/core/mutex.h"

namespace zelk::desktop {

// 30,000 ms without a time to live; otherwise the time to live, but at least 1,000 ms.
std::chrono::milliseconds CopySecretWait(std::optional<uint64_t> ttl_ms);

// Waits `wait`, returning early once `stop` is requested.
using SleepFor = std::function<void(std::chrono::milliseconds wait, std::stop_token stop)>;
SleepFor InterruptibleSleep();

// `clear_clipboard_after_ttl`: empties the clipboard when it still holds exactly `text`; a
// clipboard that holds anything else (or no text) is left alone.
void ClearClipboardIfHolds(Clipboard& clipboard, const std::string& text);

// The secrets copied by copy_secret whose clearing is still due. Each copy goes to the
// clipboard marked as a secret (a clipboard manager's history leaves it out) and gets a thread
// that sleeps its time and then clears the clipboard if it still holds that secret. At the exit
// ClearAll clears every secret still pending at once: a secret never outlives the program on
// the clipboard, whatever its time to live.
class CopiedSecrets {
 public:
  // `clipboard` outlives this.
  explicit CopiedSecrets(Clipboard& clipboard, SleepFor sleep = InterruptibleSleep());
  // ClearAll().
  ~CopiedSecrets();
  CopiedSecrets(const CopiedSecrets&) = delete;
  CopiedSecrets& operator=(const CopiedSecrets&) = delete;

  // Writes `text` as a secret and starts its clearing after CopySecretWait(ttl_ms). False,
  // with no clearing started, when the write fails or after ClearAll.
  bool Copy(const std::string& text, std::optional<uint64_t> ttl_ms);

  // Ends every clearing thread early and, on the calling thread, clears the clipboard of each
  // secret that was still pending. Called on the main thread at the exit (the clipboard's
  // accesses then run inline). Later copies are refused.
  void ClearAll();

 private:
  struct Pending {
    std::string text;
    // Set with the owner's mu_ held; read under it, or once the thread is joined.
    bool done = false;
    std::jthread thread;
  };

  Clipboard& clipboard_;
  const SleepFor sleep_;
  core::Mutex mu_;
  std::list<Pending> pending_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace zelk::desktop
