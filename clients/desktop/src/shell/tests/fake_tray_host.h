// A tray host for tests: a StatusNotifierWatcher on the session bus that accepts every item.
#pragma once

#include <memory>

namespace zelk::desktop::testing {

class FakeTrayHost {
 public:
  // Owns the watcher's bus name until destroyed; Ready() tells whether it got it.
  FakeTrayHost();
  ~FakeTrayHost();
  bool Ready() const;
  int RegisteredItems() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelk::desktop::testing
