// The one writer of a record file (a session file or a shard manifest). Saves of one file are
// serialised, and each carries the stamp of the state it was built from, (owner, revision): an
// owner is one session or entry (a later one has a larger number), a revision one change of
// it. A save whose stamp is not newer than the last one written is dropped, so a stale write
// still in flight never replaces a newer record, and a save of an owner that has been retired
// (cancelled, or replaced by a later start) never brings its file back. Saves that arrive while
// another is being written wait together, and the newest of them is written once for all: a
// file of several writers is flushed to the disk once per write, not once per save.
#pragma once

#include <compare>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "clients/desktop/src/downloads/files/file_ops.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"
#include "platform/os/file_system.h"

namespace zelk::desktop::downloads {

struct RecordStamp {
  uint64_t owner = 0;
  uint64_t revision = 0;
  auto operator<=>(const RecordStamp&) const = default;
};

class RecordWriter {
 public:
  // `fs` is a seam for tests (the local file system when null).
  explicit RecordWriter(std::filesystem::path path, os::FileSystem* fs = nullptr)
      : path_(std::move(path)), fs_(fs != nullptr ? *fs : os::LocalFileSystem()) {}

  // Writes `record` (WriteJsonAtomically) unless a save of a stamp at least as new was
  // written, or the owner is below the retired floor; a dropped save is no error. A save made
  // while another is written waits for it, and is then written with the newest of those that
  // waited (their records replaced by the newest one's): it returns once a record at least as
  // new as its own has been written, or that write's failure.
  // `after_crash` as WriteJsonAtomically takes it; saves written as one keep the record of the
  // newest and the directory's flush when any of them asked for it.
  core::Status Save(RecordStamp stamp, const nlohmann::ordered_json& record,
                    AfterCrash after_crash = AfterCrash::kNewest) EXCLUDES(files_mu_, mu_);
  // From now on only owners of at least `floor` may write; then, with no save in flight,
  // removes `files` (failures ignored).
  void RetireAndRemove(uint64_t floor, const std::vector<std::filesystem::path>& files)
      EXCLUDES(files_mu_, mu_);
  // Runs `write` (a write into the record's data file) unless `owner` has been retired; a
  // retired owner gets `refused`. Writes of live owners run side by side; a retirement waits
  // for them, so no write of a retired owner lands after the files were removed or remade.
  core::Status WriteData(uint64_t owner, const std::function<core::Status()>& write,
                         const core::Error& refused) EXCLUDES(files_mu_, mu_);

  const std::filesystem::path& Path() const { return path_; }
  // The saves now waiting for another's write to end (for tests).
  size_t WaitingSaves() EXCLUDES(mu_);

 private:
  // Saves waiting to be written as one: the newest record among them, and once written, the
  // write's result.
  struct Batch {
    RecordStamp stamp;
    nlohmann::ordered_json record;
    AfterCrash after_crash = AfterCrash::kNewestOrEarlier;
    bool done = false;
    core::Status result;
  };

  // What a save whose record is covered by one already written answers: for a save asking
  // kNewest after a write that left the directory unflushed, that flush.
  core::Status Covered(AfterCrash after_crash) REQUIRES(mu_);

  const std::filesystem::path path_;
  os::FileSystem& fs_;
  // Shared by data writes and saves, exclusive for a retirement; taken before mu_.
  core::SharedMutex files_mu_;
  core::Mutex mu_;
  RecordStamp last_ GUARDED_BY(mu_);
  bool written_ GUARDED_BY(mu_) = false;
  bool directory_left_ GUARDED_BY(mu_) = false;  // the last write left the directory unflushed
  uint64_t floor_ GUARDED_BY(mu_) = 0;
  std::condition_variable written_cv_;
  std::shared_ptr<Batch> writing_ GUARDED_BY(mu_);  // the batch being written, if any
  std::shared_ptr<Batch> waiting_ GUARDED_BY(mu_);  // the saves that came meanwhile
  size_t waiters_ GUARDED_BY(mu_) = 0;
};

// The writers of every record file, one per path, for the life of the manager.
class RecordWriters {
 public:
  // `fs` is a seam for tests (the local file system when null); it outlives the object.
  explicit RecordWriters(os::FileSystem* fs = nullptr) : fs_(fs) {}

  std::shared_ptr<RecordWriter> For(const std::filesystem::path& path) EXCLUDES(mu_);
  // A fresh owner number, larger than every one given before.
  uint64_t NextOwner() EXCLUDES(mu_);

 private:
  os::FileSystem* const fs_;
  core::Mutex mu_;
  std::map<std::filesystem::path, std::shared_ptr<RecordWriter>> writers_ GUARDED_BY(mu_);
  uint64_t next_owner_ GUARDED_BY(mu_) = 1;
};

}  // namespace zelk::desktop::downloads
