// The miner's side of the shard network's protocols, over the same intake as the HTTP routes:
//   Authorize  the upload protocol's check before any body byte is read
//   Upload     the upload protocol's handler: a whole shard, or one chunk of a staged one
//   Fetch      the fetch protocol's shard reader
//   SignBatch  the batch protocol's co-signature (the same answer as POST /sign-batch)
// Uploads take a slot of the miner's upload limiter, which the HTTP upload route shares; they
// are not counted in the upload counters of GET /metrics, which count the HTTP route's replies.
//
// Thread-safe: the protocol servers call it from one thread per stream.
#pragma once

#include <string_view>

#include "cmd/zelk-miner/intake/batch_answer.h"
#include "cmd/zelk-miner/intake/chunked_staging.h"
#include "cmd/zelk-miner/intake/slots.h"
#include "cmd/zelk-miner/intake/serve_gate.h"
#include "cmd/zelk-miner/intake/upload_authorizer.h"
#include "cmd/zelk-miner/intake/upload_intake.h"
#include "p2pnet/shard_messages.h"
#include "p2pnet/shard_upload.h"

namespace zelk::miner {

class Miner;

class P2PIntake {
 public:
  // All outlive the intake.
  P2PIntake(Miner& miner, UploadAuthorizer& auth, UploadIntake& intake, ChunkStaging& staging,
            ServeGate& gate, Slots& uploads, BatchSigner& signer, Slots& sign_batches)
      : miner_(miner), auth_(auth), intake_(intake), staging_(staging), gate_(gate),
        uploads_(uploads), signer_(signer), sign_batches_(sign_batches) {}

  // Errors (the client's status 2 text): "invalid upload document: %w", "upload document must
  // not carry data_base64 over p2p", "shard size is required for upload auth", "intent id is
  // required", and the signature and assignment checks' own. A continuation chunk (offset > 0)
  // is checked for its assignment only.
  [[nodiscard]] core::Status Authorize(libp2p::Deadline deadline, std::string_view meta,
                                       int64_t size, int64_t offset, bool final);
  // Stages or accepts under the owner "peer:<uploading peer>". Answer: the receipt JSON for a
  // whole shard or a final chunk, {"received": n} for another chunk. Errors: the document
  // errors of Authorize, "too many concurrent uploads; retry shortly", and the intake's.
  [[nodiscard]] core::Result<core::Bytes> Upload(const p2pnet::UploadContext& ctx,
                                                 std::string_view meta, core::ByteView body,
                                                 int64_t offset, bool final);
  // Errors: "shard's deal is not servable", HashFromCID's, "shard request needs a hash or a
  // sha2-256 cid", the store's, VerifyShard's. Counts each served shard.
  [[nodiscard]] core::Result<core::Bytes> Fetch(libp2p::Deadline deadline,
                                                const p2pnet::ShardRequest& req);
  // AnswerSignBatch of the document, sharing the HTTP route's slots.
  BatchAnswer SignBatch(libp2p::Deadline deadline, std::string_view body);

 private:
  http::CancelToken Token(libp2p::Deadline deadline) const;
  // `e` as a remote peer may read it (ShardStore::PeerText), recognisable as `e`.
  core::Error PeerError(const core::Error& e) const;

  Miner& miner_;
  UploadAuthorizer& auth_;
  UploadIntake& intake_;
  ChunkStaging& staging_;
  ServeGate& gate_;
  Slots& uploads_;
  BatchSigner& signer_;
  Slots& sign_batches_;
};

// The upload document of a shard network upload. Errors: "invalid upload document: %w",
// "upload document must not carry data_base64 over p2p".
[[nodiscard]] core::Result<UploadRequest> ParseP2PUploadDocument(std::string_view meta);

}  // namespace zelk::miner
