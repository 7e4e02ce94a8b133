// A service of a test on the session bus: one object at a path, under a well-known name owned
// on a connection of its own (closing it gives the name up for the next service), served by a
// thread and main loop of its own until the object goes.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>

namespace zelk::desktop::testing {

class TestBusName {
 public:
  // Serves `vtable` with `data` for the first interface of `introspection` at `path`, under
  // `name`; waits up to 30 s for the name. The strings and the vtable must outlive the object.
  TestBusName(const char* name, const char* path, const char* introspection,
              const GDBusInterfaceVTable* vtable, void* data);
  ~TestBusName();
  TestBusName(const TestBusName&) = delete;
  TestBusName& operator=(const TestBusName&) = delete;

  bool Owned() const;
  // Runs `fn` on the service's thread with its connection (null when it has none).
  void OnThread(std::function<void(GDBusConnection*)> fn);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelk::desktop::testing
