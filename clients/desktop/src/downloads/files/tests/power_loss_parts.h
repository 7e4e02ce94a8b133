// The data files' writes as a power loss treats them: they reach the real file at once, but at
// the loss every byte written since the last flush of that file turns to zeros (the file keeping
// its length, as a file system that had already grown it can leave it). The loss comes right
// after the `ops_before_loss`-th write or flush; from then on the machine is off and every call
// fails. Record files' atomic writes are flushed by themselves. Calls from several threads are
// taken one at a time, each whole.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "clients/desktop/src/downloads/files/file_ops.h"
#include "clients/desktop/src/downloads/files/part_files.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::downloads::testing {

class PowerLossParts final : public PartFiles {
 public:
  explicit PowerLossParts(int ops_before_loss) : left_(ops_before_loss) {}

  core::Status WriteAt(const std::filesystem::path& path, uint64_t offset,
                       std::span<const uint8_t> bytes) override {
    std::lock_guard lock(mu_);
    if (off_) return core::Fail("the machine is off");
    RETURN_IF_ERROR(WriteAtOffset(path, offset, bytes));
    unsynced_[path].push_back({offset, bytes.size()});
    Step();
    return {};
  }
  core::Status Sync(const std::filesystem::path& path) override {
    std::lock_guard lock(mu_);
    if (off_) return core::Fail("the machine is off");
    RETURN_IF_ERROR(SyncPartFile(path));
    unsynced_.erase(path);
    Step();
    return {};
  }
  bool Lost() const {
    std::lock_guard lock(mu_);
    return off_;
  }

 private:
  void Step() {
    if (--left_ != 0) return;
    for (const auto& [path, ranges] : unsynced_) {
      for (const auto& [offset, size] : ranges) {
        EXPECT_TRUE(WriteAtOffset(path, offset, std::vector<uint8_t>(size, 0)).has_value());
      }
    }
    unsynced_.clear();
    off_ = true;
  }

  mutable std::mutex mu_;
  int left_;
  bool off_ = false;
  std::map<std::filesystem::path, std::vector<std::pair<uint64_t, size_t>>> unsynced_;
};

}  // namespace zelk::desktop::downloads::testing
