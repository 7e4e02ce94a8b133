// The operations the reward claim needs of an Ethereum JSON-RPC endpoint. A lookup that finds
// nothing (the node answers null) fails with an error of kind kEvmNotFound, "not found".
#pragma once

#include <cstdint>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"
#include "platform/http/cancel_token.h"

namespace zelk::miner {

inline constexpr core::ErrorKind kEvmNotFound{"evmrpc", 1};

struct EvmTxLookup {
  bool pending = false;  // true while the transaction has no block
};

struct EvmReceipt {
  uint64_t status = 0;  // 1 success, 0 failure
};

class EvmRpc {
 public:
  virtual ~EvmRpc() = default;
  // "eth_chainId".
  virtual core::Result<core::BigInt> ChainID(const http::CancelToken& cancel) = 0;
  // "eth_getTransactionCount" with the block tag "pending".
  virtual core::Result<uint64_t> PendingNonceAt(const http::CancelToken& cancel,
                                                const eth::Address& account) = 0;
  // "eth_sendRawTransaction".
  virtual core::Status SendTransaction(const http::CancelToken& cancel, core::ByteView raw) = 0;
  // "eth_gasPrice".
  virtual core::Result<core::BigInt> SuggestGasPrice(const http::CancelToken& cancel) = 0;
  // "eth_getTransactionByHash".
  virtual core::Result<EvmTxLookup> TransactionByHash(const http::CancelToken& cancel,
                                                      const eth::Hash32& hash) = 0;
  // "eth_getTransactionReceipt".
  virtual core::Result<EvmReceipt> TransactionReceipt(const http::CancelToken& cancel,
                                                      const eth::Hash32& hash) = 0;
};

}  // namespace zelk::miner
