// Receipt batch co-signing (POST /sign-batch): the miner signs the receipt-batch digest of
// an intent's rows only for shards it stores at the declared size, each with a valid upload
// authorization of the intent's owner or an owner's agent key whose nonce it has not accepted
// before, assigned to it on chain, while the chain lists it as an active miner under the
// request's miner id. The signature is an EIP-191 personal-message signature of the digest.
// A batch it has signed, asked again until its rows' authorisations expire (an answer lost on
// a connection that ended, the request sent once more), is signed again without its nonces
// counting as replays: the answer is the one already given, and a different batch is refused
// any nonce the miner accepted before.
//
// Refusals carry a kind that the route maps to its status: a malformed request 400, a failed
// chain query 502, no free lookup slot 429, any other refusal 403.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "cmd/zelk-miner/intake/sign_batch_request.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"
#include "platform/http/cancel_token.h"

namespace zelk::miner {

class Miner;
class UploadAuthorizer;

inline constexpr uint64_t kMaxSignBatchBody = uint64_t{1} << 20;
inline constexpr size_t kMaxBatchRows = 128;
// The signed batches remembered at most (the soonest to expire give way).
inline constexpr size_t kRememberedBatches = 1024;

inline constexpr core::ErrorKind kBatchBadRequest{"signbatch", 1};
inline constexpr core::ErrorKind kBatchUpstream{"signbatch", 2};
inline constexpr core::ErrorKind kBatchBusy{"signbatch", 3};

struct SignedBatch {
  uint32_t miner_id = 0;
  std::string batch_hash;  // "0x" + 64 lower-case digits
  std::string signature;   // "0x" + 130 lower-case digits, v = 0 or 1
};

class BatchSigner {
 public:
  // Both outlive the signer; the signer shares the authorizer's replay cache and slots.
  BatchSigner(Miner& miner, UploadAuthorizer& auth);

  [[nodiscard]] core::Result<SignedBatch> Sign(const http::CancelToken& cancel,
                                               const SignBatchRequest& req);

 private:
  // Whether the batch of digest `key` was signed and its authorisations still live.
  bool SignedBefore(const std::string& key, int64_t now_unix);
  void RememberSigned(const std::string& key, int64_t expiry_unix, int64_t now_unix);

  Miner& miner_;
  UploadAuthorizer& auth_;
  core::Mutex mu_;
  // Digest (hex) of each batch signed, to the latest expiry of its rows' authorisations.
  std::map<std::string, int64_t> signed_ GUARDED_BY(mu_);
};

// 400, 502, 429 by kind (through wrapping), else 403.
int BatchErrorStatus(const core::Error& e);

}  // namespace zelk::miner
