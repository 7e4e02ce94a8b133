// The count of wrong PINs in a row and the lock-out it earned, kept in a small file beside the
// secret store's own so that neither the page nor a restart resets it:
//
//   {"failures": <count>, "lockedUntilMs": <milliseconds since 1970, 0 for none>}
//
// From the sixth failure in a row on, each failure locks PIN entry for 30 s × 2^(failures − 6)
// (at most 2^12 times 30 s); the right PIN clears the count. A missing or damaged file is a
// count of zero.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "platform/core/error.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::secret_store {

inline constexpr int64_t kPinFreeFailures = 5;
inline constexpr int64_t kPinBaseLockoutMs = 30'000;

struct PinAttemptRecord {
  int64_t failures = 0;
  int64_t locked_until_ms = 0;
};

// The lock-out that the `failures`-th failure in a row earns, in milliseconds.
int64_t PinLockoutAfterFailure(int64_t failures);

class PinAttempts {
 public:
  // An empty `file` keeps the count in memory only (for tests of other parts).
  explicit PinAttempts(std::filesystem::path file) : file_(std::move(file)) {}

  PinAttemptRecord Load();
  // Written atomically; the failure names the file.
  core::Status Save(const PinAttemptRecord& record);

 private:
  std::filesystem::path file_;
  core::Mutex mu_;
  PinAttemptRecord memory_ GUARDED_BY(mu_);  // when there is no file
};

}  // namespace zelk::desktop::secret_store
