/*
 * Keeps a temporary shard file level with an upload buffer that is still filling. Offer and
 * Complete decide whether a write is due; Write opens the file on its first run and appends what
 * lies past its size. Drop sets stopped_, which nothing here clears, so later offers do nothing.
 */
#include "cmd/zelk-miner/intake/arriving_shard_file.h"

#include <utility>

namespace zelk::miner {

ArrivingShardFile::ArrivingShardFile(ShardStore& store, DiskGuard* disk, size_t capacity)
    : store_(store), disk_(disk), capacity_(capacity) {}

void ArrivingShardFile::Offer(core::ByteView settled) {
  // After 1 MiB is written, the next write waits until 2 MiB have settled.
  if (stopped_ || settled.size() < (file_ ? file_->Size() : 0) + kStep) return;
  Write(settled);
}

void ArrivingShardFile::Complete(core::ByteView shard) {
  if (stopped_ || !file_ || shard.size() <= file_->Size()) return;
  Write(shard);
}

void ArrivingShardFile::Write(core::ByteView settled) {
  const uint64_t written = file_ ? file_->Size() : 0;
  if (settled.size() > capacity_ || (file_ && settled.data() != source_)) {
    Drop();  // not the bytes this was made for
    return;
  }
  if (!file_) {
    room_ = TryReserveOn(disk_, capacity_);
    if (!room_) {
      Drop();
      return;
    }
    auto begun = store_.BeginShardFile();
    if (!begun) {
      Drop();
      return;
    }
    file_.emplace(std::move(*begun));
    source_ = settled.data();
  }
  if (!file_->Append(settled.subspan(static_cast<size_t>(written)))) {
    Drop();
    return;
  }
  file_->StartWriteBack();
}

os::AtomicFile* ArrivingShardFile::FileFor(core::ByteView shard) {
  if (!file_ || !file_->Open() || shard.data() != source_ || shard.size() < file_->Size() ||
      shard.size() > capacity_) {
    return nullptr;
  }
  return &*file_;
}

std::optional<Reservation> ArrivingShardFile::TakeRoomFor(core::ByteView shard) {
  if (FileFor(shard) == nullptr) return std::nullopt;
  // exchange leaves room_ empty, so the reservation has one owner and a later Drop does not
  // release it.
  return std::exchange(room_, std::nullopt);
}

void ArrivingShardFile::Drop() {
  stopped_ = true;
  file_.reset();
  room_.reset();
}

}  // namespace zelk::miner
