// The local file system as the base of a test's file system that changes one or two of its
// steps (holds a write back, counts them, fails one): every call the test does not override
// goes to os::LocalFileSystem().
#pragma once

#include <memory>
#include <string>

#include "platform/os/file_system.h"

namespace zelk::os::testing {

class OverLocalFileSystem : public os::FileSystem {
 public:
  core::Result<std::unique_ptr<os::WritableFile>> CreateNew(const std::string& path,
                                                            uint32_t perm) override {
    return os::LocalFileSystem().CreateNew(path, perm);
  }
  core::Status WriteAt(const std::string& path, uint32_t perm, core::ByteView data,
                       uint64_t offset) override {
    return os::LocalFileSystem().WriteAt(path, perm, data, offset);
  }
  core::Status Rename(const std::string& from, const std::string& to) override {
    return os::LocalFileSystem().Rename(from, to);
  }
  core::Status Remove(const std::string& path) override { return os::LocalFileSystem().Remove(path); }
  core::Status SyncDir(const std::string& dir) override { return os::LocalFileSystem().SyncDir(dir); }
};

}  // namespace zelk::os::testing
