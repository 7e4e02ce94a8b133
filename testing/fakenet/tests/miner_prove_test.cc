// The miner's proving loop against the fake gateway, in process: the miner holds shards, the
// gateway lists challenges for them, and the miner broadcasts signed transactions of at most
// nine MsgSubmitProof messages whose every proof the storage rules accept; a gateway that stops
// answering marks the chain down, and its return runs the restore hook once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cmd/zelk-miner/core/chain_clients.h"
#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/duties/proofs/tests/proof_check.h"
#include "cmd/zelk-miner/duties/prove/prove_loop.h"
#include "cmd/zelk-miner/store/hex_values.h"
#include "cmd/zelk-miner/txclient/http_tx_client.h"
#include "config/address_conversion.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "platform/proto/json.h"
#include "testing/fakenet/broadcast_messages.h"
#include "testing/fakenet/in_process_client.h"

namespace zelk::fakenet {
namespace {

using miner::testing::ScriptedChallenge;
using miner::testing::ShardBytes;

// The prover's wall clock stands still at this second, so deadlines written as kNow - 1 or kNow +
// 2 fall on the same side of it on every run and every machine.
constexpr int64_t kNow = 1'800'000'000;

// Runs the prover one poll at a time against the fake network. A test makes challenges with
// Stored, lists them with List, calls Once, and then reads back the broadcasts, the log lines, the
// failure counter and the account's nonce. Challenges are kept in scripted_ by ID, which is how
// CheckBroadcastProofs finds the one a broadcast proof answers.
class MinerProveTest : public ::testing::Test {
 protected:
  MinerProveTest() {
    const std::string key_hex = std::string(63, '0') + "3";
    const auto key = *eth::PrivateKey::FromHex(key_hex);
    bech32_ = *config::LegacyAddressToBech32(eth::LowerHex(eth::AddressOf(key)));
    // The account is filed under the address derived from the same key the transaction client
    // signs with. Its nonce starts at 0, so a test can read from it how many transactions were
    // included.
    net_.Edit([&](FakeState& s) {
      s.gateway.accounts[bech32_] = {{"account_number", "3"}, {"nonce", "0"}};
    });
    // The process id keeps test processes running side by side out of each other's store. Tests
    // within one process share the path, so the destructor has to empty it for the next one.
    dir_ = std::filesystem::temp_directory_path() /
           ("miner-prove-test-" + std::to_string(::getpid()));
    auto log = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    clients_ = miner::NewChainClients(log);
    miner::TxClientParams params;
    params.gateway = std::string(kInProcessGatewayUrl);
    params.key = key_hex;
    params.chain_id = "zelk-testnet-v2";
    params.denom = "wei";
    params.gas = 2'000'000;
    params.http = http_;
    tx_ = std::move(*clients_->NewTxClient(params));
    // The cleanup gets a logger that drops its lines, so they never show up in lines_, where one
    // test expects exactly one entry.
    partials_ = miner::NewPartialCleanup([](std::string_view) {});
    miner_ = std::move(
        *miner::Miner::New(kInProcessGatewayUrl, *tx_, dir_.string(), *http_, *partials_, log));
    address_ = *miner::Addr20FromHex(miner_->address_hex);
    clock_.now_unix = [] { return kNow; };
  }
  ~MinerProveTest() override { std::filesystem::remove_all(dir_); }

  // Makes a challenge for this miner and files a copy under its ID. The shard's fill and the nonce
  // follow the number filed so far: the first gets fill 0 and nonce 100, the second fill 1 and
  // nonce 101. The caller gets a separate copy, so a field changed afterwards reaches scripted_
  // only if the test files the challenge again.
  ScriptedChallenge Stored(const std::string& label, size_t size, int32_t leaf_size,
                           std::vector<int32_t> indices, bool store = true) {
    ScriptedChallenge c;
    c.label = label;
    c.shard = ShardBytes(size, static_cast<uint8_t>(scripted_.size()));
    c.leaf_size = leaf_size;
    c.leaf_indices = std::move(indices);
    c.miner = address_;
    c.nonce = 100 + scripted_.size();
    // With store false the challenge is filed and can be listed, but the miner has no shard to
    // prove it from.
    if (store) {
      EXPECT_TRUE(miner::testing::PutChallengeShard(miner_->Store(), c).has_value());
    }
    scripted_[miner::testing::Hex(c.ChallengeID())] = c;
    return c;
  }

  void List(const std::vector<ScriptedChallenge>& list) {
    std::vector<nlohmann::json> views;
    for (const auto& c : list) {
      views.push_back(nlohmann::json::parse(c.View().ToJson(proto::JsonStyle::kProto).dump()));
    }
    net_.SetChallenges(miner_->address_hex, views);
  }

  // Every proof broadcast so far, checked by the storage rules against its challenge; the
  // number of proofs of each broadcast.
  std::vector<size_t> CheckBroadcastProofs() {
    // Each call walks all broadcasts from the first and appends to proven_ without clearing it, so
    // a second call in one test would count the labels twice.
    std::vector<size_t> sizes;
    for (const Broadcast& b : net_.Broadcasts()) {
      auto tx = DecodeBroadcast(b);
      EXPECT_TRUE(tx.has_value());
      auto proofs = SubmittedProofs(b);
      EXPECT_TRUE(proofs.has_value()) << proofs.error().Text();
      // The expectations above record a failure but do not stop the test, so this skip keeps an
      // undecodable broadcast from being dereferenced below.
      if (!tx || !proofs) continue;
      sizes.push_back(proofs->size());
      std::vector<miner::TxMessage> msgs;
      for (const auto& any : tx->body.Messages) msgs.push_back({any.TypeUrl, any.Value});
      // The expected gas is worked out again from the decoded messages, which ties the signed
      // limit to what the batch really carries.
      EXPECT_EQ(tx->auth_info.Fee->GasLimit, miner::ProofBatchGas(msgs));
      for (const storage::MsgSubmitProof& p : *proofs) {
        const std::string id = core::HexEncode(p.ChallengeId);
        SCOPED_TRACE(id);
        auto it = scripted_.find(id);
        EXPECT_NE(it, scripted_.end());
        // A proof for an ID that was never scripted has already failed the test; going on would
        // dereference the end iterator.
        if (it == scripted_.end()) continue;
        EXPECT_EQ(p.Signer, bech32_);
        auto verdict = miner::testing::CheckSubmittedProof(p, it->second, address_);
        EXPECT_TRUE(verdict.has_value()) << verdict.error().Text();
        proven_.push_back(it->second.label);
      }
    }
    return sizes;
  }

  // Matches whole lines only: "submitted 9 proofs in one tx" does not match a line that goes on
  // with ", inclusion not confirmed". It takes mu_, which is not recursive, so a test must not
  // hold the lock when it calls this.
  bool Logged(const std::string& line) {
    std::lock_guard lock(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

  // Declaration order matters here: http_ is initialised from net_, and miner_ is built on tx_,
  // http_ and partials_. Members are destroyed in reverse, so the miner goes before what it was
  // given.
  FakeNet net_;
  std::shared_ptr<InProcessClient> http_ = std::make_shared<InProcessClient>(net_);
  std::string bech32_;
  std::filesystem::path dir_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::unique_ptr<miner::ChainClients> clients_;
  std::unique_ptr<miner::TxClient> tx_;
  std::unique_ptr<miner::PartialCleanup> partials_;
  std::unique_ptr<miner::Miner> miner_;
  storage::Address address_{};
  std::map<std::string, ScriptedChallenge> scripted_;
  std::vector<std::string> proven_;
  miner::ProveClock clock_;
  miner::Context ctx_;
};

// One poll over 19 challenges. Ten plain shards, small, large and empty ones, a single leaf and an
// unsealed one make 15 provable, sent as 9 + 6. The other four are expired, late, not stored or
// over the leaf cap.
TEST_F(MinerProveTest, TheMinerAnswersTheListedChallengesWithProofsTheRulesAccept) {
  std::vector<ScriptedChallenge> list;
  for (int i = 0; i < 10; ++i) {
    // The smallest shard is 24576 bytes, exactly six leaves, so index 5 exists in each of them.
    // The fourth index repeats one of the others for some i, such as 0 again at i = 6.
    list.push_back(Stored("shard" + std::to_string(i), 4096 * 6 + 1000 * i, 4096,
                          {0, 2, 5, static_cast<int32_t>(i % 6)}));
  }
  // 2500 bytes make leaves of 1024, 1024 and 452, asked for out of order with the short last one
  // first.
  list.push_back(Stored("small leaves", 2500, 1024, {2, 0}));
  // Three leaves asked for eight times in all, which is exactly the cap and still provable.
  list.push_back(Stored("large leaves", 3 << 20, 1 << 20, {0, 1, 2, 2, 1, 0, 1, 2}));
  list.push_back(Stored("empty shard", 0, 4096, {0}));
  ScriptedChallenge single = Stored("single leaf", 9000, 1024, {});
  // With no index list the single index counts. 9000 bytes give nine leaves, and leaf 8 is the
  // last, with 808 bytes.
  single.leaf_index = 8;
  // Filed again because Stored kept the copy from before the change, and the proof is checked
  // against the filed one.
  scripted_[miner::testing::Hex(single.ChallengeID())] = single;
  list.push_back(single);
  ScriptedChallenge unsealed = Stored("unsealed", 5000, 1024, {4});
  unsealed.sealed = false;
  scripted_[miner::testing::Hex(unsealed.ChallengeID())] = unsealed;
  list.push_back(unsealed);
  // Left out: expired, past its deadline, not stored, too many leaves.
  ScriptedChallenge expired = Stored("expired", 5000, 1024, {1});
  // This copy is not filed again, since no proof of it should ever be looked up.
  expired.expired = true;
  list.push_back(expired);
  ScriptedChallenge late = Stored("late", 5000, 1024, {1});
  late.deadline_unix = kNow - 1;
  list.push_back(late);
  list.push_back(Stored("not stored", 5000, 1024, {1}, false));
  list.push_back(Stored("nine leaves", 4096 * 9, 4096, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
  List(list);

  miner::Prover(*miner_, clock_).Once(ctx_);

  EXPECT_EQ(CheckBroadcastProofs(), (std::vector<size_t>{9, 6}));
  EXPECT_EQ(proven_.size(), 15u);
  EXPECT_EQ(std::count(proven_.begin(), proven_.end(), "nine leaves"), 0);
  // The first transaction went out without waiting for its block; the poll's last awaited it.
  EXPECT_TRUE(Logged("submitted 9 proofs in one tx, inclusion not confirmed"));
  EXPECT_TRUE(Logged("submitted 6 proofs in one tx"));
  EXPECT_TRUE(Logged("skipped 2 expired challenges (of 19 pending)"));
  // Entry 18 is the last of the 19, the one asking for nine leaves.
  EXPECT_TRUE(Logged("challenge " + miner::testing::Hex(list[18].ChallengeID()) +
                     ": locally built proof rejected: challenge asks for 9 leaves, above the 8 "
                     "cap"));
  // The challenge whose shard the store does not hold fails on the chain: it counts.
  EXPECT_EQ(miner_->metrics.proof_failures.load(), 1u);
  // Both transactions were included: the account's sequence moved twice.
  EXPECT_EQ(net_.Edit([&](FakeState& s) { return s.gateway.accounts[bech32_]["nonce"]; }), "2");
}

// Both challenges travel in one transaction, so its refusal moves the failure counter by one, not
// by two.
TEST_F(MinerProveTest, ARefusedTransactionCountsAsAProofFailure) {
  List({Stored("a", 5000, 1024, {1}), Stored("b", 5000, 1024, {2})});
  net_.Edit([](FakeState& s) {
    s.gateway.broadcast_script.push_back({{"code", 5}, {"log", "insufficient funds"}});
  });
  miner::Prover(*miner_, clock_).Once(ctx_);
  EXPECT_EQ(net_.Broadcasts().size(), 1u);
  EXPECT_EQ(miner_->metrics.proof_failures.load(), 1u);
  std::lock_guard lock(mu_);
  EXPECT_EQ(std::count_if(lines_.begin(), lines_.end(),
                          [](const std::string& l) {
                            return l.starts_with("proof batch (2) failed: broadcast rejected (tx=");
                          }),
            1);
}

// A proof transaction the pool takes and then lets go without a block: the miner finds it
// neither in the pool nor in a block at two looks, and proves its challenge again, once, before
// its deadline; while the pool held it, nothing was sent twice.
TEST_F(MinerProveTest, AProofTransactionThePoolDroppedIsProvenAgain) {
  auto ahead = std::chrono::seconds(0);
  // Only the steady clock can be moved on by the test. The wall clock stays at kNow, so the
  // deadline two seconds later is still ahead at the last poll.
  clock_.now_steady = [&] { return std::chrono::steady_clock::now() + ahead; };
  ScriptedChallenge c = Stored("dropped", 5000, 1024, {1});
  c.deadline_unix = kNow + 2;  // the first transaction's inclusion wait ends soon
  scripted_[miner::testing::Hex(c.ChallengeID())] = c;
  List({c});
  net_.Edit([](FakeState& s) { s.gateway.include_broadcasts = false; });
  miner::Prover prover(*miner_, clock_);
  prover.Once(ctx_);
  ASSERT_EQ(net_.Broadcasts().size(), 1u);
  EXPECT_EQ(net_.Edit([](FakeState& s) { return s.gateway.pool.size(); }), 1u);
  prover.Once(ctx_);
  EXPECT_EQ(net_.Broadcasts().size(), 1u) << "the pool holds it";

  // The transaction leaves the pool while the account's nonce stays 0, as if no block had ever
  // taken it.
  net_.Edit([](FakeState& s) {
    s.gateway.pool.clear();
    s.gateway.include_broadcasts = true;
  });
  prover.Once(ctx_);
  EXPECT_EQ(net_.Broadcasts().size(), 1u) << "a block may just be taking it";
  // Three seconds on, the second look that misses the transaction is far enough from the first for
  // the challenge to be proven again.
  ahead = std::chrono::seconds(3);
  prover.Once(ctx_);
  // Signed with the account's sequence, not the one kept after the dropped transaction.
  ASSERT_EQ(net_.Broadcasts().size(), 2u);
  EXPECT_EQ(CheckBroadcastProofs(), (std::vector<size_t>{1, 1}));
  EXPECT_EQ(proven_, (std::vector<std::string>{"dropped", "dropped"}));
  EXPECT_TRUE(Logged("submitted 1 proofs in one tx"));
  // Two broadcasts but a nonce of 1: only the second was included.
  EXPECT_EQ(net_.Edit([&](FakeState& s) { return s.gateway.accounts[bech32_]["nonce"]; }), "1")
      << "the proof landed";
}

TEST_F(MinerProveTest, TheChainGoesDownAndComesBack) {
  std::atomic<int> restores{0};
  miner_->on_restore = [&](const miner::Context&) { ++restores; };
  const ScriptedChallenge c = Stored("c", 5000, 1024, {3});
  List({c});
  {
    miner::Prover prover(*miner_, clock_);
    // Two faults for four polls: the first two fail, the third brings the chain back and the
    // fourth finds it up already, which shows that the hook does not run at each good poll.
    net_.Inject(Service::kGateway, "GET /challenges", Fault{.http_status = 502, .times = 2});
    prover.Once(ctx_);
    prover.Once(ctx_);
    EXPECT_TRUE(miner_->chain_down.load());
    EXPECT_TRUE(Logged("challenge poll: HTTP 502"));
    EXPECT_TRUE(net_.Broadcasts().empty());

    prover.Once(ctx_);
    EXPECT_FALSE(miner_->chain_down.load());
    EXPECT_TRUE(Logged("chain connection restored; refreshing the provider announcement"));
    prover.Once(ctx_);
  }
  EXPECT_EQ(restores.load(), 1);
  // The challenge still listed after the restore is answered at each good poll.
  EXPECT_EQ(CheckBroadcastProofs(), (std::vector<size_t>{1, 1}));
  // Locked only after the last call to Logged, which takes the same mutex.
  std::lock_guard lock(mu_);
  EXPECT_EQ(std::count(lines_.begin(), lines_.end(),
                       "chain connection restored; refreshing the provider announcement"),
            1);
}

TEST_F(MinerProveTest, AnUnreachableGatewayIsAFailedPoll) {
  miner::Context ctx;
  // The second miner's directory lies inside dir_, so the fixture's destructor removes it too. It
  // logs into the same lines_ as the fixture's miner.
  auto other = miner::Miner::New("http://nowhere.fakenet", *tx_, (dir_ / "other").string(),
                                 *http_, *partials_, [this](std::string_view l) {
                                   std::lock_guard lock(mu_);
                                   lines_.emplace_back(l);
                                 });
  ASSERT_TRUE(other.has_value());
  miner::Prover(**other, clock_).Once(ctx);
  EXPECT_TRUE((*other)->chain_down.load());
  std::lock_guard lock(mu_);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("challenge poll failed: ")) << lines_[0];
}

}  // namespace
}  // namespace zelk::fakenet
