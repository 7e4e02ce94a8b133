// The transaction client's readers of gateway answers (broadcast answer, result log, height and
// code, pool answer, fee market, account text): any bytes give a value or an error, never a
// crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/zelk-miner/txclient/gateway_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zelk::miner::DecodeBroadcastAnswer(text);
  (void)zelk::miner::DecodeResultLog(text);
  (void)zelk::miner::DecodeResultHeight(text);
  (void)zelk::miner::DecodeResultCode(text);
  (void)zelk::miner::DecodePoolAnswer(text);
  (void)zelk::miner::DecodeBaseFeeWei(text);
  (void)zelk::miner::DecodeGatewayAccount(text);
  return 0;
}
