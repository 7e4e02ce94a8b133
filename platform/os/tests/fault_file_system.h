// A file system that fails one chosen step of a write with a chosen errno, over the local one
// (the tests of the atomic write and of the stores and state files that use it). A write at an
// offset fails at kCreate (its open), kAppend, kShortAppend (half its bytes written) or kSync.
// The step may be changed between writes (Arm), so a test can let some writes through first.
#pragma once

#include <cerrno>
#include <memory>
#include <string>

#include "platform/core/status_macros.h"
#include "platform/os/errno_error.h"
#include "platform/os/file_system.h"

namespace zelk::os::testing {

enum class FaultStep { kNone, kCreate, kAppend, kShortAppend, kSync, kClose, kRename, kSyncDir };

class FaultFileSystem final : public os::FileSystem {
 public:
  FaultFileSystem(FaultStep step, int err) : step_(step), err_(err) {}

  // Fails `step` with `err` from now on (kNone: nothing).
  void Arm(FaultStep step, int err) {
    step_ = step;
    err_ = err;
  }

  core::Result<std::unique_ptr<os::WritableFile>> CreateNew(const std::string& path,
                                                            uint32_t perm) override {
    if (step_ == FaultStep::kCreate) return Fail("open " + path);
    auto f = os::LocalFileSystem().CreateNew(path, perm);
    if (!f) return f;
    return std::unique_ptr<os::WritableFile>(std::make_unique<File>(*this, std::move(*f)));
  }
  core::Status WriteAt(const std::string& path, uint32_t perm, core::ByteView data,
                       uint64_t offset) override {
    if (step_ == FaultStep::kCreate) return Fail("open " + path);
    if (step_ == FaultStep::kAppend) return Fail("write " + path);
    if (step_ == FaultStep::kShortAppend) {
      if (auto st = os::LocalFileSystem().WriteAt(path, perm, data.first(data.size() / 2), offset);
          !st) {
        return st;
      }
      return Fail("write " + path);
    }
    RETURN_IF_ERROR(os::LocalFileSystem().WriteAt(path, perm, data, offset));
    if (step_ == FaultStep::kSync) return Fail("sync " + path);
    return {};
  }
  core::Status Rename(const std::string& from, const std::string& to) override {
    if (step_ == FaultStep::kRename) return Fail("rename " + from + " " + to);
    return os::LocalFileSystem().Rename(from, to);
  }
  core::Status Remove(const std::string& path) override {
    return os::LocalFileSystem().Remove(path);
  }
  core::Status SyncDir(const std::string& dir) override {
    if (step_ == FaultStep::kSyncDir) return Fail("sync " + dir);
    return os::LocalFileSystem().SyncDir(dir);
  }

 private:
  class File final : public os::WritableFile {
   public:
    File(FaultFileSystem& fs, std::unique_ptr<os::WritableFile> inner)
        : fs_(fs), inner_(std::move(inner)) {}
    core::Status Append(core::ByteView data) override {
      if (fs_.step_ == FaultStep::kAppend) return fs_.Fail("write");
      if (fs_.step_ == FaultStep::kShortAppend) {
        // Half the bytes reach the file, then the volume is full.
        if (auto st = inner_->Append(data.first(data.size() / 2)); !st) return st;
        return fs_.Fail("write");
      }
      return inner_->Append(data);
    }
    core::Status Sync() override {
      if (fs_.step_ == FaultStep::kSync) return fs_.Fail("sync");
      return inner_->Sync();
    }
    core::Status Close() override {
      auto st = inner_->Close();
      if (fs_.step_ == FaultStep::kClose) return fs_.Fail("close");
      return st;
    }

   private:
    FaultFileSystem& fs_;
    std::unique_ptr<os::WritableFile> inner_;
  };

  std::unexpected<core::Error> Fail(const std::string& what) const {
    return core::Fail(os::ErrnoError(what, err_));
  }

  FaultStep step_;
  int err_;
};

}  // namespace zelk::os::testing
