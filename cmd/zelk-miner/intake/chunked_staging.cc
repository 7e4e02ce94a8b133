/*
 * Assembles a shard from chunks in a staging file and hands the result to the upload intake.
 * AcceptChunk drives it: under the shard's lock it settles who owns the upload (Bind for a first
 * chunk, RequireOwner for a later one), appends through WriteChunk and, on the final chunk, reads
 * the file back for acceptance. Progress is not kept in memory: the next offset is the staging
 * file's size and the owner is the owner file's text. Only the lock table is shared between tasks,
 * under mu_.
 */
#include "cmd/zelk-miner/intake/chunked_staging.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "cmd/zelk-miner/core/disk_guard.h"
#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/store/shard_keys.h"
#include "cmd/zelk-miner/store/private_dir.h"
#include "p2pnet/chunk_offset.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/eth/address.h"
#include "platform/os/errno_error.h"
#include "platform/os/file.h"

namespace zelk::miner {
namespace {

// Owner files on disk carry this text, so after a change to it OwnerClient would return the whole
// line of an older signed one and its client's next chunk would be refused.
constexpr std::string_view kSignerMark = " signer:";

std::string OtherClient(std::string_view intent, std::string_view shard) {
  return "shard " + core::Quote(shard) + " of intent " + core::Quote(intent) +
         " is being uploaded by another client";
}

ChunkOutcome Failed(int64_t received, core::Error e) {
  return {received, std::nullopt, std::move(e)};
}

std::string ParentOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace

// Holds one key's entry locked; the map keeps an entry only while a task holds or waits.
class ChunkStaging::StagingLock {
 public:
  // Lock has already counted this holder in refs, so the entry cannot be erased while the
  // constructor waits for its mutex.
  StagingLock(ChunkStaging& s, std::string key, LockEntry* e) : s_(s), key_(std::move(key)), e_(e) {
    e_->mu.lock();
  }
  StagingLock(const StagingLock&) = delete;
  ~StagingLock() {
    // The mutex is released before the count drops, as erasing the entry destroys it and a locked
    // mutex must not be destroyed. Lock raises refs under the same mu_, so a count of 0 means
    // nobody holds or waits.
    e_->mu.unlock();
    std::lock_guard lock(s_.mu_);
    if (--e_->refs == 0) s_.locks_.erase(key_);
  }

 private:
  ChunkStaging& s_;
  std::string key_;
  LockEntry* e_;
};

ChunkStaging::ChunkStaging(UploadIntake& intake) : intake_(intake) {}

std::string_view ChunkStaging::OwnerClient(std::string_view owner) {
  // Without a mark, find gives npos and the whole text is the client; "ip:h signer:0xAB" gives
  // "ip:h".
  return owner.substr(0, owner.find(kSignerMark));
}

std::string StagingLockKey(std::string_view intent, std::string_view shard) {
  const std::string ik = CanonicalIntentKey(intent), sk = ShardKey(shard);
  return (ik.empty() ? std::string(intent) : ik) + "/" + (sk.empty() ? std::string(shard) : sk);
}

ChunkStaging::StagingLock ChunkStaging::Lock(std::string_view intent, std::string_view shard) {
  std::string key = StagingLockKey(intent, shard);
  LockEntry* e;
  {
    core::MutexLock lock(mu_);
    auto& slot = locks_[key];
    if (!slot) slot = std::make_unique<LockEntry>();
    ++slot->refs;
    e = slot.get();
  }
  // Waits for the shard's mutex with mu_ already released, so one busy shard does not block the
  // table for others. The object is built directly in the caller's variable, since it cannot be
  // copied.
  return StagingLock(*this, std::move(key), e);
}

// The result doubles as the offset the next chunk must have, so 0 also tells a client to start
// from the beginning.
int64_t ChunkStaging::PartialSize(std::string_view intent, std::string_view shard) const {
  const std::string path = intake_.MinerRecord().Store().PartialPath(intent, shard);
  if (path.empty()) return 0;
  auto info = os::StatPath(path);
  if (!info || info->is_directory) return 0;
  return static_cast<int64_t>(info->size);
}

std::string ChunkStaging::StagingOwner(std::string_view intent, std::string_view shard) const {
  const std::string path = intake_.MinerRecord().Store().PartialOwnerPath(intent, shard);
  if (path.empty()) return "";
  auto text = os::ReadFileLimited(path, 4096);
  return text ? *text : "";
}

void ChunkStaging::Discard(std::string_view intent, std::string_view shard) {
  // Removal is best effort: the error_code overload reports a failure in ec, which is not looked
  // at.
  std::error_code ec;
  for (const std::string& p : {intake_.MinerRecord().Store().PartialPath(intent, shard),
                               intake_.MinerRecord().Store().PartialOwnerPath(intent, shard)}) {
    if (!p.empty()) std::filesystem::remove(p, ec);
  }
}

core::Status ChunkStaging::Bind(std::string_view intent, std::string_view shard,
                                const std::string& owner, bool replace) {
  const std::string path = intake_.MinerRecord().Store().PartialOwnerPath(intent, shard);
  if (owner.empty() || path.empty()) return {};
  const std::string current = StagingOwner(intent, shard);
  // The same owner keeps its staged bytes, so when it repeats a first chunk, WriteChunk's offset
  // check refuses it and reports how much is already there.
  if (current == owner) return {};
  if (!current.empty() && !replace) return core::Fail(OtherClient(intent, shard));
  // Bytes staged by another client, or without an owner, are never adopted by a new binding.
  if (replace) Discard(intent, shard);
  if (auto st = MakePrivateDir(ParentOf(path)); !st) return st;
  std::error_code ec;
  // The 0600 mode applies only to a file that the open creates, so an old owner file is removed
  // first.
  std::filesystem::remove(path, ec);
  auto f = os::File::Open(path, os::File::Mode::kReadWriteCreate, 0600);
  if (!f) return core::Fail(f.error());
  // Matters when the removal failed: a shorter owner written over a longer one would otherwise
  // keep the old text's tail.
  RETURN_IF_ERROR(f->Truncate(0));
  RETURN_IF_ERROR(f->WriteAt(
      core::ByteView(reinterpret_cast<const uint8_t*>(owner.data()), owner.size()), 0));
  return f->Close();
}

core::Status ChunkStaging::RequireOwner(std::string_view intent, std::string_view shard,
                                        const std::string& client, const UploadRequest& doc) {
  if (client.empty()) return {};
  const std::string current = StagingOwner(intent, shard);
  if (current.empty()) return Bind(intent, shard, client, false);
  if (OwnerClient(current) != client) return core::Fail(OtherClient(intent, shard));
  const size_t mark = current.find(kSignerMark);
  // An unsigned later chunk rides on the first chunk's authorization; a signed one must be
  // signed by the same key.
  if (mark == std::string::npos || !doc.auth) return {};
  auto signer = intake_.Authorizer().EnvelopeSigner(doc, doc.shard_size);
  if (!signer) return core::Fail(core::Error::Wrap("upload auth", signer.error()));
  const std::string_view began = std::string_view(current).substr(mark + kSignerMark.size());
  const std::string signed_by = eth::ChecksumHex(*signer);
  // Letter case in an EIP-55 address is only a checksum, so addresses that differ in case alone
  // are the same signer.
  if (!core::EqualFoldASCII(began, signed_by)) {
    return core::Fail("shard " + core::Quote(shard) + " of intent " + core::Quote(intent) +
                      " was begun by signer " + std::string(began) +
                      "; this chunk is signed by " + signed_by);
  }
  return {};
}

ChunkOutcome ChunkStaging::WriteChunk(std::string_view intent, std::string_view shard,
                                      int64_t offset, core::ByteView chunk, int64_t declared) {
  const std::string path = intake_.MinerRecord().Store().PartialPath(intent, shard);
  if (path.empty()) {
    return Failed(0, core::Error::New("refusing to stage shard " + core::Quote(shard) +
                                      " for intent " + core::Quote(intent)));
  }
  const int64_t staged = PartialSize(intent, shard);
  // Chunks can only extend the file: with 1000 bytes staged, offsets 900 and 1100 are both
  // refused, and 1000 is returned as the place to go on from.
  if (offset != staged) {
    return Failed(staged,
                  core::Error::OfKind(kOffsetMismatch, p2pnet::OffsetMismatchText(offset, staged)));
  }
  // A declared size outside 1 to 64 MiB falls back to 64 MiB. With 1000 declared, a 200-byte chunk
  // at offset 900 would reach 1100 and is refused. The offset equals the file's size by now, so a
  // huge one from the client cannot overflow the sum.
  const int64_t limit = declared >= 1 && declared <= kMaxStagedShard ? declared : kMaxStagedShard;
  const int64_t n = static_cast<int64_t>(chunk.size());
  if (offset + n > limit) {
    return Failed(offset, core::Error::New("staged upload would exceed the " +
                                           std::to_string(limit) + "-byte limit for this shard"));
  }
  if (auto st = MakePrivateDir(ParentOf(path)); !st) {
    intake_.MinerRecord().Store().Health().WriteFailed(st.error());
    return Failed(offset, st.error());
  }
  // Room is reserved for this chunk alone and stays held until the method returns, after the
  // write.
  auto reservation = TryReserveOn(intake_.MinerRecord().disk.load(), chunk.size());
  if (!reservation) {
    return Failed(offset, DataVolumeNearlyFull());
  }
  ShardStore& store = intake_.MinerRecord().Store();
  const core::Status written = store.WriteStaged(path, chunk, static_cast<uint64_t>(offset));
  if (!written) {
    store.Health().WriteFailed(written.error());
    // A volume that is full or refuses writes keeps nothing of the upload: its staged bytes
    // go now (not at the next restart), and the client starts afresh once the store can
    // take shards again.
    if (StoreStateOfWriteFailure(written.error())) {
      Discard(intent, shard);
      // The count is 0 to match the discarded file; the failure below keeps the upload and reports
      // the offset to retry from.
      return Failed(0, written.error());
    }
    return Failed(offset, written.error());
  }
  return {offset + n, std::nullopt, std::nullopt};
}

ChunkOutcome ChunkStaging::AcceptChunk(const http::CancelToken& cancel, std::string_view owner,
                                       core::ByteView chunk, int64_t offset, bool final,
                                       bool already_authorized, const UploadRequest& doc) {
  const int64_t n = static_cast<int64_t>(chunk.size());
  // An upload that fits in one chunk needs neither lock nor staging file and goes straight to
  // acceptance.
  if (offset <= 0 && final) {
    Acceptance a = intake_.AcceptUpload(cancel, chunk, already_authorized, doc);
    return {n, std::move(a.receipt), std::move(a.error)};
  }
  Miner& m = intake_.MinerRecord();
  if (DiskGuard* disk = m.disk.load(); disk != nullptr && disk->Low()) {
    return Failed(0, DataVolumeNearlyFull());
  }
  // Held until the method returns, so no other chunk of this shard can change the file between the
  // append, the read back and the final Discard.
  StagingLock lock = Lock(doc.intent_id, doc.shard_hash);
  std::string identity(owner);
  UploadAuthorizer& auth = intake_.Authorizer();
  if (offset <= 0) {
    if (!already_authorized) {
      auto signer = auth.AuthorizeUpload(cancel, doc.shard_size, doc);
      if (!signer) return Failed(0, signer.error());
      // An authorization may succeed without naming a signer; the owner is then the client alone.
      // An empty identity stays empty, as Bind must record nothing for it.
      if (*signer && !identity.empty()) {
        identity += std::string(kSignerMark) + eth::ChecksumHex(**signer);
      }
    }
    // In "enforce" mode a first chunk that passed authorization replaces another owner's staged
    // upload; in other modes Bind refuses it.
    if (auto st = Bind(doc.intent_id, doc.shard_hash, identity, m.upload_auth_mode == "enforce");
        !st) {
      return Failed(0, st.error());
    }
  } else if (auto st = RequireOwner(doc.intent_id, doc.shard_hash, identity, doc); !st) {
    return Failed(0, st.error());
  }
  // A negative offset was handled as a first chunk above, so it is written as offset 0.
  ChunkOutcome wrote = WriteChunk(doc.intent_id, doc.shard_hash, std::max<int64_t>(offset, 0),
                                  chunk, doc.shard_size);
  if (wrote.error || !final) return wrote;
  const std::string path = m.Store().PartialPath(doc.intent_id, doc.shard_hash);
  auto staged = os::ReadFileLimited(path, static_cast<size_t>(kMaxStagedShard));
  if (!staged) return Failed(wrote.received, staged.error());
  const int64_t have = static_cast<int64_t>(staged->size());
  // A shard_size of 0 or less skips this comparison. A short or long result is discarded, so the
  // client starts again at 0.
  if (doc.shard_size > 0 && have != doc.shard_size) {
    Discard(doc.intent_id, doc.shard_hash);
    return Failed(wrote.received, core::Error::New("shard size mismatch: received " +
                                                   std::to_string(have) + " of " +
                                                   std::to_string(doc.shard_size) + " bytes"));
  }
  Acceptance a = intake_.AcceptUpload(
      cancel, core::ByteView(reinterpret_cast<const uint8_t*>(staged->data()), staged->size()),
      true, doc);
  // Runs for a refused shard too: leftover bytes would make the same client's fresh upload at
  // offset 0 fail the offset check.
  Discard(doc.intent_id, doc.shard_hash);
  return {wrote.received, std::move(a.receipt), std::move(a.error)};
}

}  // namespace zelk::miner
