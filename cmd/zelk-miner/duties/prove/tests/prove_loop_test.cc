// The proving loop over a miner record whose gateway and transaction client are test doubles:
// the poll, the order and batches of the proofs, the failures that leave challenges out, the
// chain-liveness flag with its restore hook, and the ticker, all on injected clocks.
#include "cmd/zelk-miner/duties/prove/prove_loop.h"

#include "cmd/zelk-miner/store/shard_check.h"
#include "cmd/zelk-miner/store/shard_keys.h"
#include "platform/os/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "cmd/zelk-miner/core/tests/miner_fixture.h"
#include "cmd/zelk-miner/duties/proofs/tests/proof_check.h"
#include "cmd/zelk-miner/store/hex_values.h"
#include "cmd/zelk-miner/txclient/http_tx_client.h"
#include "platform/proto/json.h"

namespace zelk::miner {
namespace {

using testing::ScriptedChallenge;
using testing::ShardBytes;

constexpr int64_t kNow = 1'800'000'000;

class ProveLoopTest : public ::testing::Test {
 protected:
  ProveLoopTest() : fx_("prove-loop-test") {
    miner_ = *Addr20FromHex(fx_.miner->address_hex);
    clock_.now_unix = [this] { return now_unix_; };
  }

  std::string PollUrl() const {
    return "http://gw/challenges?pending=true&miner=" + fx_.miner->address_hex;
  }

  // A challenge of a stored shard (unless `store` is false), one leaf of 4096 bytes.
  ScriptedChallenge Challenge(const std::string& label, int64_t deadline, bool store = true) {
    ScriptedChallenge c;
    c.label = label;
    c.shard = ShardBytes(4096 * 3 + 17, static_cast<uint8_t>(label.size() + label.back()));
    c.leaf_indices = {static_cast<int32_t>(label.size() % 4)};
    c.deadline_unix = deadline;
    c.miner = miner_;
    if (store) {
      EXPECT_TRUE(testing::PutChallengeShard(fx_.miner->Store(), c).has_value());
    }
    return c;
  }

  void List(const std::vector<ScriptedChallenge>& challenges) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& c : challenges) list.push_back(c.View().ToJson(proto::JsonStyle::kProto));
    fx_.http.Answer(PollUrl(), 200, nlohmann::ordered_json{{"challenges", list}}.dump());
  }

  // The proofs of submission `n` (from 0), decoded.
  std::vector<storage::MsgSubmitProof> Proofs(size_t n) {
    std::vector<storage::MsgSubmitProof> out;
    for (const TxMessage& m : fx_.tx.submitted.at(n)) {
      EXPECT_EQ(m.type_url, "/zelk.storage.MsgSubmitProof");
      EXPECT_TRUE(out.emplace_back().Unmarshal(m.value).has_value());
    }
    return out;
  }

  bool Logged(const std::string& line) const {
    return std::find(fx_.lines.begin(), fx_.lines.end(), line) != fx_.lines.end();
  }
  size_t LoggedStartingWith(const std::string& start) const {
    return static_cast<size_t>(std::count_if(fx_.lines.begin(), fx_.lines.end(),
                                             [&](const std::string& l) { return l.starts_with(start); }));
  }

  testing::MinerFixture fx_;
  storage::Address miner_{};
  int64_t now_unix_ = kNow;
  ProveClock clock_;
  Context ctx_;
};

TEST_F(ProveLoopTest, AnEmptyListEndsThePollSilently) {
  for (const char* body : {R"({"challenges":[]})", "{}"}) {
    SCOPED_TRACE(body);
    fx_.http.Answer(PollUrl(), 200, body);
    Prover(*fx_.miner, clock_).Once(ctx_);
    EXPECT_TRUE(fx_.lines.empty());
    EXPECT_TRUE(fx_.tx.submitted.empty());
  }
  EXPECT_EQ(fx_.http.Urls(), std::vector<std::string>(2, PollUrl()));
}

TEST_F(ProveLoopTest, ProofsGoInDeadlineOrderInOneTransaction) {
  const std::vector<ScriptedChallenge> list = {
      Challenge("a", kNow + 30), Challenge("b", 0), Challenge("c", kNow + 10),
      Challenge("d", kNow + 10)};
  List(list);
  Prover(*fx_.miner, clock_).Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 1u);
  const auto proofs = Proofs(0);
  ASSERT_EQ(proofs.size(), 4u);
  const ScriptedChallenge* want[] = {&list[2], &list[3], &list[0], &list[1]};
  std::vector<std::string> ids;
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i]->label);
    EXPECT_TRUE(testing::CheckSubmittedProof(proofs[i], *want[i], miner_).has_value());
    ids.push_back(testing::Hex(want[i]->ChallengeID()));
  }
  EXPECT_EQ(fx_.tx.gas_limits[0], ProofBatchGas(fx_.tx.submitted[0]));
  EXPECT_FALSE(fx_.tx.fee_free_flags[0]);
  EXPECT_TRUE(Logged("proofs submitted challenges=[" + ids[0] + " " + ids[1] + " " + ids[2] +
                     " " + ids[3] + "] tx=TXHASH1"));
  EXPECT_TRUE(Logged("submitted 4 proofs in one tx"));
  EXPECT_EQ(LoggedStartingWith("skipped"), 0u);
}

TEST_F(ProveLoopTest, ADeadlineAtTheBatchSecondIsSkippedAsExpired) {
  ScriptedChallenge expired_flag = Challenge("flagged", 0);
  expired_flag.expired = true;
  const std::vector<ScriptedChallenge> list = {Challenge("due", kNow), Challenge("next", kNow + 1),
                                               expired_flag};
  List(list);
  Prover(*fx_.miner, clock_).Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 1u);
  const auto proofs = Proofs(0);
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_TRUE(testing::CheckSubmittedProof(proofs[0], list[1], miner_).has_value());
  EXPECT_TRUE(Logged("skipped 2 expired challenges (of 3 pending)"));
}

TEST_F(ProveLoopTest, AFailedTransactionStopsThePollAndCountsOnce) {
  std::vector<ScriptedChallenge> list;
  for (int i = 0; i < 20; ++i) list.push_back(Challenge("c" + std::to_string(i), 0));
  // Expired as the last of the list: the walk never reaches it.
  ScriptedChallenge late = Challenge("late", 0);
  late.expired = true;
  list.push_back(late);
  List(list);
  fx_.tx.fail_on = {2};
  Prover(*fx_.miner, clock_).Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 2u);
  EXPECT_EQ(fx_.tx.submitted[0].size(), 9u);
  EXPECT_EQ(fx_.tx.submitted[1].size(), 9u);
  EXPECT_EQ(fx_.miner->metrics.proof_failures.load(), 1u);
  EXPECT_TRUE(Logged("submitted 9 proofs in one tx"));
  EXPECT_TRUE(Logged("proof batch (9) failed: submission 2 refused"));
  EXPECT_EQ(LoggedStartingWith("submitted "), 1u);
  EXPECT_EQ(LoggedStartingWith("proofs submitted"), 1u);
  // The walk stopped with the failed batch: the late one was never reached.
  EXPECT_EQ(LoggedStartingWith("skipped"), 0u);
}

TEST_F(ProveLoopTest, TwentyChallengesMakeThreeTransactions) {
  std::vector<ScriptedChallenge> list;
  for (int i = 0; i < 20; ++i) list.push_back(Challenge("c" + std::to_string(i), 0));
  List(list);
  Prover(*fx_.miner, clock_).Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 3u);
  size_t k = 0;
  for (size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(fx_.tx.gas_limits[n], ProofBatchGas(fx_.tx.submitted[n]));
    for (const auto& proof : Proofs(n)) {
      EXPECT_TRUE(testing::CheckSubmittedProof(proof, list[k++], miner_).has_value());
    }
  }
  EXPECT_EQ(k, 20u);
  EXPECT_EQ(fx_.tx.submitted[2].size(), 2u);
  EXPECT_EQ(fx_.miner->metrics.proof_failures.load(), 0u);
}

// Each transaction must land by its first challenge's deadline (challenges without one give
// no bound); the batches of one poll go out without waiting for one another's blocks, and only
// the last one's block is awaited.
TEST_F(ProveLoopTest, EachBatchLandsByItsFirstDeadlineAndOnlyThePollsLastAwaitsItsBlock) {
  const auto steady = std::chrono::steady_clock::time_point{} + std::chrono::hours(3);
  clock_.now_steady = [&] { return steady; };
  std::vector<ScriptedChallenge> list;
  for (int i = 0; i < 18; ++i) list.push_back(Challenge("c" + std::to_string(i), kNow + 10 + i));
  for (int i = 0; i < 2; ++i) list.push_back(Challenge("open" + std::to_string(i), 0));
  List(list);
  Prover(*fx_.miner, clock_).Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 3u);
  ASSERT_EQ(fx_.tx.terms.size(), 3u);
  EXPECT_EQ(fx_.tx.terms[0].land_by, steady + std::chrono::seconds(10));
  EXPECT_EQ(fx_.tx.terms[1].land_by, steady + std::chrono::seconds(19));
  EXPECT_EQ(fx_.tx.terms[2].land_by, std::nullopt);
  EXPECT_FALSE(fx_.tx.terms[0].await_inclusion);
  EXPECT_FALSE(fx_.tx.terms[1].await_inclusion);
  EXPECT_TRUE(fx_.tx.terms[2].await_inclusion);
}

// A proof sent in a transaction not yet seen in a block is not sent again while the gateway
// still lists its challenge: a second proof of it would fail the new transaction and every
// proof with it. Once a later transaction is seen in a block, the challenges still listed are
// proven again; those past their deadline are let go.
TEST_F(ProveLoopTest, AChallengeWhoseProofWaitsForItsBlockIsNotProvenAgain) {
  const ScriptedChallenge a = Challenge("a", kNow + 10), b = Challenge("b", kNow + 30);
  Prover prover(*fx_.miner, clock_);
  fx_.tx.confirmed = false;
  List({a});
  prover.Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 1u);
  List({a, b});
  prover.Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 2u);
  ASSERT_EQ(Proofs(1).size(), 1u);
  EXPECT_TRUE(testing::CheckSubmittedProof(Proofs(1)[0], b, miner_).has_value());
  prover.Once(ctx_);
  EXPECT_EQ(fx_.tx.submitted.size(), 2u) << "both wait for their blocks";

  // Past a's deadline b still waits; a, listed again by a late gateway, is expired anyway.
  now_unix_ = kNow + 10;
  prover.Once(ctx_);
  EXPECT_EQ(fx_.tx.submitted.size(), 2u);

  // A transaction seen in a block: every earlier one came before it.
  fx_.tx.confirmed = true;
  const ScriptedChallenge c = Challenge("c", kNow + 40);
  List({c});
  prover.Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 3u);
  List({b});
  prover.Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 4u);
  EXPECT_TRUE(testing::CheckSubmittedProof(Proofs(3)[0], b, miner_).has_value());
}

// The pool let a transaction go without running it: its challenges are proven again before
// their deadline, once the transaction was found neither in the pool nor in a block at two
// looks a few seconds apart, in a batch of their own (a fresh challenge never shares it), and
// a transaction still waiting in the pool is never proven twice.
TEST_F(ProveLoopTest, AProofTransactionThePoolLetGoIsProvenAgainInABatchOfItsOwn) {
  auto steady = std::chrono::steady_clock::now();
  clock_.now_steady = [&] { return steady; };
  Prover prover(*fx_.miner, clock_);
  fx_.tx.confirmed = false;
  const ScriptedChallenge a = Challenge("a", kNow + 100), b = Challenge("b", kNow + 100),
                          c = Challenge("c", kNow + 100), d = Challenge("d", kNow + 100);
  List({a, b});
  prover.Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 1u);
  // The first look finds it nowhere: a block may just be taking it.
  fx_.tx.whereabouts["TXHASH1"] = TxWhereabouts::kGone;
  List({a, b, c});
  prover.Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 2u);
  ASSERT_EQ(Proofs(1).size(), 1u);
  EXPECT_TRUE(testing::CheckSubmittedProof(Proofs(1)[0], c, miner_).has_value());
  // Three seconds on, nowhere still: gone.
  steady += std::chrono::seconds(3);
  fx_.tx.whereabouts["TXHASH2"] = TxWhereabouts::kInPool;
  List({a, b, c, d});
  prover.Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 4u);
  const auto again = Proofs(2);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_TRUE(testing::CheckSubmittedProof(again[0], a, miner_).has_value());
  EXPECT_TRUE(testing::CheckSubmittedProof(again[1], b, miner_).has_value());
  ASSERT_EQ(Proofs(3).size(), 1u);
  EXPECT_TRUE(testing::CheckSubmittedProof(Proofs(3)[0], d, miner_).has_value());
  EXPECT_TRUE(Logged("proof tx TXHASH1 left the pool without a block; proving its 2 "
                     "challenge(s) again"));
  // Nothing known of the new ones: every challenge waits for its transaction.
  steady += std::chrono::seconds(30);
  prover.Once(ctx_);
  EXPECT_EQ(fx_.tx.submitted.size(), 4u);
}

// What a look finds decides whether a transaction's challenges are proven again: only a
// transaction that failed in its block, or one found nowhere at two looks kGoneFor apart.
TEST_F(ProveLoopTest, OnlyATransactionFoundGoneHasItsChallengesProvenAgain) {
  struct Case {
    const char* name;
    std::optional<TxWhereabouts> where;  // none: the lookup fails
    int gap_seconds;                     // between the first look and the second
    bool proven_again;
  } cases[] = {
      {"waiting in the pool", TxWhereabouts::kInPool, 60, false},
      {"landed", TxWhereabouts::kLanded, 60, false},
      {"the lookup fails", std::nullopt, 60, false},
      {"failed in its block", TxWhereabouts::kFailedInBlock, 0, true},
      {"nowhere at two looks 3 s apart", TxWhereabouts::kGone, 3, true},
      {"nowhere at two looks 2 s apart", TxWhereabouts::kGone, 2, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fx_.tx.submitted.clear();
    fx_.tx.whereabouts.clear();
    fx_.tx.confirmed = false;
    auto steady = std::chrono::steady_clock::now();
    clock_.now_steady = [&] { return steady; };
    Prover prover(*fx_.miner, clock_);
    const ScriptedChallenge x = Challenge(std::string("x-") + k.name, kNow + 100);
    List({x});
    prover.Once(ctx_);
    ASSERT_EQ(fx_.tx.submitted.size(), 1u);
    if (k.where) fx_.tx.whereabouts["TXHASH1"] = *k.where;
    prover.Once(ctx_);
    steady += std::chrono::seconds(k.gap_seconds);
    prover.Once(ctx_);
    ASSERT_EQ(fx_.tx.submitted.size(), k.proven_again ? 2u : 1u);
    if (k.proven_again) {
      EXPECT_TRUE(testing::CheckSubmittedProof(Proofs(1)[0], x, miner_).has_value());
    }
    EXPECT_FALSE(fx_.tx.looked_up.empty());
    fx_.tx.looked_up.clear();
  }
}

// A lookup that fails (the gateway failing them) leaves the other transactions for the next
// poll: each further one would only load it more.
TEST_F(ProveLoopTest, AFailedLookupEndsThePollsLookups) {
  Prover prover(*fx_.miner, clock_);
  fx_.tx.confirmed = false;
  const ScriptedChallenge a = Challenge("a", kNow + 100), b = Challenge("b", kNow + 100);
  List({a});
  prover.Once(ctx_);
  List({a, b});
  prover.Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 2u);
  fx_.tx.looked_up.clear();
  prover.Once(ctx_);
  EXPECT_EQ(fx_.tx.looked_up.size(), 1u);
  // Once the lookups work, both transactions are looked up at a poll.
  fx_.tx.whereabouts["TXHASH1"] = TxWhereabouts::kInPool;
  fx_.tx.whereabouts["TXHASH2"] = TxWhereabouts::kInPool;
  fx_.tx.looked_up.clear();
  prover.Once(ctx_);
  EXPECT_EQ(fx_.tx.looked_up.size(), 2u);
  EXPECT_EQ(fx_.tx.submitted.size(), 2u);
}

TEST_F(ProveLoopTest, ABatchWithoutProofsSendsNothingAndTheNextBatchGoesOn) {
  std::vector<ScriptedChallenge> list;
  for (int i = 0; i < 9; ++i) list.push_back(Challenge("gone" + std::to_string(i), 0, false));
  list.push_back(Challenge("kept", 0));
  List(list);
  Prover(*fx_.miner, clock_).Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 1u);
  const auto proofs = Proofs(0);
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_TRUE(testing::CheckSubmittedProof(proofs[0], list[9], miner_).has_value());
  const storage::ChallengeView v = list[0].View();
  EXPECT_TRUE(Logged("challenge " + v.ChallengeId + ": shard " + v.ShardHash +
                     " not stored: no such shard \"" + v.ShardHash + "\" for intent \"" +
                     v.IntentId + "\""));
  EXPECT_EQ(LoggedStartingWith("challenge "), 9u);
  // Each challenge the store could not answer fails on the chain: it counts.
  EXPECT_EQ(fx_.miner->metrics.proof_failures.load(), 9u);
  EXPECT_EQ(fx_.miner->metrics.integrity_failures.load(), 0u);
}

// Bytes that changed since they were committed are refused by the local check: the challenge
// counts as a proof failure and an integrity failure, the check record that vouched for the
// bytes goes at once, and the same failure at the next polls is not logged again.
TEST_F(ProveLoopTest, AShardWhoseBytesChangedCountsDropsItsRecordAndLogsOnce) {
  ScriptedChallenge c = Challenge("rotten", 0);
  const std::string path = fx_.miner->Store().ShardPath(c.View().IntentId, c.View().ShardHash);
  ASSERT_FALSE(path.empty());
  fx_.miner->Store().RecordCheck(path, ShardKey(c.View().ShardHash),
                                 core::AsBytes(c.shard), kNow);
  ASSERT_TRUE(ReadShardCheck(path).has_value());
  {
    auto f = os::File::Open(path, os::File::Mode::kReadWriteCreate);
    ASSERT_TRUE(f.has_value());
    const uint8_t flipped = static_cast<uint8_t>(c.shard[100]) ^ 0x01;
    ASSERT_TRUE(f->WriteAt(core::ByteView(&flipped, 1), 100).has_value());
  }
  List({c});
  for (int poll = 0; poll < 3; ++poll) Prover(*fx_.miner, clock_).Once(ctx_);
  EXPECT_TRUE(fx_.tx.submitted.empty());
  EXPECT_EQ(fx_.miner->metrics.proof_failures.load(), 3u);
  EXPECT_EQ(fx_.miner->metrics.integrity_failures.load(), 3u);
  EXPECT_FALSE(ReadShardCheck(path).has_value()) << "the record is dropped";
  EXPECT_EQ(fx_.miner->StoreNow().state, StoreState::kCorrupt);
  EXPECT_EQ(LoggedStartingWith("challenge " + c.View().ChallengeId + ": locally built proof "
                               "rejected"),
            3u)
      << "a new prover each poll logs afresh; one prover logs once";
  fx_.lines.clear();
  Prover one(*fx_.miner, clock_);
  for (int poll = 0; poll < 3; ++poll) one.Once(ctx_);
  EXPECT_EQ(LoggedStartingWith("challenge "), 1u);
}

// Deadlines are the chain's: a clock two hours ahead or ten minutes behind the chain, once
// measured, neither skips a challenge that is still open nor answers one that has closed.
TEST_F(ProveLoopTest, DeadlinesAreJudgedByTheChainsTime) {
  struct Case {
    const char* name;
    int64_t skew;  // local minus chain
  } cases[] = {{"two hours ahead", 7200}, {"ten minutes behind", -600}, {"in step", 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fx_.tx.submitted.clear();
    fx_.lines.clear();
    now_unix_ = kNow + k.skew;
    (void)fx_.miner->chain_clock.Observe(now_unix_, kNow);
    const std::vector<ScriptedChallenge> list = {Challenge("open", kNow + 20),
                                                 Challenge("closed", kNow - 20)};
    List(list);
    Prover(*fx_.miner, clock_).Once(ctx_);
    ASSERT_EQ(fx_.tx.submitted.size(), 1u);
    const auto proofs = Proofs(0);
    ASSERT_EQ(proofs.size(), 1u);
    EXPECT_TRUE(testing::CheckSubmittedProof(proofs[0], list[0], miner_).has_value());
    const std::string skew = fx_.miner->chain_clock.SkewText();
    EXPECT_TRUE(Logged("skipped 1 expired challenges (of 2 pending)" +
                       (skew.empty() ? std::string() : "; " + skew)));
  }
}

TEST_F(ProveLoopTest, NineChallengedLeavesAreRefusedAndNothingIsSent) {
  ScriptedChallenge c = Challenge("nine", 0);
  c.shard = ShardBytes(4096 * 12, 1);
  c.leaf_indices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(testing::PutChallengeShard(fx_.miner->Store(), c).has_value());
  List({c});
  Prover(*fx_.miner, clock_).Once(ctx_);
  EXPECT_TRUE(fx_.tx.submitted.empty());
  EXPECT_EQ(fx_.lines, std::vector<std::string>{
                           "challenge " + c.View().ChallengeId +
                           ": locally built proof rejected: challenge asks for 9 leaves, above "
                           "the 8 cap"});
}

TEST_F(ProveLoopTest, AnAnswerWithAnUnknownKeyIsNotActedOn) {
  auto view = Challenge("x", 0).View().ToJson(proto::JsonStyle::kProto);
  view["surprise"] = 1;
  fx_.http.Answer(PollUrl(), 200,
                  nlohmann::ordered_json{{"challenges", nlohmann::ordered_json::array({view})}}.dump());
  fx_.miner->chain_down = true;
  Prover(*fx_.miner, clock_).Once(ctx_);
  EXPECT_TRUE(fx_.tx.submitted.empty());
  EXPECT_TRUE(Logged(
      "challenge parse failed: proto: unknown field \"surprise\" in zelk.storage.ChallengeView"));
  // The gateway answered: the chain counts as reachable.
  EXPECT_FALSE(fx_.miner->chain_down.load());
}

TEST_F(ProveLoopTest, AnUnconfirmedInclusionIsLoggedAsSuch) {
  const ScriptedChallenge c = Challenge("pending", 0);
  List({c});
  fx_.tx.confirmed = false;
  Prover(*fx_.miner, clock_).Once(ctx_);
  ASSERT_EQ(fx_.tx.submitted.size(), 1u);
  const std::string id = testing::Hex(c.ChallengeID());
  EXPECT_TRUE(Logged("proofs submitted, inclusion not confirmed challenges=[" + id +
                     "] tx=TXHASH1"));
  EXPECT_TRUE(Logged("submitted 1 proofs in one tx, inclusion not confirmed"));
  EXPECT_FALSE(Logged("submitted 1 proofs in one tx"));
}

TEST_F(ProveLoopTest, AFailedPollMarksTheChainDownAndTheNextGoodOneRestoresOnce) {
  std::atomic<int> restores{0};
  std::atomic<const Context*> seen{nullptr};
  fx_.miner->on_restore = [&](const Context& ctx) {
    seen = &ctx;
    ++restores;
  };
  const std::string restored = "chain connection restored; refreshing the provider announcement";
  {
    Prover prover(*fx_.miner, clock_);
    fx_.http.FailWith(PollUrl(), core::Error::New("connection refused"));
    prover.Once(ctx_);
    EXPECT_TRUE(fx_.miner->chain_down.load());
    EXPECT_TRUE(Logged("challenge poll failed: connection refused"));

    fx_.http.StopFailing(PollUrl());
    fx_.http.Answer(PollUrl(), 503, "busy");
    prover.Once(ctx_);
    EXPECT_TRUE(fx_.miner->chain_down.load());
    EXPECT_TRUE(Logged("challenge poll: HTTP 503"));
    EXPECT_FALSE(Logged(restored));

    fx_.http.Answer(PollUrl(), 200, R"({"challenges":[]})");
    prover.Once(ctx_);
    prover.Once(ctx_);
    EXPECT_FALSE(fx_.miner->chain_down.load());
  }  // the prover waits for the hook's task
  EXPECT_EQ(restores.load(), 1);
  EXPECT_EQ(seen.load(), &ctx_);
  EXPECT_EQ(std::count(fx_.lines.begin(), fx_.lines.end(), restored), 1);
}

TEST_F(ProveLoopTest, ARestoreWithoutAHookOnlyLogs) {
  fx_.miner->chain_down = true;
  fx_.http.Answer(PollUrl(), 200, "{}");
  Prover(*fx_.miner, clock_).Once(ctx_);
  EXPECT_EQ(fx_.lines, std::vector<std::string>{
                           "chain connection restored; refreshing the provider announcement"});
}

TEST_F(ProveLoopTest, TheTickerPollsOneIntervalAfterStartAndDropsMissedTicks) {
  using Time = std::chrono::steady_clock::time_point;
  const Time start = Time{} + std::chrono::hours(1);
  const auto interval = std::chrono::seconds(15);
  Time now = start;
  std::vector<Time> waits;
  std::vector<size_t> polls_before_wait;
  // The first poll takes 40 s, the others nothing.
  std::vector<std::chrono::seconds> poll_takes = {std::chrono::seconds(40)};
  fx_.http.on_request = [&](const http::Request&) {
    if (!poll_takes.empty()) {
      now += poll_takes.front();
      poll_takes.erase(poll_takes.begin());
    }
  };
  fx_.http.Answer(PollUrl(), 200, "{}");
  clock_.now_steady = [&] { return now; };
  clock_.wait_until = [&](const Context&, Time until) {
    waits.push_back(until);
    polls_before_wait.push_back(fx_.http.Urls().size());
    if (waits.size() == 4) return true;
    now = std::max(now, until);
    return false;
  };
  Prover(*fx_.miner, clock_).Loop(ctx_, interval);
  // Ticks at 15 (polled until 55), 30 (held, answered at once), 45 (dropped), 60, 75.
  EXPECT_EQ(waits, (std::vector<Time>{start + std::chrono::seconds(15),
                                      start + std::chrono::seconds(45),
                                      start + std::chrono::seconds(60),
                                      start + std::chrono::seconds(75)}));
  EXPECT_EQ(polls_before_wait, (std::vector<size_t>{0, 1, 2, 3}));
}

TEST_F(ProveLoopTest, TheLoopEndsWithItsContext) {
  ctx_.Cancel();
  Prover(*fx_.miner).Loop(ctx_, std::chrono::hours(1));
  EXPECT_TRUE(fx_.http.Urls().empty());
}

}  // namespace
}  // namespace zelk::miner
