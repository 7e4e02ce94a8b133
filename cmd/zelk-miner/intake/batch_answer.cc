/*
 * Takes a batch slot, reads and parses the body, has the signer sign it and turns every outcome
 * into a status and a JSON body; the caller supplies the transport through read_body.
 */
#include "cmd/zelk-miner/intake/batch_answer.h"

#include <optional>

#include "cmd/zelk-miner/core/miner.h"

namespace zelk::miner {

BatchAnswer AnswerSignBatch(Miner& miner, BatchSigner& signer, Slots& slots,
                            const http::CancelToken& cancel,
                            const std::function<core::Result<std::string>()>& read_body) {
  if (!slots.TryAcquire()) {
    return {429, {{"error", "too many concurrent batch signs; retry shortly"}}};
  }
  // Made only once a slot was taken, so the 429 return has none to give back.
  SlotHold hold(slots);
  const core::Result<std::string> body = read_body();
  // Read and parse failures both fill decode_error and leave req empty, so one check answers 400
  // for either.
  std::optional<SignBatchRequest> req;
  std::string decode_error;
  if (!body) {
    decode_error = body.error().Text();
  } else if (auto parsed = ParseSignBatchRequest(*body)) {
    req = std::move(*parsed);
  } else {
    decode_error = parsed.error().Text();
  }
  if (!req) return {400, {{"error", "invalid batch document: " + decode_error}}};
  auto signed_batch = signer.Sign(cancel, *req);
  if (!signed_batch) {
    return {BatchErrorStatus(signed_batch.error()),
            {{"error", miner.Store().PeerText(signed_batch.error())}}};
  }
  return {200,
          {{"miner_id", signed_batch->miner_id},
           {"batch_hash", signed_batch->batch_hash},
           {"signature", signed_batch->signature}}};
}

}  // namespace zelk::miner
