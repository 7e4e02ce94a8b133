// A secret backend in memory for tests: it holds at most one entry, counts reads and creations,
// and can be scripted to answer the next reads with "no entry" or with a failure whatever it
// holds (a store that blinks), or to take a while over each read (to widen races).
#pragma once

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "clients/desktop/src/secret_store/secret_backend.h"

namespace zelk::desktop::secret_store::testing {

class FakeSecretBackend final : public SecretBackend {
 public:
  enum class Next { kStored, kMissing, kFailure };

  explicit FakeSecretBackend(std::optional<std::string> stored = std::nullopt)
      : stored_(std::move(stored)) {}

  core::Result<std::optional<SecureBuffer>> Read() override {
    std::this_thread::sleep_for(read_delay);
    std::lock_guard lock(mu_);
    ++reads_;
    Next next = Next::kStored;
    if (!script_.empty()) {
      next = script_.front();
      script_.pop_front();
    }
    if (next == Next::kFailure) return core::Fail("Platform secure storage failure: blinked");
    if (next == Next::kMissing || !stored_) return std::optional<SecureBuffer>();
    SecureBuffer text(stored_->size());
    std::memcpy(text.data(), stored_->data(), stored_->size());
    return std::optional<SecureBuffer>(std::move(text));
  }

  core::Status Create(std::string_view text) override {
    std::lock_guard lock(mu_);
    ++creates_;
    if (stored_) return core::Fail("the secret-key entry exists already");
    stored_ = std::string(text);
    return {};
  }

  core::Status Replace(std::string_view text) override {
    std::lock_guard lock(mu_);
    ++replaces_;
    if (fail_replace) return core::Fail("Platform secure storage failure: refused");
    stored_ = std::string(text);
    return {};
  }

  void Script(std::initializer_list<Next> next) {
    std::lock_guard lock(mu_);
    script_.insert(script_.end(), next);
  }
  std::optional<std::string> Stored() const {
    std::lock_guard lock(mu_);
    return stored_;
  }
  int Reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }
  int Creates() const {
    std::lock_guard lock(mu_);
    return creates_;
  }

  int Replaces() const {
    std::lock_guard lock(mu_);
    return replaces_;
  }

  std::chrono::milliseconds read_delay{0};
  bool fail_replace = false;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> stored_;
  std::deque<Next> script_;
  int reads_ = 0;
  int creates_ = 0;
  int replaces_ = 0;
};

}  // namespace zelk::desktop::secret_store::testing
