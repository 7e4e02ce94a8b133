/*
 * Keeps the failure record in a JSON file, or in memory when no path is given, and computes the
 * lock-out for a given count. Loading and saving each take the mutex separately, so a caller that
 * loads, adds one and saves must serialise that itself.
 */
#include "clients/desktop/src/secret_store/pin_attempts.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/json_reader.h"
#include "platform/os/atomic_write.h"

namespace zelk::desktop::secret_store {

// Failure 5 gives 0, failure 6 gives 30 s, failure 8 gives 30 s << 2 = 120 s. From failure 18 on
// the shift stays at 12, which also keeps it from overflowing.
int64_t PinLockoutAfterFailure(int64_t failures) {
  if (failures <= kPinFreeFailures) return 0;
  const int64_t doublings = std::min<int64_t>(failures - kPinFreeFailures - 1, 12);
  return kPinBaseLockoutMs << doublings;
}

PinAttemptRecord PinAttempts::Load() {
  core::MutexLock lock(mu_);
  if (file_.empty()) return memory_;
  std::ifstream in(file_);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  core::Result<nlohmann::json> read = core::ReadSortedJson(text, 4096);
  if (!read || !read->is_object()) return {};
  const nlohmann::json& doc = *read;
  PinAttemptRecord record;
  // An absent or non-integer field reads as 0, and so does a negative one.
  const auto number = [&doc](const char* key) -> int64_t {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_number_integer()) return 0;
    return std::max<int64_t>(0, it->get<int64_t>());
  };
  record.failures = number("failures");
  record.locked_until_ms = number("lockedUntilMs");
  return record;
}

core::Status PinAttempts::Save(const PinAttemptRecord& record) {
  core::MutexLock lock(mu_);
  if (file_.empty()) {
    memory_ = record;
    return {};
  }
  const nlohmann::json doc{{"failures", record.failures},
                           {"lockedUntilMs", record.locked_until_ms}};
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  core::Status written = os::WriteFileAtomic(file_.string(), doc.dump());
  if (!written) {
    return core::Fail(core::Error::Wrap("pin attempts " + file_.string(), written.error()));
  }
  return {};
}

}  // namespace zelk::desktop::secret_store
