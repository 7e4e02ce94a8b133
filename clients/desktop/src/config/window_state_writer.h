// The window's state written off the GTK thread: a move or resize hands the newest state over
// and returns at once; a thread of the writer's own writes it (the atomic write waits for the
// disk), the newest state winning over any still unwritten. The destructor writes the last
// state handed over before it returns.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "clients/desktop/src/config/window_state.h"
#include "platform/core/mutex.h"

namespace zelk::desktop {

class WindowStateWriter {
 public:
  using Write = std::function<bool(const WindowState&)>;
  // Writes to `file` (SaveWindowState), or through `write` when given (tests).
  explicit WindowStateWriter(std::filesystem::path file, Write write = nullptr);
  ~WindowStateWriter();
  WindowStateWriter(const WindowStateWriter&) = delete;
  WindowStateWriter& operator=(const WindowStateWriter&) = delete;

  // Never waits for the disk.
  void Save(const WindowState& state);
  // Returns once every state handed over has been written (or its write failed).
  void Flush();

 private:
  void Run();

  Write write_;
  core::Mutex mu_;
  std::condition_variable cv_;
  std::optional<WindowState> pending_ GUARDED_BY(mu_);
  bool writing_ GUARDED_BY(mu_) = false;
  bool closing_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace zelk::desktop
