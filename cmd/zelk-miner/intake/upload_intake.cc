#include "cmd/zelk-miner/intake/upload_intake.h"

#include <cerrno>
#include <cstring>

#include "cmd/zelk-miner/core/disk_guard.h"
#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/intake/receipt_builder.h"
#include "cmd/zelk-miner/store/shard_hash_rules.h"
#include "p2pnet/shard_verify.h"
#include "platform/os/storage_full.h"

namespace zelk::miner {
namespace {

Acceptance Refused(int status, core::Error e) { return {status, std::nullopt, std::move(e)}; }
Acceptance Refused(int status, std::string_view text) {
  return Refused(status, core::Error::New(std::string(text)));
}

}  // namespace

UploadIntake::UploadIntake(Miner& miner, UploadAuthorizer& auth) : miner_(miner), auth_(auth) {}

Acceptance UploadIntake::AcceptUpload(const http::CancelToken& cancel, core::ByteView shard,
                                      bool already_authorized, UploadRequest doc,
                                      const ShardDigests* digests,
                                      ArrivingShardFile* early) {
  DiskGuard* disk = miner_.disk.load();
  if (disk != nullptr && disk->Low()) return Refused(507, DataVolumeNearlyFull());
  const int64_t n = static_cast<int64_t>(shard.size());
  if (doc.shard_size >= 1 && doc.shard_size != n) return Refused(400, "shard size mismatch");
  // Both digests in one pass where the caller has none: the shard hash may name either, and
  // the raw CID below needs the whole-shard one.
  ShardDigests own;
  if (digests == nullptr) {
    own = DigestsOf(shard);
    digests = &own;
  }
  auto resolved = ResolveShardHash(doc.shard_hash, *digests);
  if (!resolved) return Refused(400, resolved.error());
  doc.shard_hash = resolved->hash;
  doc.leaf_size = resolved->leaf_size;
  if (doc.shard_size <= 0) doc.shard_size = n;
  if (already_authorized) {
    if (auto st = auth_.AuthorizeAssignment(cancel, n, nullptr, doc); !st) {
      return Refused(400, st.error());
    }
  } else if (auto st = auth_.AuthorizeUpload(cancel, n, doc); !st) {
    return Refused(400, st.error());
  }
  // A CID the client names goes into the signed receipt, so it must name these bytes.
  if (!doc.shard_cid.empty()) {
    if (auto st = p2pnet::VerifyShard("", doc.shard_cid, shard); !st) {
      return Refused(400, st.error());
    }
  }
  const std::string cid =
      !doc.shard_cid.empty() ? doc.shard_cid : RawCIDForHash(digests->sha256_hex);
  std::optional<Reservation> reservation;
  if (early != nullptr) reservation = early->TakeRoomFor(shard);
  if (!reservation) reservation = TryReserveOn(miner_.disk.load(), shard.size());
  if (!reservation) return Refused(507, DataVolumeNearlyFull());
  os::AtomicFile* begun = early != nullptr ? early->FileFor(shard) : nullptr;
  if (auto st = miner_.Store().PutShard(doc.intent_id, doc.shard_hash, shard, begun); !st) {
    return Refused(500, core::Error::Wrap("store shard", st.error()));
  }
  const auto now = auth_.Clock()();
  // The bytes just stored match their name (checked above): the shard route need not check
  // them again while the file stays as written.
  miner_.Store().RecordCheck(miner_.Store().ShardPath(doc.intent_id, doc.shard_hash),
                             doc.shard_hash, shard, UnixSeconds(now));
  auto receipt = BuildReceipt(miner_, shard, cid, doc, now);
  if (!receipt) return Refused(500, core::Error::Wrap("build receipt", receipt.error()));
  return {201, std::move(*receipt), std::nullopt};
}

bool IsStorageClassError(const core::Error& e) {
  return e.Is(kDataVolumeNearlyFull) || os::IsStorageFull(e);
}

}  // namespace zelk::miner
