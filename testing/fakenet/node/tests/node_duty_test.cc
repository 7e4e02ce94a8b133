// The miner's proving and deletion duties against the node mode, in process, on the duty
// tests' miner record: the miner and two others register, an owner stores an intent whose
// shards the miner holds, commits them co-signed by the miners and finalises it; the storage
// keeper's challenge generation challenges the miner at an epoch's opening, the miner's
// proving loop answers from its shard store and the keeper's proof check accepts the proof;
// once the owner terminates the deal, the keeper's purge gives the miner delete tasks, which
// the miner's deletion duty carries out and confirms. A miner that lost the shards of three
// intents but proves those of a fourth gets a repair task for each lost one within a few
// epochs of its first failed proof, and none for those it holds.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "cmd/zelk-miner/duties/delete/delete_tasks.h"
#include "cmd/zelk-miner/duties/proofs/tests/proof_check.h"
#include "cmd/zelk-miner/duties/prove/prove_loop.h"
#include "platform/core/json_reader.h"
#include "testing/fakenet/node/node_backend.h"
#include "testing/fakenet/node/testing/node_deals.h"
#include "testing/fakenet/tests/miner_duty_fixture.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;
using nodetest::Signer;

constexpr int64_t kGenesisTime = 1'800'000'000;
constexpr size_t kShardSize = 8192;

class NodeDutyTest : public miner::testing::MinerDutyTest {
 protected:
  void SetUp() override {
    NodeGenesis genesis;
    genesis.genesis_time_unix = kGenesisTime;
    nodetest::FundDealAccounts(genesis);
    if (!storage_params_.empty()) genesis.app_state["storagev2"]["params"] = storage_params_;
    genesis.accounts.push_back(
        {miner_key_.address,
         *chain::Coins::Of("wei", *chain::Int::FromString("1000000000000000000000000"))});
    NodeOptions options;
    options.block_interval = std::chrono::milliseconds(20);
    options.clock = [this] { return chain_now_.load(); };
    auto started = ChainNode::Start(genesis, options);
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    node_ = std::shared_ptr<ChainNode>(std::move(*started));
    net_.SetBackend(std::make_shared<NodeBackend>(node_));
    UseChain();
    // The node makes a block every 20 ms: the client's inclusion polls see them.
    on_tx_wait_ = [](std::chrono::milliseconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    };
  }

  // Moves the chain's clock on by `seconds` and waits for a block at the new time, so that the
  // keeper's per-block work (challenge generation spread over an epoch's blocks, the expiry
  // sweep) sees every step: moving the clock on at a fixed pace instead would let a slowed
  // node (under a sanitizer, on a loaded machine) skip many steps in one block, and a
  // challenge made late in an epoch would then be past its deadline before its proof lands.
  void AdvanceChainTime(int64_t seconds) {
    const int64_t target = chain_now_ += seconds;
    for (int i = 0; i < 2000 && node_->BlockTime() < target; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The prover's clocks: the chain's time for the deadlines, and the transaction client's
  // steady clock for the time its proofs must land by.
  miner::ProveClock ChainProveClock() {
    miner::ProveClock clock;
    clock.now_unix = [this] { return node_->BlockTime(); };
    clock.now_steady = [this] { return TxNow(); };
    return clock;
  }

  json Gateway(const std::string& target) {
    FakeReply reply = net_.Handle(Service::kGateway, {"GET", target, "", {}});
    status_ = reply.status;
    auto doc = core::ReadJson(reply.body);
    return doc ? json::parse(doc->dump()) : json();
  }
  void AwaitIncluded(const std::string& hash) {
    for (int i = 0; i < 500 && !node_->FindTx(hash); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto included = node_->FindTx(hash);
    ASSERT_TRUE(included.has_value()) << "no block took " << hash;
    ASSERT_TRUE(included->result.Ok()) << included->result.log;
  }
  // Submits `message` signed by `signer` at its next sequence and waits for its block.
  void Included(const Signer& signer, zelk::wkt::Any message) {
    nodetest::TxOptions options;
    options.sequence =
        node_->Account(signer.address) ? node_->Account(signer.address)->sequence : 0;
    options.gas_limit = 10'000'000;
    options.chain_id = node_->ChainId();
    const SubmitAnswer sent =
        node_->Submit(nodetest::SignedTx(*node_, signer, {std::move(message)}, options));
    ASSERT_EQ(sent.code, 0u) << sent.log;
    AwaitIncluded(sent.hash);
  }
  // The transaction hash of the first log line starting with `prefix` ("... tx=<hash>...").
  std::string LoggedTx(std::string_view prefix) {
    for (const std::string& l : Logs()) {
      if (!l.starts_with(prefix)) continue;
      const size_t at = l.find("tx=");
      if (at != std::string::npos && l.size() >= at + 3 + 64) return l.substr(at + 3, 64);
    }
    return "";
  }

  // The miner and five others registered, and one intent of the owner's whose shards are
  // committed and which is finalised; the shard bytes by hash, and the intent id. The miner
  // keeps its shards under the intent's bare 64 hex digits or under the views' "intent_" form
  // (as its intake does for an upload that copies the chain's id); the challenges name the
  // intent by the bare digits, the delete board in the "intent_" form.
  // A later deal (`deal` above 0) finds the miners registered and has shards of its own.
  std::string FinalisedDeal(std::map<std::string, std::string>& shards, bool bare_intent_key,
                            uint8_t deal = 0) {
    if (deal == 0) {
      Included(miner_key_, nodetest::RegisterMiner(miner_key_));
      // Three miners in all: a segment's six shards go to three distinct holders, so each of
      // them holds two whatever the rotation (the intent id, which moves with the height the
      // node's timer has reached, picks where among more candidates the three would start).
      for (int i = 0; i < 2; ++i) {
        Included(nodetest::DealMiner(i), nodetest::RegisterMiner(nodetest::DealMiner(i)));
      }
    }
    std::vector<std::string> bytes;
    for (uint8_t i = 0; i < 6; ++i) {
      bytes.push_back(miner::testing::ShardBytes(kShardSize, static_cast<uint8_t>(6 * deal + i)));
    }
    const storage::MsgCreateIntent created = nodetest::CreateIntentOf(owner_, bytes);
    for (size_t i = 0; i < 6; ++i) shards[core::HexEncode(created.ShardHashes[i])] = bytes[i];
    Included(owner_, nodetest::Packed(created));
    auto ids = nodetest::OwnerIntents(nodetest::NodeQuery(*node_), owner_);
    EXPECT_TRUE(ids.has_value() && ids->size() == size_t{deal} + 1u);
    if (!ids || ids->size() != size_t{deal} + 1u) return "";
    std::string id;
    for (const std::string& candidate : *ids) {
      if (!deals_.contains(candidate)) id = candidate;
    }
    deals_.insert(id);
    auto batch = nodetest::FullBatchCommit(nodetest::NodeQuery(*node_), owner_, node_->ChainId(),
                                           id, {miner_key_});
    EXPECT_TRUE(batch.has_value()) << batch.error().Text();
    if (!batch) return "";
    Included(owner_, nodetest::Packed(*batch));
    Included(owner_, nodetest::Packed(nodetest::FinalizeDeal(owner_, id)));
    // The miner keeps the shards it was assigned, as its intake would have.
    const std::string key = bare_intent_key ? id.substr(std::string_view("intent_").size()) : id;
    json plan = Gateway("/intents/" + id);
    for (const json& a : plan["assignments"]) {
      if (a["miner_address"] != miner_key_.bech32) continue;
      const std::string hash = a["shard_hash"];
      EXPECT_TRUE(miner_->Store().PutShard(key, hash, core::AsBytes(shards[hash])).has_value());
      held_.push_back(hash);
    }
    EXPECT_FALSE(held_.empty()) << plan.dump();
    return id;
  }

  // The keeper challenges the miner, which answers from its store (holding the shards under
  // the bare digits or the "intent_" form), and the keeper accepts the proof.
  void ProveTheKeepersChallenge(bool bare_intent_key) {
    std::map<std::string, std::string> shards;
    const std::string intent = FinalisedDeal(shards, bare_intent_key);
    ASSERT_FALSE(intent.empty());

    // Epochs open as the chain's time moves on; one of them challenges the miner.
    const std::string hex = miner_->address_hex;
    json pending;
    for (int i = 0; i < 300; ++i) {
      AdvanceChainTime(61);
      pending = Gateway("/challenges?pending=true&miner=" + hex);
      if (status_ == 200 && !pending["challenges"].empty()) break;
    }
    ASSERT_EQ(status_, 200) << pending.dump();
    ASSERT_FALSE(pending["challenges"].empty()) << "no challenge for the miner";
    for (const json& c : pending["challenges"]) {
      EXPECT_EQ("intent_" + c["intent_id"].get<std::string>(), intent);
      EXPECT_NE(std::find(held_.begin(), held_.end(), c["shard_hash"]), held_.end()) << c.dump();
    }

    miner::Prover(*miner_, ChainProveClock()).Once(ctx_);
    const std::string tx = LoggedTx("proofs submitted");
    ASSERT_FALSE(tx.empty()) << AllLogs();
    AwaitIncluded(tx);
    json record = Gateway("/miners/" + hex);
    ASSERT_EQ(status_, 200);
    EXPECT_GE(record.value("proof_success", 0), 1) << record.dump();
    EXPECT_EQ(record.value("proof_failure", 0), 0) << record.dump();
  }

  // The owner terminates the deal; the miner (holding the shards under the bare digits or the
  // "intent_" form) removes them for the purge's tasks and confirms each.
  void CarryOutThePurgesDeleteTasks(bool bare_intent_key) {
    std::map<std::string, std::string> shards;
    const std::string intent = FinalisedDeal(shards, bare_intent_key);
    ASSERT_FALSE(intent.empty());
    storage::MsgTerminateDeal terminate;
    terminate.Signer = owner_.bech32;
    terminate.IntentId = nodetest::FinalizeDeal(owner_, intent).IntentId;
    Included(owner_, nodetest::Packed(terminate));

    // The purge gives the miner a task for each shard it held.
    const std::string hex = miner_->address_hex;
    json board;
    for (int i = 0; i < 300; ++i) {
      AdvanceChainTime(61);
      board = Gateway("/delete-tasks?status=pending&miner=" + hex + "&limit=100&offset=0");
      if (status_ == 200 && board["tasks"].size() >= held_.size()) break;
    }
    ASSERT_EQ(board["tasks"].size(), held_.size()) << board.dump();

    const auto no_wait = [](const miner::Context&, miner::Duration) -> core::Status { return {}; };
    miner::DeleteTasks(*miner_, Clock(), no_wait).DeleteOnce(ctx_);
    const std::string stored_as =
        bare_intent_key ? intent.substr(std::string_view("intent_").size()) : intent;
    for (const std::string& hash : held_) {
      EXPECT_FALSE(miner_->Store().ReadShard(intent, hash).has_value()) << hash;
      EXPECT_FALSE(miner_->Store().ReadShard(stored_as, hash).has_value()) << hash;
    }
    EXPECT_TRUE(std::filesystem::is_empty(miner_->shard_dir)) << "the intent's directory goes";
    // Each confirmation lands in a block, and the board then lists the tasks as completed.
    json done;
    for (int i = 0; i < 300; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = Gateway("/delete-tasks?status=completed&miner=" + hex + "&limit=100&offset=0");
      if (done["tasks"].size() >= held_.size()) break;
    }
    EXPECT_EQ(done["tasks"].size(), held_.size()) << done.dump() << AllLogs();
  }

  // The slots of `intent` whose repair tasks the chain lists, by shard hash, with their status.
  std::map<std::string, std::string> RepairTasksOf(const std::string& intent) {
    json board = Gateway("/repairs/chain?intent_id=" + intent + "&limit=100&offset=0");
    std::map<std::string, std::string> out;
    if (status_ != 200 || !board.contains("tasks")) return out;
    for (const json& t : board["tasks"]) out[t.value("shard_hash", "")] = t.value("status", "");
    return out;
  }

  proto::Json storage_params_ = proto::Json::object();
  std::set<std::string> deals_;
  const Signer miner_key_ = Signer::FromHex(miner::testing::kDutyKeyHex);
  const Signer owner_ = nodetest::DealOwner();
  std::atomic<int64_t> chain_now_{kGenesisTime};
  std::shared_ptr<ChainNode> node_;
  std::vector<std::string> held_;
  miner::Context ctx_;
  int status_ = 0;
};

TEST_F(NodeDutyTest, TheKeepersChallengeIsAnsweredByTheMinerAndAccepted) {
  ProveTheKeepersChallenge(true);
}

// A real upload copies the chain's "intent_" id, and the intake stores the shard under it; the
// challenge still names the bare digits.
TEST_F(NodeDutyTest, AShardStoredUnderTheChainsFormIsProvedForABareChallenge) {
  ProveTheKeepersChallenge(false);
}

TEST_F(NodeDutyTest, TheMinerCarriesOutTheDeleteTasksOfATerminatedDeal) {
  CarryOutThePurgesDeleteTasks(false);
}

// Shards uploaded under the bare digits go when the delete board names the "intent_" form.
TEST_F(NodeDutyTest, ShardsStoredUnderTheBareDigitsGoForTheBoardsIntentForm) {
  CarryOutThePurgesDeleteTasks(true);
}

// Epochs of a minute with two random challenges each among the three miners' shards, and proof
// deadlines of a minute: left to the random draws, the last of six lost shards would wait
// many epochs for its challenge.
class NodeWipedMinerTest : public NodeDutyTest {
 protected:
  void SetUp() override {
    storage_params_ = {{"epoch_interval_seconds", 60},
                       {"proof_deadline_seconds", 60},
                       {"epoch_challenges", 2},
                       {"challenge_rotation_slots", 1}};
    NodeDutyTest::SetUp();
  }
};

TEST_F(NodeWipedMinerTest, EveryLostShardIsQueuedForRepairWithinThreeEpochsOfTheFirstFailure) {
  // Three intents whose shards the store lost, then one whose shards the miner still has (as
  // it would the shards it rebuilt for others since).
  std::map<std::string, std::string> shards;
  std::vector<std::pair<std::string, std::string>> lost;  // intent, shard hash
  for (uint8_t deal = 0; deal < 3; ++deal) {
    const size_t before = held_.size();
    const std::string intent = FinalisedDeal(shards, true, deal);
    ASSERT_FALSE(intent.empty());
    for (size_t i = before; i < held_.size(); ++i) lost.emplace_back(intent, held_[i]);
  }
  const size_t before_kept = held_.size();
  const std::string kept_intent = FinalisedDeal(shards, true, 3);
  ASSERT_FALSE(kept_intent.empty());
  const std::vector<std::string> kept(held_.begin() + static_cast<std::ptrdiff_t>(before_kept),
                                      held_.end());
  ASSERT_FALSE(kept.empty());
  for (const auto& [intent, hash] : lost) {
    const std::string key = intent.substr(std::string_view("intent_").size());
    ASSERT_TRUE(std::filesystem::remove(miner_->Store().StoredShardPath(key, hash))) << hash;
    ASSERT_FALSE(miner_->Store().ReadShard(key, hash).has_value()) << hash;
  }

  miner::Prover prover(*miner_, ChainProveClock());
  // How many of the lost shards have a task (the other two miners prove nothing: theirs get
  // tasks too).
  const auto lost_queued = [&] {
    std::map<std::string, std::map<std::string, std::string>> tasks;
    for (const auto& [intent, hash] : lost) {
      if (!tasks.contains(intent)) tasks[intent] = RepairTasksOf(intent);
    }
    return std::count_if(lost.begin(), lost.end(),
                         [&](const auto& l) { return tasks[l.first].contains(l.second); });
  };
  // The miner answers what it can every 20 s of the chain's time.
  int first_failure = -1, queued = -1;
  for (int step = 0; step < 400 && queued < 0; ++step) {
    AdvanceChainTime(20);
    prover.Once(ctx_);
    const auto n = lost_queued();
    if (first_failure < 0 && n > 0) first_failure = step;
    if (n == static_cast<std::ptrdiff_t>(lost.size())) queued = step;
  }
  ASSERT_GE(first_failure, 0) << "no lost shard was ever found" << AllLogs();
  ASSERT_GE(queued, 0) << AllLogs();
  // Three epochs of 60 s: the sweep's challenges, made in the block of the first failure,
  // expire two proof deadlines later.
  EXPECT_LE((queued - first_failure) * 20, 180) << "first at step " << first_failure;
  // The shards the miner holds were proven, never taken for lost.
  const std::map<std::string, std::string> kept_tasks = RepairTasksOf(kept_intent);
  for (const std::string& hash : kept) EXPECT_FALSE(kept_tasks.contains(hash)) << hash;
  json record = Gateway("/miners/" + miner_->address_hex);
  EXPECT_GE(record.value("proof_success", 0), 1) << record.dump();
}

}  // namespace
}  // namespace zelk::fakenet
