// The chain transaction client as the daemon uses it: the account it signs for, the chain id
// it signs under, its gas settings, and the submission of messages in one signed transaction.
// The client that builds, signs and broadcasts lives behind this interface; callers never sign
// themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/txclient/submit_terms.h"
#include "cmd/zelk-miner/txclient/submitted_tx.h"
#include "cmd/zelk-miner/txclient/tx_envelope.h"
#include "cmd/zelk-miner/txclient/tx_errors.h"
#include "platform/core/error.h"
#include "platform/eth/private_key.h"
#include "platform/http/cancel_token.h"

namespace zelk::miner {

class TxClient {
 public:
  virtual ~TxClient() = default;
  // The bech32 account address of the signing key.
  virtual const std::string& Address() const = 0;
  // The chain id the client signs for.
  virtual const std::string& ChainID() const = 0;
  // The signing key.
  virtual const eth::PrivateKey& Key() const = 0;
  // The default gas limit, the current gas price (wei per gas; 0 when no trusted price is
  // known) and the fee denomination.
  virtual uint64_t Gas() const = 0;
  virtual uint64_t GasPrice() const = 0;
  virtual const std::string& Denom() const = 0;
  // Signs one transaction carrying `msgs`, broadcasts it and gives its hash once the chain
  // accepted it, with whether its inclusion was seen; a refusal by the chain is an error of
  // kind kBroadcastRejected. On any error the caller treats the change as not made.
  virtual core::Result<SubmittedTx> Submit(const Context& ctx,
                                           const std::vector<TxMessage>& msgs) = 0;
  // Submit with a gas limit of its own (0: the default) and, when `fee_free`, no fee coins
  // (the chain's fee-free duty messages), bounded by `cancel` (which may carry a deadline).
  virtual core::Result<SubmittedTx> SubmitMaybeFree(const http::CancelToken& cancel,
                                                    uint64_t gas_limit, bool fee_free,
                                                    const std::vector<TxMessage>& msgs) = 0;
  // SubmitMaybeFree under `terms` (a time to land by, whether the inclusion is awaited). A
  // client without such terms submits as usual.
  virtual core::Result<SubmittedTx> SubmitWithTerms(const http::CancelToken& cancel,
                                                    uint64_t gas_limit, bool fee_free,
                                                    const std::vector<TxMessage>& msgs,
                                                    const SubmitTerms& terms) {
    (void)terms;
    return SubmitMaybeFree(cancel, gas_limit, fee_free, msgs);
  }
  // Where the transaction of `hash` (a submission's SubmittedTx::hash) is now. An error when
  // that cannot be told (the lookup failed, or the client cannot look transactions up): the
  // caller then assumes nothing.
  virtual core::Result<TxWhereabouts> Locate(const http::CancelToken& cancel,
                                             const std::string& hash) {
    (void)cancel;
    (void)hash;
    return core::Fail("transaction lookup is not available");
  }
};

}  // namespace zelk::miner
