/*
 * A one-slot mailbox between callers and the writing thread: Save overwrites pending_, Run takes
 * it out and writes it with the lock released. Under mu_, pending_ and writing_ together tell
 * whether work is outstanding. One condition variable serves both Run and Flush, hence notify_all.
 */
#include "clients/desktop/src/config/window_state_writer.h"
#include "platform/core/mutex.h"

namespace zelk::desktop {

// thread_ is declared last, so Run starts with the other members already constructed.
WindowStateWriter::WindowStateWriter(std::filesystem::path file, Write write)
    : write_(write ? std::move(write)
                   : Write([file = std::move(file)](const WindowState& s) {
                       return SaveWindowState(file, s);
                     })),
      thread_([this] { Run(); }) {}

WindowStateWriter::~WindowStateWriter() {
  {
    core::MutexLock lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void WindowStateWriter::Save(const WindowState& state) {
  {
    core::MutexLock lock(mu_);
    pending_ = state;
  }
  cv_.notify_all();
}

void WindowStateWriter::Flush() {
  core::MutexLock lock(mu_);
  cv_.wait(lock.native(), [this]() REQUIRES(mu_) { return !pending_ && !writing_; });
}

void WindowStateWriter::Run() {
  core::MutexLock lock(mu_);
  for (;;) {
    cv_.wait(lock.native(), [this]() REQUIRES(mu_) { return pending_ || closing_; });
    if (!pending_) return;  // closing, nothing left to write
    const WindowState state = *pending_;
    pending_.reset();
    // Set before the lock is released: with pending_ already empty, Flush would otherwise return
    // in the middle of the write.
    writing_ = true;
    lock.Unlock();
    // A failed write keeps the previous state; nothing to report to anyone.
    (void)write_(state);
    lock.Lock();
    writing_ = false;
    cv_.notify_all();
  }
}

}  // namespace zelk::desktop
