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

}  // namespace zelk::miner
