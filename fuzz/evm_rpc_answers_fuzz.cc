// The readers of Ethereum JSON-RPC answers: any bytes give a value or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/zelk-miner/evm/rpc_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = zelk::miner::ReadRpcResult(text);
  if (!result) return 0;
  (void)zelk::miner::ReadQuantity(*result);
  (void)zelk::miner::ReadQuantity64(*result);
  (void)zelk::miner::ReadTransactionLookup(*result);
  (void)zelk::miner::ReadReceipt(*result);
  return 0;
}
