// The toy module through the block driver: genesis in and out, begin and end block, a message,
// a query, and an export that re-imports to the same state; start-up and block failures.
#include "platform/chain/block_driver.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/chain/any.h"
#include "platform/chain/store/memory_store.h"
#include "platform/chain/tests/toy/test_chain.h"
#include "platform/core/bigint.h"

namespace zelk::chain {
namespace {

using toy::TestChain;

// The value of pears is 2^256 - 1. Amounts travel as JSON strings, because a value of this size
// would lose digits as a double. The hook counters are strings too.
const proto::Json kGenesis = proto::Json::parse(R"({
  "toy": {"counters": [{"name": "apples", "value": "7"},
                       {"name": "pears", "value": "115792089237316195423570985008687907853269984665640564039457584007913129639935"}],
          "begin_blocks": "0", "end_blocks": "0"}
})");

std::string Someone() {
  AccAddress a{};
  a.fill(0x42);
  return encoding::AccountAddressToBech32(a);
}

// One transaction holding a single MsgAdd, packed as an Any. The signer is the same fixed address
// on each call, so transactions differ only in name and amount.
Tx AddTx(std::string name, int64_t amount) {
  chaintest::MsgAdd msg;
  msg.Signer = Someone();
  msg.Name = std::move(name);
  msg.Amount = core::BigInt(amount);
  return Tx{{*PackAny(msg)}, 0};
}

TEST(BlockDriverTest, ToyModuleRunsThroughBlocksAndItsExportReimports) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  ASSERT_TRUE(chain.driver->InitChain(kGenesis, 1700000000).has_value());

  // Block 1 carries no transactions, so the events checked below come from the two hooks alone.
  auto first = chain.driver->RunBlock(BlockInfo{1, 1700000005, "", {}}, {});
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  ASSERT_EQ(first->begin_block_events.size(), 1u);
  // The outer parentheses are needed: without them the preprocessor would split the macro's
  // arguments at the comma inside the braces.
  EXPECT_EQ(first->begin_block_events[0], (Event{"toy.begin", {}}.Add("height", "1")));
  ASSERT_EQ(first->end_block_events.size(), 1u);
  EXPECT_EQ(first->end_block_events[0], (Event{"toy.end", {}}.Add("height", "1")));

  const std::vector<Tx> txs = {AddTx("apples", 3)};
  auto second = chain.driver->RunBlock(BlockInfo{2, 1700000010, "", {}}, txs);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->txs[0].Ok()) << second->txs[0].log;
  EXPECT_EQ(chain.driver->Height(), 2);

  // The query router answers on the committed state.
  chaintest::QueryCounterRequest request;
  request.Name = "apples";
  QueryAnswer answer = chain.driver->Query("/zelk.chaintest.Query/Counter", *request.Marshal());
  ASSERT_EQ(answer.code, kGrpcOk) << answer.error->Text();
  chaintest::QueryCounterResponse response;
  ASSERT_TRUE(response.Unmarshal(answer.value).has_value());
  ASSERT_NE(response.GetCounter(), nullptr);
  // 7 from the genesis plus the 3 added in block 2 gives 10.
  EXPECT_EQ(*response.GetCounter()->Value, core::BigInt(10));

  auto exported = chain.driver->ExportGenesis();
  ASSERT_TRUE(exported.has_value()) << exported.error().Text();
  const proto::Json& toy = (*exported)["toy"];
  // Both hook counters start at 0 in the genesis and move once a block, so two blocks leave 2.
  EXPECT_EQ(toy["begin_blocks"], "2");
  EXPECT_EQ(toy["end_blocks"], "2");
  EXPECT_EQ(toy["counters"][0]["value"], "10");
  // No message touched pears, so its string must come back digit for digit, which shows that the
  // full 256 bits survive storing and export.
  EXPECT_EQ(toy["counters"][1]["value"], kGenesis["toy"]["counters"][1]["value"]);
  // Only modules with genesis state appear.
  EXPECT_EQ(exported->size(), 1u);

  // A second chain started from the export holds the same state.
  TestChain again;
  ASSERT_TRUE(again.Start().has_value());
  ASSERT_TRUE(again.driver->InitChain(*exported, 1700000010).has_value());
  auto reexported = again.driver->ExportGenesis();
  ASSERT_TRUE(reexported.has_value());
  // Comparing whole exports covers the hook counters and pears as well, not just the value read
  // below.
  EXPECT_EQ(*reexported, *exported);
  Context ctx = again.driver->CommittedContext();
  EXPECT_EQ(*again.toy.Value(ctx, "apples"), Int(10));
}

TEST(BlockDriverTest, AStoreTheMakerGivesHoldsItsModulesState) {
  // The maker gives the store away as a unique_ptr. This bare pointer is kept only to count its
  // rows, and is valid only while the chain holds the store.
  MemoryStore* own = nullptr;
  std::vector<std::string> asked;
  TestChain chain;
  ASSERT_TRUE(chain.Start([&](const StoreKey& key) -> std::unique_ptr<KVStore> {
                     asked.push_back(key.Name());
                     if (key.Name() != "toy") return nullptr;  // in memory, as without a maker
                     auto store = std::make_unique<MemoryStore>();
                     own = store.get();
                     return store;
                   }).has_value());
  ASSERT_NE(own, nullptr);
  // Start asks for the stores of other modules too, so the maker has to choose by key name.
  EXPECT_GT(asked.size(), 1u);
  ASSERT_TRUE(chain.driver->InitChain(kGenesis, 1700000000).has_value());
  const size_t genesis_rows = own->Size();
  EXPECT_GT(genesis_rows, 0u);
  // The genesis has no plums, so the store has to grow to hold it. Adding to apples would change
  // an existing counter and prove less about the row count.
  const std::vector<Tx> txs = {AddTx("plums", 4)};
  auto block = chain.driver->RunBlock(BlockInfo{1, 1700000005, "", {}}, txs);
  ASSERT_TRUE(block.has_value());
  ASSERT_TRUE(block->txs[0].Ok()) << block->txs[0].log;
  EXPECT_GT(own->Size(), genesis_rows);
  Context ctx = chain.driver->CommittedContext();
  EXPECT_EQ(*chain.toy.Value(ctx, "plums"), Int(4));
}

TEST(BlockDriverTest, AResumedDriverTakesUpTheStateItsStoresHoldFromTheirLastBlock) {
  // The maker of the second chain reads through this pointer, so `first` must still be alive when
  // `second` starts.
  MemoryStore* first_rows = nullptr;
  TestChain first;
  ASSERT_TRUE(first.Start([&](const StoreKey& key) -> std::unique_ptr<KVStore> {
                     if (key.Name() != "toy") return nullptr;
                     auto store = std::make_unique<MemoryStore>();
                     first_rows = store.get();
                     return store;
                   }).has_value());
  ASSERT_TRUE(first.driver->InitChain(kGenesis, 1700000000).has_value());
  const std::vector<Tx> txs = {AddTx("apples", 3)};
  ASSERT_TRUE(first.driver->RunBlock(BlockInfo{1, 1700000005, "", {}}, txs).has_value());
  ASSERT_TRUE(first.driver->RunBlock(BlockInfo{2, 1700000010, "", {}}, {}).has_value());

  // A second driver over a copy of the toy's rows, as a chain kept in files is mounted again.
  TestChain second;
  // Only the toy's rows are carried over. The stores of the other modules start in memory, without
  // the first chain's rows.
  ASSERT_TRUE(second.Start([&](const StoreKey& key) -> std::unique_ptr<KVStore> {
                      if (key.Name() != "toy") return nullptr;
                      auto store = std::make_unique<MemoryStore>();
                      // The empty range walks the whole store, so the hook counters are copied
                      // along with the named counters.
                      auto it = first_rows->Iterate({}, Direction::kAscending);
                      EXPECT_TRUE(it.has_value());
                      for (; (*it)->Valid(); (*it)->Next()) {
                        EXPECT_TRUE(store->Set((*it)->Key(), (*it)->Value()).has_value());
                      }
                      return store;
                    }).has_value());
  // Resume takes the place of InitChain here. It is given the height and time of the last block
  // the rows hold, which are those of the first chain's block 2, and the committed context must
  // report the same two values.
  ASSERT_TRUE(second.driver->Resume(2, 1700000010).has_value());
  EXPECT_EQ(second.driver->Height(), 2);
  Context ctx = second.driver->CommittedContext();
  EXPECT_EQ(ctx.BlockHeight(), 2);
  EXPECT_EQ(ctx.BlockTime(), 1700000010);
  // 7 + 3 = 10 was worked out by the first chain; the second only reads it from the copied rows.
  EXPECT_EQ(*second.toy.Value(ctx, "apples"), Int(10));
  // The chain goes on at 3, one above the resumed height.
  auto third = second.driver->RunBlock(BlockInfo{3, 1700000015, "", {}}, {});
  ASSERT_TRUE(third.has_value()) << third.error().Text();
  auto exported = second.driver->ExportGenesis();
  ASSERT_TRUE(exported.has_value()) << exported.error().Text();
  // The copied rows say 2 and block 3 adds 1. A driver that had started afresh would export 1.
  EXPECT_EQ((*exported)["toy"]["begin_blocks"], "3");

  // Only once, only on a driver without a chain of its own, only for a block.
  EXPECT_FALSE(second.driver->Resume(3, 1700000015).has_value());
  // This driver has run blocks and the next one has only its genesis; either is enough to count as
  // having a chain.
  EXPECT_FALSE(first.driver->Resume(2, 1700000010).has_value());
  TestChain genesis;
  ASSERT_TRUE(genesis.Start().has_value());
  ASSERT_TRUE(genesis.driver->InitChain(kGenesis, 1700000000).has_value());
  EXPECT_FALSE(genesis.driver->Resume(2, 1700000010).has_value());
  TestChain none;
  ASSERT_TRUE(none.Start().has_value());
  // This driver is fresh, so height 0 is the reason for the refusal.
  EXPECT_FALSE(none.driver->Resume(0, 1700000000).has_value());
}

TEST(BlockDriverTest, AGenesisThatFailsStopsTheStartAndLeavesNothing) {
  // The expected text is the full chain of prefixes: the driver names the module, then comes the
  // decoder's or the module's own message.
  struct Case {
    const char* name;
    std::string genesis;
    std::string error;
  } cases[] = {
      {"unknown module", R"({"nosuch": {}})", "unknown module \"nosuch\" in genesis"},
      {"unknown key", R"({"toy": {"counters": [{"name": "a", "value": "1"}], "extra": 1}})",
       "genesis of module toy: genesis of zelk.chaintest.GenesisState: proto: unknown field "
       "\"extra\" in zelk.chaintest.GenesisState"},
      {"module refuses", R"({"toy": {"counters": [{"name": "", "value": "1"}]}})",
       "genesis of module toy: name is empty: invalid counter"},
      {"not an object", R"([])", "genesis is not a JSON object"},
  };
  // Each case gets a fresh chain, so nothing written by an earlier case can hide or cause a
  // failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestChain chain;
    ASSERT_TRUE(chain.Start().has_value());
    auto s = chain.driver->InitChain(proto::Json::parse(c.genesis), 1);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.error);
    Context ctx = chain.driver->CommittedContext();
    // A counter that does not exist reads as zero. The "unknown key" case lists a valid counter
    // "a" with value 1 beside the bad key, so zero here shows that it was not kept.
    EXPECT_EQ(*chain.toy.Value(ctx, "a"), Int());
  }
}

TEST(BlockDriverTest, AFailingHookIsNamedInTheBlockWhichCommitsWithoutIt) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  ASSERT_TRUE(chain.driver->InitChain(kGenesis, 1).has_value());
  chain.toy.FailBeginBlock(true);
  // Three blocks in a row show that a failing hook does not stop the chain. Block times are 2, 3
  // and 4, after the genesis time of 1.
  for (int64_t height = 1; height <= 3; ++height) {
    SCOPED_TRACE(height);
    const std::vector<Tx> txs = {AddTx("apples", 1)};
    auto block = chain.driver->RunBlock(BlockInfo{height, 1 + height, "", {}}, txs);
    ASSERT_TRUE(block.has_value()) << block.error().Text();
    // The hook's own write and event are gone; only the failure is named.
    ASSERT_EQ(block->begin_block_events.size(), 1u);
    // The event names the module as the entry and carries the hook's error text, so the failure
    // can be read from the block result although RunBlock itself succeeds.
    EXPECT_EQ(block->begin_block_events[0], (Event{"begin_block_failed", {}}
                                                 .Add("entry", "toy")
                                                 .Add("error", "begin block refused")));
    ASSERT_TRUE(block->txs[0].Ok()) << block->txs[0].log;
    ASSERT_EQ(block->end_block_events.size(), 1u);
    EXPECT_EQ(block->end_block_events[0],
              (Event{"toy.end", {}}.Add("height", std::to_string(height))));
    EXPECT_EQ(chain.driver->Height(), height);
  }
  Context ctx = chain.driver->CommittedContext();
  // 7 plus 1 from each of the three blocks is 10, so the messages took effect in spite of the
  // failed hook.
  EXPECT_EQ(*chain.toy.Value(ctx, "apples"), Int(10));
  // The begin hook's count was dropped with each failure, while the end hook, an entry of its own,
  // counted all three blocks.
  EXPECT_EQ(*chain.toy.BeginBlocks(ctx), 0u);
  EXPECT_EQ(*chain.toy.EndBlocks(ctx), 3u);

  // Mended, the hook runs again in the next block.
  chain.toy.FailBeginBlock(false);
  auto mended = chain.driver->RunBlock(BlockInfo{4, 5, "", {}}, {});
  ASSERT_TRUE(mended.has_value());
  ASSERT_EQ(mended->begin_block_events.size(), 1u);
  EXPECT_EQ(mended->begin_block_events[0].type, "toy.begin");
  Context after = chain.driver->CommittedContext();
  // The count goes from 0 to 1: the three failed runs are not made up for later.
  EXPECT_EQ(*chain.toy.BeginBlocks(after), 1u);
}

TEST(BlockDriverTest, DefaultGenesisWritesEveryField) {
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  // Empty lists and zeros are written out instead of being omitted, and the 64-bit counters appear
  // as strings, as in protobuf's JSON form. Only the toy contributes a section.
  EXPECT_EQ(chain.app.DefaultGenesis(),
            proto::Json::parse(R"({"toy": {"counters": [], "begin_blocks": "0", "end_blocks": "0"}})"));
}

}  // namespace
}  // namespace zelk::chain
