// The answer to a receipt batch document (POST /sign-batch), the same for the HTTP route and the
// shard network's batch protocol (a miner behind a NAT is asked through its relay circuit):
// 429 when none of the 8 batch slots is free (before the body is read), 400 "invalid batch
// document: %s" for a body that cannot be read or parsed, BatchErrorStatus's status and the error as a peer may read it for a
// refusal, else 200 {"miner_id", "batch_hash", "signature"}.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "cmd/zelk-miner/intake/sign_batch.h"
#include "cmd/zelk-miner/intake/slots.h"
#include "platform/core/error.h"
#include "platform/http/cancel_token.h"

namespace zelk::miner {

struct BatchAnswer {
  int status = 200;
  nlohmann::json body;
};

BatchAnswer AnswerSignBatch(Miner& miner, BatchSigner& signer, Slots& slots,
                            const http::CancelToken& cancel,
                            const std::function<core::Result<std::string>()>& read_body);

}  // namespace zelk::miner
