// Acceptance of a complete shard (`acceptUploadWith`), which every way of uploading ends in:
// disk state, declared size, shard hash, assignment and authorization, disk reservation, the
// atomic store and the signed receipt. Every refusal leaves the store as it was, except a
// failed receipt after a successful store, which leaves the stored shard in place.
//
// Thread-safe: any number of acceptances run at once; it holds no lock of its own.
#pragma once

#include <optional>
#include <string>

#include "cmd/zelk-miner/intake/arriving_shard_file.h"
#include "cmd/zelk-miner/intake/upload_authorizer.h"
#include "cmd/zelk-miner/intake/upload_request.h"
#include "cmd/zelk-miner/store/shard_digests.h"
#include "legacysign/receipt.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/http/cancel_token.h"

namespace zelk::miner {

class Miner;

struct Acceptance {
  int status = 0;  // 201 on success; 400, 500 or 507
  std::optional<legacysign::MinerReceipt> receipt;
  std::optional<core::Error> error;
};

class UploadIntake {
 public:
  // Both outlive the intake; the shards go to the miner's store.
  UploadIntake(Miner& miner, UploadAuthorizer& auth);

  // `already_authorized`: the envelope was verified for this upload before (a chunked
  // upload's first chunk), so only the assignment check runs again. `digests`, when given,
  // are the shard's digests computed as it arrived (they are computed here otherwise).
  // `early`, when given, holds leading bytes of `shard` written while it arrived: a shard
  // stored is finished from that file and on the room reserved for it (the answers are the
  // same either way); the caller drops `early` after a refusal.
  Acceptance AcceptUpload(const http::CancelToken& cancel, core::ByteView shard,
                          bool already_authorized, UploadRequest doc,
                          const ShardDigests* digests = nullptr,
                          ArrivingShardFile* early = nullptr);

  UploadAuthorizer& Authorizer() { return auth_; }
  Miner& MinerRecord() { return miner_; }

 private:
  Miner& miner_;
  UploadAuthorizer& auth_;
};

// Whether a refusal is about the disk, by its kind (wrapped or not): the guard's refusal
// (kDataVolumeNearlyFull), or a write that found no space or quota left (ENOSPC, EDQUOT).
bool IsStorageClassError(const core::Error& e);

}  // namespace zelk::miner
