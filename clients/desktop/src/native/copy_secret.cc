#include "clients/desktop/src/native/copy_secret.h"

#include <algorithm>
#include <condition_variable>
#include "platform/core/mutex.h"

namespace zelk::desktop {

std::chrono::milliseconds CopySecretWait(std::optional<uint64_t> ttl_ms) {
  if (!ttl_ms) return std::chrono::milliseconds(30'000);
  // Clamped so that a huge value cannot overflow the clock's duration type.
  uint64_t ms = std::clamp<uint64_t>(*ttl_ms, 1'000, uint64_t{1} << 52);
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

SleepFor InterruptibleSleep() {
  return [](std::chrono::milliseconds wait, std::stop_token stop) {
    core::Mutex mu;
    std::condition_variable_any cv;
    core::MutexLock lock(mu);
    cv.wait_for(lock.native(), stop, wait, [] { return false; });
  };
}

void ClearClipboardIfHolds(Clipboard& clipboard, const std::string& text) {
  std::optional<std::string> now = clipboard.ReadText();
  if (!now || *now != text) return;
  // A failed clearing write leaves nothing else to do.
  (void)clipboard.WriteText("");
}

CopiedSecrets::CopiedSecrets(Clipboard& clipboard, SleepFor sleep)
    : clipboard_(clipboard), sleep_(std::move(sleep)) {}

CopiedSecrets::~CopiedSecrets() { ClearAll(); }

bool CopiedSecrets::Copy(const std::string& text, std::optional<uint64_t> ttl_ms) {
  std::list<Pending> finished;
  core::MutexLock lock(mu_);
  if (closed_) return false;
  if (!clipboard_.WriteSecret(text)) return false;
  for (auto it = pending_.begin(); it != pending_.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), pending_, it);
    it = next;
  }
  Pending& p = pending_.emplace_back();
  p.text = text;
  p.thread = std::jthread([this, &p, wait = CopySecretWait(ttl_ms)](std::stop_token stop) {
    sleep_(wait, stop);
    // Woken by ClearAll: the clearing is the exit's, on its own thread.
    if (stop.stop_requested()) return;
    ClearClipboardIfHolds(clipboard_, p.text);
    core::MutexLock done(mu_);
    p.done = true;
  });
  return true;  // `finished` is joined after the lock is released (declared before it)
}

void CopiedSecrets::ClearAll() {
  std::list<Pending> all;
  {
    core::MutexLock lock(mu_);
    closed_ = true;
    all.swap(pending_);
  }
  for (Pending& p : all) p.thread.request_stop();
  for (Pending& p : all) {
    if (p.thread.joinable()) p.thread.join();
  }
  for (Pending& p : all) {
    if (!p.done) ClearClipboardIfHolds(clipboard_, p.text);
  }
}

}  // namespace zelk::desktop
