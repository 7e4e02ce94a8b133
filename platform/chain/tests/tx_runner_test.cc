// Transactions through the block driver: a failing message drops its whole transaction
// (writes and events, a cross-module call's included), an aborting operation fails only its
// transaction, and signers are checked.
#include "platform/chain/tx_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chain/any.h"
#include "platform/chain/coin_proto.h"
#include "platform/chain/framework_errors.h"
#include "platform/chain/module_address.h"
#include "platform/chain/tests/toy/test_chain.h"
#include "platform/core/bigint.h"

namespace zelk::chain {
namespace {

using toy::TestChain;

// Built by a lambda called on the spot, because the array is filled after it is made and the
// constant must be complete before the tests use it.
const AccAddress kAlice = [] {
  AccAddress a{};
  a.fill(0xa1);
  return a;
}();

std::string Alice() { return encoding::AccountAddressToBech32(kAlice); }

// A pay of 0 leaves Pay empty, so the toy module skips the bank; a pay of 10 makes Alice send 10
// stake to the toy module's account.
zelk::wkt::Any Add(std::string name, int64_t amount, int64_t pay, bool fail = false) {
  chaintest::MsgAdd msg;
  msg.Signer = Alice();
  msg.Name = std::move(name);
  msg.Amount = core::BigInt(amount);
  if (pay > 0) msg.Pay = CoinsToProto(*Coins::Of("stake", pay));
  msg.FailAfterWrites = fail;
  return *PackAny(msg);
}

bool HasEvent(const std::vector<Event>& events, std::string_view type) {
  for (const Event& e : events) {
    if (e.type == type) return true;
  }
  return false;
}

// Each test gets a new chain on which Alice holds 100 stake, the figure that the balance checks
// below start from. Blocks go through height_, which must rise by one with each block run.
class TxRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chain_.Start().has_value());
    ASSERT_TRUE(chain_.driver->InitChain(chain_.app.DefaultGenesis(), 1000).has_value());
    // Start creates the driver and InitChain sets up the state, so both must succeed before this
    // context is taken. The coins are written outside a block, so height_ stays 0 and a test's
    // first block is number 1.
    Context ctx = chain_.driver->CommittedContext();
    const Coins hundred = *Coins::Of("stake", 100);
    ASSERT_TRUE(chain_.bank.MintCoins(ctx, "mint", hundred).has_value());
    ASSERT_TRUE(chain_.bank.SendCoinsFromModuleToAccount(ctx, "mint", kAlice, hundred).has_value());
  }

  // Runs the transactions without an ante. Block times go up in steps of 5 from the genesis time
  // of 1000, so height 1 runs at 1005 and height 2 at 1010.
  BlockResult Block(std::vector<Tx> txs) {
    height_++;
    auto r = chain_.driver->RunBlock(BlockInfo{height_, 1000 + height_ * 5, "", {}}, txs);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r.value_or(BlockResult());
  }

  // Takes a new committed context on each call, so it shows the state after the latest block.
  Int Balance() {
    Context ctx = chain_.driver->CommittedContext();
    return chain_.bank.GetBalance(ctx, kAlice, "stake")->amount;
  }
  // Gives zero for a counter that was never written, so comparing with Int() does not tell an
  // absent counter from one stored as 0.
  Int Counter(std::string_view name) {
    Context ctx = chain_.driver->CommittedContext();
    return *chain_.toy.Value(ctx, name);
  }

  TestChain chain_;
  int64_t height_ = 0;
};

TEST_F(TxRunnerTest, AFailingMessageDropsTheWholeTransaction) {
  // The first message succeeds (paying through the bank's handler), the second writes, pays
  // and emits, then fails: nothing of either may remain.
  Tx failing{{Add("a", 5, 10), Add("b", 1, 10, /*fail=*/true)}, 0};
  Tx fine{{Add("a", 5, 10)}, 0};
  BlockResult block = Block({failing, fine});
  ASSERT_EQ(block.txs.size(), 2u);

  const TxResult& bad = block.txs[0];
  EXPECT_FALSE(bad.Ok());
  EXPECT_EQ(bad.codespace, "toy");
  EXPECT_EQ(bad.code, 4u);
  // Index 1 names the second message, counting from 0. The "add: " part is the detail that the toy
  // module wraps around its error.
  EXPECT_EQ(bad.log, "failed to execute message; message index: 1: add: failed on request");
  EXPECT_TRUE(bad.events.empty());
  // The first message had already produced a response, which Run clears when the second one fails.
  EXPECT_TRUE(bad.responses.empty());

  const TxResult& good = block.txs[1];
  ASSERT_TRUE(good.Ok()) << good.log;
  EXPECT_TRUE(HasEvent(good.events, "transfer"));
  EXPECT_TRUE(HasEvent(good.events, "toy.add"));
  ASSERT_EQ(good.responses.size(), 1u);
  auto response = UnpackAnyAs<chaintest::MsgAddResponse>(good.responses[0]);
  ASSERT_TRUE(response.has_value());
  // The value is 5 and not 10, because this transaction starts from a state without the failed
  // transaction's own 5.
  EXPECT_EQ(*response->Value, core::BigInt(5));

  // Only the second transaction's payment and counter remain.
  EXPECT_EQ(Balance(), Int(90));
  EXPECT_EQ(Counter("a"), Int(5));
  EXPECT_EQ(Counter("b"), Int());
  Context ctx = chain_.driver->CommittedContext();
  EXPECT_EQ(chain_.bank.GetBalance(ctx, ModuleAddress("toy"), "stake")->amount, Int(10));
}

TEST_F(TxRunnerTest, AnAbortingOperationFailsItsTransactionAndTheNextRuns) {
  // This is 2^256 - 1, the largest value that fits in 256 bits, so adding 1 to it must fail.
  const std::string max =
      "115792089237316195423570985008687907853269984665640564039457584007913129639935";
  // Stores "big" as 0 in a block of its own, so the next block starts from a committed counter.
  Tx seed{{Add("big", 0, 0)}, 0};
  ASSERT_TRUE(Block({seed}).txs[0].Ok());
  chaintest::MsgAdd to_max;
  to_max.Signer = Alice();
  to_max.Name = "big";
  to_max.Amount = core::BigInt(max);
  // 0 + max just fits, so this transaction succeeds and leaves the counter full for the next one
  // in the same block.
  Tx fill{{*PackAny(to_max)}, 0};
  Tx overflow{{Add("big", 1, 3)}, 0};  // pays first, then overflows
  Tx after{{Add("other", 2, 0)}, 0};
  BlockResult block = Block({fill, overflow, after});
  ASSERT_TRUE(block.txs[0].Ok()) << block.txs[0].log;
  EXPECT_FALSE(block.txs[1].Ok());
  EXPECT_EQ(block.txs[1].log, "failed to execute message; message index: 0: integer overflow");
  // The overflow error matches no registered error, so the result falls back to the undefined
  // codespace and code 1.
  EXPECT_EQ(block.txs[1].codespace, kUndefinedCodespace);
  EXPECT_EQ(block.txs[1].code, kInternalCode);
  EXPECT_TRUE(block.txs[2].Ok());
  EXPECT_EQ(Counter("big").String(), max);
  EXPECT_EQ(Counter("other"), Int(2));
  EXPECT_EQ(Balance(), Int(100));  // the overflowing transaction's payment was dropped
}

TEST_F(TxRunnerTest, OutOfGasFailsTheTransactionOnly) {
  // A limit of 50 is too little for this message, while the next transaction's 1'000'000 is ample.
  // Each transaction has its own meter, so the first one's shortage takes nothing from the second.
  Tx starved{{Add("a", 1, 10)}, 50};
  Tx fed{{Add("a", 1, 0)}, 1'000'000};
  BlockResult block = Block({starved, fed});
  EXPECT_FALSE(block.txs[0].Ok());
  EXPECT_EQ(block.txs[0].codespace, "sdk");
  EXPECT_EQ(block.txs[0].code, 11u);
  EXPECT_EQ(block.txs[0].gas_used, 50u);  // charged up to its limit
  ASSERT_TRUE(block.txs[1].Ok()) << block.txs[1].log;
  EXPECT_GT(block.txs[1].gas_used, 0u);
  // Only the second transaction counts: it adds 1 and pays nothing, so Alice keeps all 100.
  EXPECT_EQ(Counter("a"), Int(1));
  EXPECT_EQ(Balance(), Int(100));
}

// The two cases stop at different steps of RunMessages: the unknown type fails while it is
// unpacked, and the bad signer fails the address check after unpacking. Neither reaches a handler,
// so the counter stays unwritten.
TEST_F(TxRunnerTest, MessagesAreRefusedBeforeTheyRun) {
  chaintest::MsgAdd bad_signer;
  bad_signer.Signer = "not-an-address";
  bad_signer.Name = "a";
  zelk::wkt::Any unknown;
  unknown.TypeUrl = "/zelk.chaintest.Missing";
  struct Case {
    const char* name;
    zelk::wkt::Any msg;
    std::string codespace;
    uint32_t code;
  } cases[] = {
      {"signer is no address", *PackAny(bad_signer), "sdk", 7},
      {"unknown type", unknown, std::string(kUndefinedCodespace), kInternalCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block itself still runs; the refusal shows only in the transaction's result.
    BlockResult block = Block({Tx{{c.msg}, 0}});
    EXPECT_EQ(block.txs[0].codespace, c.codespace);
    EXPECT_EQ(block.txs[0].code, c.code);
  }
  EXPECT_EQ(Counter("a"), Int());
}

TEST_F(TxRunnerTest, TheAnteRunsFirstAndKeepsItsWritesWhenAMessageFails) {
  // The ante pays a fee of 3 to the toy module and emits; the message then fails: the fee and
  // the ante's event stay, the message's payment does not.
  auto ante = [this](Context& ctx) -> core::Status {
    // Emitted before the bank is called, so "fee" comes ahead of the bank's events in the result.
    ctx.EventManager().Emit(Event{"fee", {}}.Add("amount", "3stake"));
    return chain_.bank.SendCoinsFromAccountToModule(ctx, kAlice, "toy", *Coins::Of("stake", 3));
  };
  Tx paid_then_failed{{Add("a", 5, 10, /*fail=*/true)}, 0};
  Tx paid_and_run{{Add("a", 5, 10)}, 0};
  // An ante that fails leaves nothing and its messages never run.
  auto refusing = [](Context& ctx) -> core::Status {
    ctx.EventManager().Emit(Event{"fee", {}});
    return core::Fail(kErrInvalidSequence.Wrap("account sequence mismatch, expected 1, got 0"));
  };
  Tx refused{{Add("b", 1, 0)}, 0};
  // Block() takes no ante, so this test calls the driver itself and must advance height_ by hand.
  height_++;
  auto run = chain_.driver->RunBlock(
      BlockInfo{height_, 1000 + height_ * 5, "", {}},
      std::vector<Tx>{paid_then_failed, paid_and_run, refused},
      [&](Context& ctx, size_t index) { return index < 2 ? ante(ctx) : refusing(ctx); });
  ASSERT_TRUE(run.has_value()) << run.error().Text();
  const BlockResult& block = *run;
  ASSERT_EQ(block.txs.size(), 3u);

  EXPECT_FALSE(block.txs[0].Ok());
  EXPECT_EQ(block.txs[0].codespace, "toy");
  // The fee's own event and the bank's for the fee; none of the failed message's.
  ASSERT_EQ(block.txs[0].events.size(), 4u);
  // One of the four events is the ante's own, which leaves three from the bank's transfer of the
  // fee.
  EXPECT_EQ(block.txs[0].events[0].type, "fee");
  EXPECT_TRUE(HasEvent(block.txs[0].events, "transfer"));
  EXPECT_FALSE(HasEvent(block.txs[0].events, "toy.add"));
  ASSERT_TRUE(block.txs[1].Ok()) << block.txs[1].log;
  EXPECT_EQ(block.txs[1].events.front().type, "fee");
  EXPECT_TRUE(HasEvent(block.txs[1].events, "toy.add"));
  EXPECT_FALSE(block.txs[2].Ok());
  EXPECT_EQ(block.txs[2].codespace, "sdk");
  EXPECT_EQ(block.txs[2].code, 3u);
  // There is no "failed to execute message" in front, because RunMessages adds that text and an
  // ante's error does not pass through it.
  EXPECT_EQ(block.txs[2].log, "account sequence mismatch, expected 1, got 0: invalid sequence");
  EXPECT_TRUE(block.txs[2].events.empty());

  // Two fees of 3 and one payment of 10 leave 84. The failed message's payment is dropped, and the
  // refused transaction pays nothing.
  EXPECT_EQ(Balance(), Int(100 - 3 - 3 - 10));
  EXPECT_EQ(Counter("a"), Int(5));
  EXPECT_EQ(Counter("b"), Int());
  Context ctx = chain_.driver->CommittedContext();
  // The toy module holds what Alice lost: 3 + 3 + 10.
  EXPECT_EQ(chain_.bank.GetBalance(ctx, ModuleAddress("toy"), "stake")->amount, Int(16));
}

}  // namespace
}  // namespace zelk::chain
