// A tray host for tests: a StatusNotifierWatcher on the session bus that accepts every item.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zelk::desktop::testing {

class FakeTrayHost {
 public:
  // Owns the watcher's bus name until destroyed; Ready() tells whether it got it.
  FakeTrayHost();
  ~FakeTrayHost();
  bool Ready() const;
  int RegisteredItems() const;

  struct MenuItem {
    std::string label;  // empty for a separator
    bool enabled = true;
    bool separator = false;
    bool operator==(const MenuItem&) const = default;
  };
  // The menu of the last registered item, read over its dbusmenu interface; empty when there
  // is none or it cannot be read.
  std::vector<MenuItem> Menu() const;

  // What the bus calls reach (the source file's).
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zelk::desktop::testing
