// Feeds outside text to the readers of a chain node's answers (the ABCI query envelope and the
// node status): they must never crash, and accepted query bytes must read back the same from
// an answer written around them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmd/zelk-miner/chain/abci_query_wire.h"
#include "cmd/zelk-miner/chain/node_status.h"
#include "platform/core/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zelk::miner::ReadNodeStatusNetwork(200, text);
  auto value = zelk::miner::ReadAbciQueryAnswer(200, text);
  if (!value.has_value()) return 0;
  // An answer written back from the accepted bytes reads back to the same bytes.
  const std::string again = R"({"result":{"response":{"code":0,"value":")" +
                            zelk::core::Base64Encode(*value) + R"("}}})";
  auto back = zelk::miner::ReadAbciQueryAnswer(200, again);
  if (!back.has_value() || *back != *value) std::abort();
  return 0;
}
