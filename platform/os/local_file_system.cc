/*
 * Maps the FileSystem interface onto File and the path helpers. CreateNew opens a file exclusively
 * and wraps it in a LocalWritableFile, which counts appended bytes so that write-back can be
 * started piece by piece. WriteAt instead opens, writes, syncs and closes within one call.
 */
#include <cerrno>
#include <cstdio>

#include "platform/core/status_macros.h"
#include "platform/os/dir_sync.h"
#include "platform/os/errno_error.h"
#include "platform/os/file.h"
#include "platform/os/file_system.h"

namespace zelk::os {
namespace {

class LocalWritableFile final : public WritableFile {
 public:
  explicit LocalWritableFile(File f) : file_(std::move(f)) {}
  core::Status Append(core::ByteView data) override {
    RETURN_IF_ERROR(file_.Write(data));
    appended_ += data.size();
    return {};
  }
  core::Status Sync() override { return file_.Sync(); }
  void StartWriteBack() override {
    // Covers only what was appended since the last call: after 100 bytes the range is (0, 100),
    // and after 50 more it is (100, 50). With nothing new the length is 0 and File does nothing.
    file_.StartWriteBack(started_, appended_ - started_);
    started_ = appended_;
  }
  core::Status Close() override { return file_.Close(); }

 private:
  File file_;
  uint64_t appended_ = 0;  // bytes written, all from offset 0
  uint64_t started_ = 0;   // bytes whose write-back has been started
};

class LocalFS final : public FileSystem {
 public:
  core::Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path,
                                                        uint32_t perm) override {
    ASSIGN_OR_RETURN(File f, File::Open(path, File::Mode::kWriteNew, perm));
    return std::unique_ptr<WritableFile>(std::make_unique<LocalWritableFile>(std::move(f)));
  }
  core::Status WriteAt(const std::string& path, uint32_t perm, core::ByteView data,
                       uint64_t offset) override {
    ASSIGN_OR_RETURN(File f, File::Open(path, File::Mode::kReadWriteCreate, perm));
    // On an early return the destructor of `f` closes the descriptor; bytes already written
    // remain.
    RETURN_IF_ERROR(f.WriteAt(data, offset));
    RETURN_IF_ERROR(f.Sync());
    return f.Close();
  }
  core::Status Rename(const std::string& from, const std::string& to) override {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      return core::Fail(ErrnoError("rename " + from + " " + to, errno));
    }
    return {};
  }
  core::Status Remove(const std::string& path) override { return RemoveFile(path); }
  core::Status SyncDir(const std::string& dir) override { return os::SyncDir(dir); }
};

}  // namespace

FileSystem& LocalFileSystem() {
  // Created on first use and never deleted, so the reference stays valid even in destructors that
  // run at exit.
  static LocalFS* fs = new LocalFS();
  return *fs;
}

}  // namespace zelk::os
