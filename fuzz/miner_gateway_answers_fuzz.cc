// The daemon's readers of gateway answers (mining parameters, the miner record with its rewards
// and status documents, the chain id of /status) and of announced peer addresses: any bytes
// give a value or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/zelk-miner/gateway/mining_params.h"
#include "cmd/zelk-miner/gateway/status_chain_id.h"
#include "cmd/zelk-miner/reachability/reachability.h"
#include "cmd/zelk-miner/service/status_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zelk::miner::DecodeMiningParams(text);
  (void)zelk::miner::ChainIDFromStatus(text);
  const zelk::core::BigInt stake(5);
  (void)zelk::miner::BuildMiningStatusReport(text, text, text, &stake);
  (void)zelk::miner::BuildMiningStatusReport(R"({"stake_wei":"1"})", text, text, nullptr);
  (void)zelk::miner::DialablePeerAddr(text);
  return 0;
}
