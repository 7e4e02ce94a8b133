// How one submission of the miner's transaction client may run beyond its usual policy: a time
// by which the transaction must be in a block, and whether its inclusion is awaited.
#pragma once

#include <chrono>
#include <optional>

namespace zelk::miner {

struct SubmitTerms {
  // When the transaction must be in a block (a proof batch's earliest challenge deadline), on
  // the client's clock. With it the retries come promptly, none begins after it (nor after the
  // usual budget), every request of an attempt ends by it, and so does the inclusion wait (at
  // most the usual window): a proof that lands later fails on the chain however it was sent.
  std::optional<std::chrono::steady_clock::time_point> land_by = std::nullopt;
  // False: the submission ends once the chain has taken the transaction into its pool; the next
  // submission signs the sequence after it without waiting for the block.
  bool await_inclusion = true;
};

}  // namespace zelk::miner
