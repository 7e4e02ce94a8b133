// The outcome of a submission that did not fail.
#pragma once

#include <string>

namespace zelk::miner {

// The transaction hash, and whether its inclusion was seen. A transaction whose inclusion was
// not seen (the gateway had seen it already, or the account's sequence did not move within the
// inclusion window) was handed over but may never land: callers report it as "submitted,
// inclusion not confirmed", never as a confirmed change.
struct SubmittedTx {
  std::string hash;
  bool inclusion_confirmed = false;
};

// Where a transaction the chain took into its pool is now, looked up by its hash.
enum class TxWhereabouts {
  kInPool,         // still waiting for a block
  kLanded,         // a block ran it and it succeeded
  kFailedInBlock,  // a block ran it and it failed: its messages changed nothing
  kGone,           // neither waiting nor in a block: the pool let it go without running it
};

}  // namespace zelk::miner
