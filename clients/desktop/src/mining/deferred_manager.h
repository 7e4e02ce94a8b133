// The mining control made on a thread of its own at the start, so that the window need not wait
// for it: making it looks through every process for a miner an earlier run left running (tens of
// milliseconds on a busy machine). Every use waits until it is made; a program ending before
// then waits too, so the manager is always made and ended whole.
#pragma once

#include <functional>
#include <future>
#include <memory>

#include "clients/desktop/src/mining/mining_manager.h"

namespace zelk::desktop::mining {

class DeferredManager {
 public:
  // Starts `make` on a thread of its own.
  explicit DeferredManager(std::function<std::shared_ptr<MiningManager>()> make);
  DeferredManager(const DeferredManager&) = delete;
  DeferredManager& operator=(const DeferredManager&) = delete;

  // The manager, once made.
  std::shared_ptr<MiningManager> Get() const;

 private:
  std::shared_future<std::shared_ptr<MiningManager>> made_;
};

}  // namespace zelk::desktop::mining
