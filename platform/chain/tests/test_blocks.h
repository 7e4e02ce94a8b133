// Blocks for tests over a block driver: one transaction per message, in a block after the
// driver's last; the test fails where the driver cannot run the block.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/chain/any.h"
#include "platform/chain/block_driver.h"
#include "platform/chain/tx_runner.h"

namespace zelk::chain::testing {

// The block at `time` holding one transaction per message (none: an empty block); an empty
// result where the driver failed.
inline BlockResult RunTestBlock(BlockDriver& driver, int64_t time, std::vector<wkt::Any> msgs) {
  std::vector<Tx> txs;
  for (auto& m : msgs) txs.push_back(Tx{{std::move(m)}, 0});
  auto block = driver.RunBlock(BlockInfo{driver.Height() + 1, time, "", {}}, txs);
  EXPECT_TRUE(block.has_value()) << block.error().Text();
  return block ? std::move(*block) : BlockResult{};
}

// The block's first transaction, its log without the framework's "failed to execute message;
// message index: 0: " in front (an empty result for a block without one).
inline TxResult FirstTxUnprefixed(const BlockResult& block) {
  if (block.txs.empty()) return TxResult{};
  TxResult tx = block.txs.front();
  constexpr std::string_view kPrefix = "failed to execute message; message index: 0: ";
  if (tx.log.starts_with(kPrefix)) tx.log.erase(0, kPrefix.size());
  return tx;
}

}  // namespace zelk::chain::testing
