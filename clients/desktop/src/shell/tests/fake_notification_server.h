// A notification server for tests: org.freedesktop.Notifications on the session bus, which
// records what it is asked to show, answers the capabilities it is given, can keep its answers back (a server that hangs), and sends
// an action's signal as a person's click on it would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelk::desktop::testing {

class FakeNotificationServer {
 public:
  // Owns the server's bus name until destroyed; Ready() tells whether it got it. GetCapabilities
  // answers `capabilities` (a server that takes bodies as markup names "body-markup").
  explicit FakeNotificationServer(std::vector<std::string> capabilities = {"actions", "body"});
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;
  bool Ready() const;

  struct Shown {
    uint32_t id = 0;
    std::string app;
    std::string summary;
    std::string body;
    // Pairs of an action's key and its label, as the call gave them.
    std::vector<std::string> actions;
  };
  // Every notification asked for so far, answered or not, in order.
  std::vector<Shown> Notifications() const;
  // How often GetCapabilities was asked.
  size_t CapabilityQuestions() const;

  // From now on the answers to Notify are kept back until Release().
  void Hold();
  // Answers the calls kept back and stops holding.
  void Release();
  // Sends ActionInvoked for the notification `id` and action `key`.
  void Invoke(uint32_t id, const std::string& key);

  // What the bus calls reach (the source file's).
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zelk::desktop::testing
