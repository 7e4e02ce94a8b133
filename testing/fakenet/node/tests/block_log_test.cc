// The node's block log keeps the newest transactions within its bounds: their count and the
// bytes of their details; what it keeps reads back as it was logged.
#include "testing/fakenet/node/block_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/fakenet/node/testing/node_test_chain.h"

namespace zelk::fakenet {
namespace {

using nodetest::Alice;
using nodetest::Bob;

// Four sends from Alice to Bob, a block each, logged into `log`; their hashes, oldest first.
std::vector<std::string> LogFourSends(BlockLog& log) {
  NodeOptions options;
  options.on_block = [&log](const chain::InterfaceRegistry& interfaces, int64_t height,
                            int64_t time, const std::vector<IncludedTx>& txs) {
    log.Record(interfaces, height, time, txs);
  };
  auto node = nodetest::StartNode(std::move(options));
  EXPECT_NE(node, nullptr);
  return node ? nodetest::SendsInBlocks(*node, 4) : std::vector<std::string>();
}

TEST(BlockLogTest, OnlyTheNewestTransactionsWithinTheBoundsAreKept) {
  BlockLog whole;
  const std::vector<std::string> hashes = LogFourSends(whole);
  ASSERT_EQ(hashes.size(), 4u);
  auto first = whole.Tx(hashes[0]);
  ASSERT_TRUE(first.has_value());
  // Each send's detail is about as long as the first's.
  const size_t one = first->dump().size();

  struct Case {
    const char* name;
    size_t kept_txs;
    size_t kept_bytes;
    size_t kept;  // the newest this many
  };
  const std::vector<Case> cases = {
      {"within both bounds", 100, size_t(1) << 30, 4},
      {"past the count", 2, size_t(1) << 30, 2},
      {"past the bytes", 100, one * 2 + one / 2, 2},
      {"one detail over the bytes", 100, one / 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockLog log(c.kept_txs, 100, c.kept_bytes);
    ASSERT_EQ(LogFourSends(log), hashes);
    for (size_t i = 0; i < hashes.size(); ++i) {
      EXPECT_EQ(log.Tx(hashes[i]).has_value(), i >= hashes.size() - c.kept) << "send " << i;
    }
    // The parties' lists hold the kept sends alone, newest first.
    for (const auto& party : {Alice().address, Bob().address}) {
      const BlockLog::Page page = log.AccountTxs(party, 0, 10);
      EXPECT_EQ(page.total, c.kept);
      ASSERT_EQ(page.entries.size(), c.kept);
      EXPECT_EQ(page.entries.front()["hash"], hashes.back());
    }
    // The blocks stay (a block's list names its transactions).
    EXPECT_TRUE(log.Block(1).has_value());
  }
}

TEST(BlockLogTest, AnEntryIsItsDetailWithoutTheDetailsOwnMembers) {
  BlockLog log;
  const std::vector<std::string> hashes = LogFourSends(log);
  ASSERT_FALSE(hashes.empty());
  const nlohmann::json detail = *log.Tx(hashes.back());
  const nlohmann::json entry = log.AccountTxs(Alice().address, 0, 1).entries.at(0);
  for (const char* key : {"tx_id", "hash", "type", "from", "to", "payload", "fee", "nonce", "memo",
                          "created_at_unix", "block_height", "status", "code"}) {
    ASSERT_TRUE(entry.contains(key)) << key;
    EXPECT_EQ(entry[key], detail[key]) << key;
  }
  EXPECT_EQ(entry.size(), 13u);
  EXPECT_EQ(entry["type"], "send");
  EXPECT_EQ(entry["payload"]["amount"], "7");
  for (const char* key : {"log", "block_time_unix", "fee_wei", "gas_used", "gas_wanted",
                          "gas_price_wei", "messages", "transfers"}) {
    EXPECT_TRUE(detail.contains(key)) << key;
  }
  EXPECT_EQ(detail["messages"].size(), 1u);
  EXPECT_EQ(detail["transfers"].size(), 1u);
}

}  // namespace
}  // namespace zelk::fakenet
