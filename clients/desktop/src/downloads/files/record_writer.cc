#include "clients/desktop/src/downloads/files/record_writer.h"

#include "clients/desktop/src/downloads/files/file_ops.h"
#include "platform/os/dir_sync.h"

namespace zelk::desktop::downloads {

core::Status RecordWriter::Save(RecordStamp stamp, const nlohmann::ordered_json& record,
                                AfterCrash after_crash) {
  core::SharedLock files(files_mu_);
  core::MutexLock lock(mu_);
  if (stamp.owner < floor_) return {};
  if (written_ && stamp <= last_) return Covered(after_crash);
  std::shared_ptr<Batch> mine;
  if (writing_ && stamp <= writing_->stamp &&
      (after_crash == AfterCrash::kNewestOrEarlier || writing_->after_crash == AfterCrash::kNewest)) {
    mine = writing_;  // a record at least as new is being written
  } else {
    if (!waiting_) {
      waiting_ = std::make_shared<Batch>();
      waiting_->stamp = stamp;
      waiting_->record = record;
    } else if (waiting_->stamp < stamp) {
      waiting_->stamp = stamp;
      waiting_->record = record;
    }
    if (after_crash == AfterCrash::kNewest) waiting_->after_crash = AfterCrash::kNewest;
    mine = waiting_;
  }
  // The first save to find no write under way writes the waiting batch (its own, or one its
  // own is part of); the others wait for it.
  while (!mine->done) {
    if (writing_) {
      ++waiters_;
      written_cv_.wait(lock.native());
      --waiters_;
      continue;
    }
    writing_ = std::move(waiting_);
    const std::shared_ptr<Batch> batch = writing_;
    if (written_ && batch->stamp <= last_) {
      batch->result = Covered(batch->after_crash);  // a newer one was written meanwhile
    } else {
      lock.Unlock();
      core::Status written = WriteJsonAtomically(path_, batch->record, fs_, batch->after_crash);
      lock.Lock();
      if (written) {
        last_ = batch->stamp;
        written_ = true;
        directory_left_ = batch->after_crash == AfterCrash::kNewestOrEarlier;
      }
      batch->result = std::move(written);
    }
    batch->done = true;
    writing_.reset();
    written_cv_.notify_all();
  }
  return mine->result;
}

core::Status RecordWriter::Covered(AfterCrash after_crash) {
  if (after_crash == AfterCrash::kNewestOrEarlier || !directory_left_) return {};
  // The newer record was renamed into place without the directory's flush: flushed now, so it
  // stands a crash as this save asked.
  std::string dir = path_.parent_path().string();
  if (dir.empty()) dir = ".";
  if (auto st = fs_.SyncDir(dir); !st && !os::IsUnsupportedDirSync(st.error())) {
    return core::Fail(core::Error::Wrap("cannot replace sidecar", st.error()));
  }
  directory_left_ = false;
  return {};
}

size_t RecordWriter::WaitingSaves() {
  core::MutexLock lock(mu_);
  return waiters_;
}

void RecordWriter::RetireAndRemove(uint64_t floor, const std::vector<std::filesystem::path>& files) {
  core::ExclusiveLock exclusive(files_mu_);
  core::MutexLock lock(mu_);
  if (floor > floor_) floor_ = floor;
  if (written_ && last_.owner < floor_) written_ = false;
  for (const auto& f : files) RemoveFileIfExists(f);
}

core::Status RecordWriter::WriteData(uint64_t owner, const std::function<core::Status()>& write,
                                     const core::Error& refused) {
  core::SharedLock files(files_mu_);
  {
    core::MutexLock lock(mu_);
    if (owner < floor_) return core::Fail(refused);
  }
  return write();
}

std::shared_ptr<RecordWriter> RecordWriters::For(const std::filesystem::path& path) {
  core::MutexLock lock(mu_);
  auto& w = writers_[path];
  if (!w) w = std::make_shared<RecordWriter>(path, fs_);
  return w;
}

uint64_t RecordWriters::NextOwner() {
  core::MutexLock lock(mu_);
  return next_owner_++;
}

}  // namespace zelk::desktop::downloads
