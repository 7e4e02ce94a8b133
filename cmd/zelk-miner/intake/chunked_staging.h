// Chunked and resumable uploads: each chunk is appended to the shard's staging file
// (<shard path>.part, 0600) at exactly the staged size; the final chunk runs the whole-shard
// acceptance over the assembled bytes, and the staging files go whatever its outcome.
//
// Owner file (<shard path>.part.part.owner, 0600, no line end): the client that began the
// staged upload, "ip:<host>" or "peer:<id>", followed by " signer:<EIP-55 address>" when its
// first chunk carried a verified authorization. Later chunks must come from the same client;
// they need no envelope of their own (the first chunk's authorization covers the upload, however
// long it takes), but one that carries an envelope must be signed by the first chunk's signer:
// every upload relayed by a gateway shares one IP address, so the signer tells two uploaders
// behind it apart. Refusals: "shard %q of intent %q is being uploaded by another client",
// "shard %q of intent %q was begun by signer %s; this chunk is signed by %s", and
// "upload auth: %w" for an envelope whose signer cannot be recovered.
//
// Chunks of one shard are handled one at a time under its staging lock, keyed by the
// normalised intent and shard keys (so two spellings of one hash are one key); chunks of
// different shards run in parallel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/zelk-miner/intake/upload_intake.h"
#include "platform/core/mutex.h"

namespace zelk::miner {

// The identity of a chunk at another offset than the staged size: the route answers 409
// with `received` = the staged size.
inline constexpr core::ErrorKind kOffsetMismatch{"staging", 1};
// The largest staged shard.
inline constexpr int64_t kMaxStagedShard = int64_t{64} << 20;

// The staging lock's key: the intent and shard keys as the staging paths use them, so two
// spellings of one shard hash ("0xAB..", "ab..") or of one intent id ("intent_ab..", "ab..")
// share one lock; a text with no key keeps its own spelling.
std::string StagingLockKey(std::string_view intent, std::string_view shard);

struct ChunkOutcome {
  int64_t received = 0;  // bytes staged (for a mismatch, those already staged)
  std::optional<legacysign::MinerReceipt> receipt;
  std::optional<core::Error> error;
};

class ChunkStaging {
 public:
  // `intake` outlives the staging.
  explicit ChunkStaging(UploadIntake& intake);

  // `owner` is the client's identity ("ip:..." or "peer:..."; empty binds nothing).
  ChunkOutcome AcceptChunk(const http::CancelToken& cancel, std::string_view owner,
                           core::ByteView chunk, int64_t offset, bool final,
                           bool already_authorized, const UploadRequest& doc);

  // The staging file's size; 0 when refused, missing or not a file.
  int64_t PartialSize(std::string_view intent, std::string_view shard) const;
  // The owner file's content, "" when missing or unreadable.
  std::string StagingOwner(std::string_view intent, std::string_view shard) const;
  // The client part of an owner text (before " signer:").
  static std::string_view OwnerClient(std::string_view owner);

 private:
  struct LockEntry {
    std::mutex mu;
    int refs = 0;
  };
  class StagingLock;
  StagingLock Lock(std::string_view intent, std::string_view shard);

  core::Status Bind(std::string_view intent, std::string_view shard, const std::string& owner,
                    bool replace);
  // A later chunk: from the client that began the upload and, when the first chunk was signed
  // and this one carries an envelope, signed by the same key.
  core::Status RequireOwner(std::string_view intent, std::string_view shard,
                            const std::string& client, const UploadRequest& doc);
  // The staged count after the write, or the error with the count to report.
  ChunkOutcome WriteChunk(std::string_view intent, std::string_view shard, int64_t offset,
                          core::ByteView chunk, int64_t declared);
  void Discard(std::string_view intent, std::string_view shard);

  UploadIntake& intake_;
  core::Mutex mu_;
  std::map<std::string, std::unique_ptr<LockEntry>> locks_ GUARDED_BY(mu_);
};

}  // namespace zelk::miner
