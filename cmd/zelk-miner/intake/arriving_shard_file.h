// The leading bytes of a single-shot upload's shard written to a temporary file of the store
// (ShardStore::BeginShardFile) while the rest of its body still arrives, with their write-back
// to the disk started, so that once the last byte is in only the tail is left to write and
// flush. Nothing here decides about the upload: the acceptance runs every check as before and
// hands the file to the store only for a shard it stores; every other outcome drops the object
// and with it the file.
//
// Bounded however the peer behaves: the file is made only once a first step of settled bytes
// is there, after room for the largest shard of the declared body was reserved on the disk
// guard (held until the object goes or the acceptance takes it), and it never grows beyond
// that room. A refused reservation or any failed write stops the early writing for good; the
// shard is then written whole when accepted, as without this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "cmd/zelk-miner/core/disk_guard.h"
#include "cmd/zelk-miner/store/shard_store.h"
#include "platform/core/bytes.h"
#include "platform/os/atomic_file.h"

namespace zelk::miner {

class ArrivingShardFile {
 public:
  // Bytes written at a time (and the least before the file is made).
  static constexpr size_t kStep = size_t{1} << 20;

  // `store` and `disk` (may be null: no guard) outlive the object; `capacity` bounds the file.
  ArrivingShardFile(ShardStore& store, DiskGuard* disk, size_t capacity);

  // `settled`: the shard's leading bytes so far that no longer change, in one buffer, each
  // call a longer prefix of the last (ShardStreamDecoder::Settled). Writes what is not written
  // yet once it is at least kStep bytes.
  void Offer(core::ByteView settled);
  // The whole shard, once its body has ended: where a file was begun, the rest is written now
  // whatever its size, so that its write-back runs while the upload is checked.
  void Complete(core::ByteView shard);

  // The file, when it holds leading bytes of `shard` taken from the very buffer `shard` lies
  // in (so they are `shard`'s own), and the room reserved for it covers `shard`; else null.
  os::AtomicFile* FileFor(core::ByteView shard);
  // The room reserved for the file, for a caller that stores `shard` through FileFor's file;
  // nullopt where FileFor gives null.
  std::optional<Reservation> TakeRoomFor(core::ByteView shard);

  // Removes the file now (a refusal, before its answer goes out).
  void Drop();

 private:
  ShardStore& store_;
  DiskGuard* disk_;
  size_t capacity_;
  // Writes what of `settled` is not written yet.
  void Write(core::ByteView settled);

  bool stopped_ = false;
  const uint8_t* source_ = nullptr;  // the buffer the written bytes came from
  std::optional<Reservation> room_;
  std::optional<os::AtomicFile> file_;
};

}  // namespace zelk::miner
