#include "clients/desktop/src/downloads/files/record_writer.h"

#include "clients/desktop/src/downloads/files/file_ops.h"

namespace zelk::desktop::downloads {

core::Status RecordWriter::Save(RecordStamp stamp, const nlohmann::ordered_json& record) {
  core::SharedLock files(files_mu_);
  core::MutexLock lock(mu_);
  if (stamp.owner < floor_) return {};
  if (written_ && stamp <= last_) return {};
  auto written = WriteJsonAtomically(path_, record);
  if (!written) return written;
  last_ = stamp;
  written_ = true;
  return {};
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
  if (!w) w = std::make_shared<RecordWriter>(path);
  return w;
}

uint64_t RecordWriters::NextOwner() {
  core::MutexLock lock(mu_);
  return next_owner_++;
}

}  // namespace zelk::desktop::downloads
