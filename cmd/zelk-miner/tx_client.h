// The chain transaction client as the daemon uses it: the account it signs for, the chain id
// it signs under, and the submission of messages in one signed transaction. The client that
// builds, signs and broadcasts lives behind this interface; callers never sign themselves.
#pragma once

#include <string>
#include <vector>

#include "cmd/zelk-miner/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/eth/private_key.h"

namespace zelk::miner {

// A transaction the chain refused: "broadcast rejected (tx=%s code=%d): %s".
inline constexpr core::ErrorKind kBroadcastRejected{"txclient", 1};

// One message of a transaction: its type URL and its protobuf encoding.
struct TxMessage {
  std::string type_url;
  core::Bytes value;
};

class TxClient {
 public:
  virtual ~TxClient() = default;
  // The bech32 account address of the signing key.
  virtual const std::string& Address() const = 0;
  // The chain id the client signs for.
  virtual const std::string& ChainID() const = 0;
  // The signing key.
  virtual const eth::PrivateKey& Key() const = 0;
  // Signs one transaction carrying `msgs`, broadcasts it and gives its hash once the chain
  // accepted it; a refusal by the chain is an error of kind kBroadcastRejected. On any error
  // the caller treats the change as not made.
  virtual core::Result<std::string> Submit(const Context& ctx,
                                           const std::vector<TxMessage>& msgs) = 0;
};

// True when `err` is not a broadcast rejection and its lower-cased text contains one of the
// texts of a passing fault ("502", "503", "504", "bad gateway", "gateway timeout", "service
// unavailable", "http 500", "http 429", "internal server error", "too many requests",
// "timeout", "timed out", "connection refused", "connection reset", "eof", "no such host",
// "network is unreachable", "tls handshake").
bool IsTransientTxError(const core::Error& err);

}  // namespace zelk::miner
