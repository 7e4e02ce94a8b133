// The gateway's chain-state reads in the node mode, and a deal made by a test client through
// the node's RPC: six miners register, the owner creates an intent, commits every shard in one
// batch co-signed by the assigned miners, and finalises it; the gateway answers each step from
// the storage module's state.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include "platform/core/base64.h"
#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/eth/address.h"
#include "platform/proto/message.h"
#include "proto/zelk/storage/query.zpb.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/node/node_backend.h"
#include "testing/fakenet/node/node_services.h"
#include "testing/fakenet/node/testing/node_deals.h"
#include "testing/fakenet/node/upload_plans.h"
#include "x/storage/keeper/registry/miners/miner_store.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;
using nodetest::DealMiner;
using nodetest::DealOwner;
using nodetest::Signer;

class NodeDealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeGenesis genesis;
    genesis.genesis_time_unix = 1'700'000'000;
    nodetest::FundDealAccounts(genesis);
    NodeOptions options;
    auto now = std::make_shared<int64_t>(1'700'000'000);
    options.clock = [now] { return *now += 5; };
    auto started = ChainNode::Start(genesis, options);
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    node_ = std::shared_ptr<ChainNode>(std::move(*started));
    net_.SetBackend(std::make_shared<NodeBackend>(node_));
  }

  json Gateway(const std::string& target) {
    FakeReply reply = net_.Handle(Service::kGateway, {"GET", target, "", {}});
    status_ = reply.status;
    auto doc = core::ReadJson(reply.body);
    return doc ? json::parse(doc->dump()) : json();
  }
  json Rpc(const std::string& method, json params) {
    FakeReply reply = net_.Handle(
        Service::kChainRpc,
        {"POST",
         "/",
         json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}.dump(),
         {}});
    auto doc = core::ReadJson(reply.body);
    return doc ? json::parse(doc->dump()) : json();
  }
  // The storage and account queries of the client, through abci_query.
  nodetest::QueryFn RpcQuery() {
    return [this](std::string_view path, const core::Bytes& request) -> core::Result<core::Bytes> {
      json answer =
          Rpc("abci_query", {{"path", std::string(path)}, {"data", core::HexEncode(request)}});
      const json& r = answer["result"]["response"];
      if (r["code"] != 0) return core::Fail(r["log"].get<std::string>());
      auto value = core::Base64DecodeStrict(r["value"].get<std::string>());
      if (!value) return core::Fail("undecodable value");
      return *value;
    };
  }
  // Signs with the account number and sequence the gateway gives, broadcasts through the RPC
  // and gives the hash of the accepted transaction.
  std::string Broadcast(const Signer& signer, std::vector<zelk::wkt::Any> messages) {
    json account = Gateway("/accounts/" + signer.bech32);
    EXPECT_EQ(status_, 200) << account.dump();
    nodetest::TxOptions options;
    options.account_number = std::stoull(account["account_number"].get<std::string>());
    options.sequence = std::stoull(account["nonce"].get<std::string>());
    options.gas_limit = 10'000'000;
    const core::Bytes tx = nodetest::SignedTx(*node_, signer, std::move(messages), options);
    json sent = Rpc("broadcast_tx_sync", {{"tx", core::Base64Encode(tx)}});
    EXPECT_EQ(sent["result"]["code"], 0) << sent.dump();
    return sent["result"]["hash"].is_string() ? sent["result"]["hash"].get<std::string>() : "";
  }
  // The included transaction's result through the RPC: code 0, or the log of its failure.
  void ExpectIncludedOk(const std::string& hash) {
    json found = Rpc("tx", {{"hash", hash}});
    ASSERT_TRUE(found.contains("result")) << found.dump();
    EXPECT_EQ(found["result"]["tx_result"]["code"], 0) << found["result"]["tx_result"]["log"];
  }
  void Block() { ASSERT_TRUE(node_->MakeBlock().has_value()); }
  // Sets the registry status of miner `i` in the committed state, as an exit would leave it.
  void SetMinerStatus(int i, uint8_t status) {
    node_->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
      const storage::keeper::Keeper& k = app.Storage()->keeper();
      storage::Address address{};
      const chain::AccAddress& account = DealMiner(i).address;
      std::copy(account.begin(), account.end(), address.begin());
      auto found = storage::keeper::GetMinerByAddress(k, ctx, address);
      ASSERT_TRUE(found.has_value() && found->found);
      storage::Miner m = found->value;
      m.Status = status;
      ASSERT_TRUE(storage::keeper::SetMiner(k, ctx, m));
    });
  }
  // The deal miner whose bech32 address is `address`, or -1.
  static int DealMinerOf(const std::string& address) {
    for (int i = 0; i < nodetest::kDealMiners; ++i) {
      if (DealMiner(i).bech32 == address) return i;
    }
    return -1;
  }
  void RegisterMiners() {
    std::vector<std::string> hashes;
    for (int i = 0; i < nodetest::kDealMiners; ++i) {
      hashes.push_back(Broadcast(DealMiner(i), {nodetest::RegisterMiner(DealMiner(i))}));
    }
    Block();
    for (const std::string& h : hashes) ExpectIncludedOk(h);
  }
  // The id of the owner's one intent, which `created` creates in a block of its own.
  std::string Created(const storage::MsgCreateIntent& created) {
    const std::string hash = Broadcast(DealOwner(), {nodetest::Packed(created)});
    Block();
    ExpectIncludedOk(hash);
    auto ids = nodetest::OwnerIntents(RpcQuery(), DealOwner());
    EXPECT_TRUE(ids.has_value() && ids->size() == 1);
    return ids && ids->size() == 1 ? ids->front() : "";
  }
  storage::IntentView Intent(const std::string& id) {
    storage::QueryIntentViewRequest ask;
    ask.IntentId = id;
    auto answer = RpcQuery()("/zelk.storage.Query/IntentView", *ask.Marshal());
    storage::QueryIntentViewResponse view;
    EXPECT_TRUE(answer.has_value()) << answer.error().Text();
    if (answer) {
      EXPECT_TRUE(proto::UnmarshalFresh(view, *answer).has_value());
    }
    return view.Intent;
  }

  FakeNet net_;
  std::shared_ptr<ChainNode> node_;
  int status_ = 0;
};

TEST_F(NodeDealTest, TheGatewayReadsChainStateFromTheNode) {
  const std::string hex = eth::LowerHex(eth::AddressOf(DealMiner(0).key));
  const std::string owner = DealOwner().bech32;
  EXPECT_EQ(Gateway("/miners"), json({{"miners", json::array()}}));
  Gateway("/miners/" + hex + "/rewards");
  EXPECT_EQ(status_, 404);

  // The storage module's parameters, in /params and /status alike.
  auto asked = RpcQuery()("/zelk.storage.Query/Params", *storage::QueryParamsRequest{}.Marshal());
  ASSERT_TRUE(asked.has_value());
  storage::QueryParamsResponse params;
  ASSERT_TRUE(proto::UnmarshalFresh(params, *asked).has_value());
  json read = Gateway("/params");
  ASSERT_EQ(status_, 200);
  EXPECT_EQ(read["min_miner_stake"], core::ToDecimal(*params.Params.MinMinerStake));
  EXPECT_EQ(read["min_miner_capacity_bytes"], params.Params.MinMinerCapacityBytes);
  json status = Gateway("/status");
  EXPECT_EQ(status["chain_id"], "zelk-testnet-v2");
  EXPECT_EQ(status["params"], read);

  RegisterMiners();
  json miners = Gateway("/miners");
  ASSERT_EQ(miners["miners"].size(), size_t(nodetest::kDealMiners)) << miners.dump();
  std::set<std::string> listed;
  for (const json& m : miners["miners"]) {
    listed.insert(m["miner_address"].get<std::string>());
    EXPECT_EQ(m["stake_wei"], "500000000000000000000");
    EXPECT_EQ(m["status"], "active");
  }
  EXPECT_TRUE(listed.contains(DealMiner(0).bech32));
  json rewards = Gateway("/miners/" + hex + "/rewards");
  ASSERT_EQ(status_, 200) << rewards.dump();
  EXPECT_EQ(rewards["claimable_wei"], "0");
  EXPECT_TRUE(rewards["buckets"].is_array());

  // Empty boards are lists; a status the module does not know, and a page bound that is no
  // number, are the client's faults.
  json challenges = Gateway("/challenges?pending=true&miner=" + hex);
  ASSERT_EQ(status_, 200);
  EXPECT_EQ(challenges["challenges"], json::array());
  json tasks = Gateway("/delete-tasks?status=pending&miner=" + hex + "&limit=10&offset=0");
  ASSERT_EQ(status_, 200);
  EXPECT_EQ(tasks["tasks"], json::array());
  json unknown = Gateway("/delete-tasks?status=lost&miner=" + hex + "&limit=10&offset=0");
  EXPECT_EQ(status_, 400);
  EXPECT_NE(unknown["error"].get<std::string>().find("unknown delete status"), std::string::npos);
  Gateway("/delete-tasks?status=pending&limit=ten");
  EXPECT_EQ(status_, 400);
  EXPECT_EQ(Gateway("/repairs/chain?status=pending")["tasks"], json::array());
  EXPECT_EQ(Gateway("/upload-sessions?user=" + owner)["sessions"], json::array());
  EXPECT_EQ(Gateway("/user-intents?user=" + owner)["intents"], json::array());
  EXPECT_EQ(Gateway("/agent-keys?master=" + owner)["keys"], json::array());
  Gateway("/agent-keys/encryption-key?owner=" + owner);
  EXPECT_EQ(status_, 404);
  Gateway("/intents/intent_" + std::string(64, '0'));
  EXPECT_EQ(status_, 404);

  // A fault on a route the node answers still comes first, once.
  Fault outage;
  outage.http_status = 503;
  outage.times = 1;
  net_.Inject(Service::kGateway, "GET /challenges", outage);
  Gateway("/challenges?pending=true&miner=" + hex);
  EXPECT_EQ(status_, 503);
  Gateway("/challenges?pending=true&miner=" + hex);
  EXPECT_EQ(status_, 200);

  // The fee market lives in the gateway alone; the scripted gateway knows none of the node's
  // own routes.
  net_.Edit([](FakeState& s) { s.gateway.fee_market = {{"base_fee_wei", "7"}}; });
  EXPECT_EQ(Gateway("/fee-market")["base_fee_wei"], "7");
  FakeNet scripted;
  EXPECT_EQ(
      scripted.Handle(Service::kGateway, {"GET", "/upload-sessions?user=" + owner, "", {}}).status,
      404);
}

TEST_F(NodeDealTest, AnIntentIsCreatedCommittedAndFinalisedThroughTheRpc) {
  RegisterMiners();
  const Signer owner = DealOwner();
  const storage::MsgCreateIntent created = nodetest::CreateIntent(owner, 1);
  const std::string id = Created(created);
  ASSERT_FALSE(id.empty());

  // The gateway's plan: the intent's segment and its six assigned shards.
  json plan = Gateway("/intents/" + id);
  ASSERT_EQ(status_, 200) << plan.dump();
  // The gateway names the intent by its bare hex digits.
  ASSERT_TRUE(id.starts_with("intent_")) << id;
  const std::string bare = id.substr(7);
  EXPECT_EQ(plan["intent_id"], bare);
  EXPECT_EQ(Gateway("/intents/" + bare)["intent_id"], bare);
  EXPECT_EQ(plan["user"], owner.bech32);
  ASSERT_EQ(plan["segments"].size(), 1u);
  EXPECT_EQ(plan["segments"][0]["segment_id"], 0);
  ASSERT_EQ(plan["segments"][0]["shard_hashes"].size(), 6u);
  for (size_t s = 0; s < 6; ++s) {
    EXPECT_EQ(plan["segments"][0]["shard_hashes"][s], core::HexEncode(created.ShardHashes[s]));
  }
  ASSERT_EQ(plan["assignments"].size(), 6u);
  for (const json& a : plan["assignments"]) {
    EXPECT_EQ(a["segment_id"], 0);
    EXPECT_EQ(a["shard_hash"], plan["segments"][0]["shard_hashes"][a["shard_index"].get<int>()]);
    // The assigned miner's endpoint and id, as its registry record has them.
    const json miner = Gateway("/miners/" + a["miner_address"].get<std::string>());
    ASSERT_EQ(status_, 200);
    EXPECT_EQ(a["endpoint"], miner["endpoint"]);
    EXPECT_EQ(a["miner_id"], miner["miner_id"]);
    EXPECT_FALSE(a["endpoint"].get<std::string>().empty());
  }
  EXPECT_EQ(Intent(id).Status, "pending");
  // A public intent's manifest has no encryption block.
  json manifest = Gateway("/manifests/" + bare);
  ASSERT_EQ(status_, 200) << manifest.dump();
  EXPECT_FALSE(manifest["plan"].contains("encryption")) << manifest.dump();
  EXPECT_FALSE(plan.contains("encryption") && plan["encryption"].contains("nonce_base64"))
      << plan.dump();
  // Its shard list: the six assigned slots, none committed yet.
  const auto committed_slots = [&] {
    json listed = Gateway("/intents/" + id + "/shards");
    EXPECT_EQ(status_, 200) << listed.dump();
    EXPECT_EQ(listed["intent_id"], bare);
    EXPECT_EQ(listed["shards"].size(), 6u) << listed.dump();
    size_t committed = 0;
    for (const json& s : listed["shards"]) {
      json a;
      for (const json& assigned : plan["assignments"]) {
        if (assigned["shard_index"] == s["shard_index"]) a = assigned;
      }
      EXPECT_EQ(s["segment_id"], 0);
      EXPECT_EQ(s["miner_address"], a["miner_address"]);
      EXPECT_EQ(s["shard_hash"], a["shard_hash"]);
      if (s["committed"].get<bool>()) ++committed;
    }
    return committed;
  };
  EXPECT_EQ(committed_slots(), 0u);
  Gateway("/intents/" + std::string(64, 'e') + "/shards");
  EXPECT_EQ(status_, 404);
  // The owner's intents list it, asked by either address form.
  json mine = Gateway("/user-intents?user=" + owner.bech32);
  ASSERT_EQ(mine["intents"].size(), 1u) << mine.dump();
  EXPECT_EQ(mine["intents"][0]["intent_id"], bare);
  const std::string hex = eth::LowerHex(eth::AddressOf(owner.key));
  EXPECT_EQ(Gateway("/user-intents?user=" + hex)["intents"], mine["intents"]);

  auto batch = nodetest::FullBatchCommit(RpcQuery(), owner, node_->ChainId(), id);
  ASSERT_TRUE(batch.has_value()) << batch.error().Text();
  const std::string commit = Broadcast(owner, {nodetest::Packed(*batch)});
  Block();
  ExpectIncludedOk(commit);
  EXPECT_EQ(Intent(id).Status, "uploaded");
  EXPECT_EQ(committed_slots(), 6u);

  const std::string finalise =
      Broadcast(owner, {nodetest::Packed(nodetest::FinalizeDeal(owner, id))});
  Block();
  ExpectIncludedOk(finalise);
  const storage::IntentView done = Intent(id);
  EXPECT_EQ(done.Status, "finalized");
  EXPECT_EQ(Gateway("/intents/" + id)["status"], "finalized");
  EXPECT_GT(done.ExpiresAtUnix, node_->BlockTime());
}

// A download's manifest: the plan of the chain's view with each assignment's registered miner
// endpoint, and for a private intent the encryption block with the nonce base the intent
// carries as its content hash.
TEST_F(NodeDealTest, TheManifestGivesThePlanWithEachMinersEndpoint) {
  RegisterMiners();
  storage::MsgCreateIntent created = nodetest::CreateIntent(DealOwner(), 1);
  created.Encryption.AlgorithmId = 1;
  created.Encryption.KeyEnvelopeId.assign(32, 0x11);
  created.Encryption.KeyHash.assign(32, 0xab);
  created.Encryption.ContentHash.assign(32, 0xcd);
  const std::string id = Created(created);
  ASSERT_FALSE(id.empty());
  const std::string bare = id.substr(7);

  json manifest = Gateway("/manifests/" + bare);
  ASSERT_EQ(status_, 200) << manifest.dump();
  EXPECT_EQ(manifest["intent_id"], bare);
  const json& plan = manifest["plan"];
  const storage::IntentView view = Intent(id);
  EXPECT_EQ(plan["file_size"], view.FileSize);
  EXPECT_EQ(plan["segment_size"], view.SegmentSize);
  EXPECT_EQ(plan["file_root"], view.FileRoot);
  EXPECT_EQ(plan["file_name"], "file.bin");
  EXPECT_EQ(plan["segment_roots"], json(view.SegmentRoots));
  EXPECT_EQ(plan["erasure"], json({{"data_shards", 4}, {"parity_shards", 2}}));
  ASSERT_EQ(plan["segments"].size(), 1u);
  EXPECT_EQ(plan["segments"][0]["segment_root"], view.Segments[0].Root);
  EXPECT_EQ(plan["segments"][0]["shard_hashes"], json(view.Segments[0].ShardHashes));
  ASSERT_EQ(plan["assignments"].size(), 6u);
  std::set<int> shards;
  for (const json& a : plan["assignments"]) {
    shards.insert(a["shard_index"].get<int>());
    EXPECT_EQ(a["shard_hash"], plan["segments"][0]["shard_hashes"][a["shard_index"].get<int>()]);
    json miner = Gateway("/miners/" + a["miner_address"].get<std::string>());
    ASSERT_EQ(status_, 200);
    EXPECT_EQ(a["endpoint"], miner["endpoint"]);
    EXPECT_TRUE(a["endpoint"].get<std::string>().starts_with("https://")) << a.dump();
  }
  EXPECT_EQ(shards.size(), 6u);
  EXPECT_EQ(plan["encryption"],
            json({{"algorithm", "AES-256-GCM/segment-v2"},
                  {"key_hash", core::HexEncode(created.Encryption.KeyHash)},
                  {"nonce_base64", core::Base64Encode(created.Encryption.ContentHash)}}));
  // The intent view carries the gateway's encryption record too: a resumed upload reads the
  // nonce base there.
  json intent = Gateway("/intents/" + bare);
  ASSERT_EQ(status_, 200) << intent.dump();
  ASSERT_TRUE(intent["encryption"].is_object()) << intent.dump();
  EXPECT_EQ(intent["encryption"]["nonce_base64"],
            core::Base64Encode(created.Encryption.ContentHash));
  EXPECT_EQ(intent["encryption"]["key_hash"], core::HexEncode(created.Encryption.KeyHash));

  Gateway("/manifests/" + std::string(64, '0'));
  EXPECT_EQ(status_, 404);
}

// An intent's stuck diagnosis, health and availability samples, read from the storage
// module: before its shards are committed, when a miner of an empty slot stops serving (and
// then every miner), and once every shard is committed; and the refusals of each route.
TEST_F(NodeDealTest, AnIntentsHealthReadsComeFromTheStorageModule) {
  RegisterMiners();
  const Signer owner = DealOwner();
  const std::string id = Created(nodetest::CreateIntent(owner, 4));
  ASSERT_FALSE(id.empty());
  const std::string bare = id.substr(7);
  const storage::IntentView view = Intent(id);
  ASSERT_EQ(view.Assignments.size(), 6u);
  std::set<std::string> assigned;
  for (const storage::StorageAssignment& a : view.Assignments) assigned.insert(a.MinerAddress);

  json diagnosis = Gateway("/intents/" + bare + "/stuck-diagnosis");
  ASSERT_EQ(status_, 200) << diagnosis.dump();
  EXPECT_EQ(diagnosis["intent_id"], bare);
  EXPECT_EQ(diagnosis["status"], "pending");
  EXPECT_EQ(diagnosis["stuck"], false);
  EXPECT_EQ(diagnosis["reassignable"], false);
  EXPECT_EQ(diagnosis["empty_slots"], 6);
  EXPECT_EQ(diagnosis["assigned_miners"], assigned.size());
  EXPECT_EQ(diagnosis["deadline_unix"], view.DeadlineUnix);
  EXPECT_EQ(diagnosis["dead_miners"], json::array());
  EXPECT_EQ(diagnosis["reason"], "the miners of the empty slots are serving");
  json health = Gateway("/intents/" + bare + "/health");
  ASSERT_EQ(status_, 200) << health.dump();
  EXPECT_EQ(health["intent_id"], bare);
  EXPECT_EQ(health["status"], "pending");
  EXPECT_EQ(health["total_shards"], 6);
  EXPECT_EQ(health["committed_shards"], 0);
  EXPECT_EQ(health["recoverable"], false);
  EXPECT_EQ(health["healthy"], false);
  EXPECT_EQ(Gateway("/das/sample/" + bare)["samples"], json::array());

  // The miner of the first slot exits: its empty slot makes the intent stuck, and the other
  // miners can take it.
  const std::string gone = view.Assignments[0].MinerAddress;
  const int gone_index = DealMinerOf(gone);
  ASSERT_GE(gone_index, 0) << gone;
  SetMinerStatus(gone_index, storage::kMinerStatusExiting);
  diagnosis = Gateway("/intents/" + id + "/stuck-diagnosis");
  ASSERT_EQ(status_, 200) << diagnosis.dump();
  EXPECT_EQ(diagnosis["stuck"], true);
  EXPECT_EQ(diagnosis["reassignable"], true) << diagnosis.dump();
  ASSERT_EQ(diagnosis["dead_miners"].size(), 1u) << diagnosis.dump();
  EXPECT_EQ(diagnosis["dead_miners"][0]["miner_address"], gone);
  EXPECT_EQ(diagnosis["dead_miners"][0]["reason"], "exiting");
  EXPECT_EQ(diagnosis["dead_miners"][0]["delivery_failures"], 0);
  // With every miner gone nobody can take the slots.
  for (int i = 0; i < nodetest::kDealMiners; ++i) SetMinerStatus(i, storage::kMinerStatusExiting);
  diagnosis = Gateway("/intents/" + bare + "/stuck-diagnosis");
  EXPECT_EQ(diagnosis["stuck"], true);
  EXPECT_EQ(diagnosis["reassignable"], false);
  EXPECT_EQ(diagnosis["dead_miners"].size(), assigned.size());
  EXPECT_EQ(diagnosis["reason"], "no active miner with free capacity to reassign to");
  for (int i = 0; i < nodetest::kDealMiners; ++i) SetMinerStatus(i, storage::kMinerStatusActive);

  auto batch = nodetest::FullBatchCommit(RpcQuery(), owner, node_->ChainId(), id);
  ASSERT_TRUE(batch.has_value()) << batch.error().Text();
  const std::string commit = Broadcast(owner, {nodetest::Packed(*batch)});
  Block();
  ExpectIncludedOk(commit);

  diagnosis = Gateway("/intents/" + bare + "/stuck-diagnosis");
  EXPECT_EQ(diagnosis["status"], "uploaded");
  EXPECT_EQ(diagnosis["stuck"], false);
  EXPECT_EQ(diagnosis["empty_slots"], 0);
  EXPECT_EQ(diagnosis["reason"], "every assigned slot is committed");
  health = Gateway("/intents/" + bare + "/health");
  EXPECT_EQ(health["committed_shards"], 6);
  EXPECT_EQ(health["available_shards"], 6);
  ASSERT_EQ(health["segments"].size(), 1u) << health.dump();
  EXPECT_EQ(health["segments"][0], json({{"segment_id", 0},
                                         {"data_shards", 4},
                                         {"shards", 6},
                                         {"committed", 6},
                                         {"available", 6}}));
  EXPECT_EQ(health["recoverable"], true);
  EXPECT_EQ(health["healthy"], true);
  // Two holders stop serving: their shards are committed but no longer available.
  std::set<int> stopped;
  for (const storage::StorageAssignment& a : view.Assignments) {
    if (stopped.size() < 2) stopped.insert(DealMinerOf(a.MinerAddress));
  }
  for (int i : stopped) SetMinerStatus(i, storage::kMinerStatusDraining);
  health = Gateway("/intents/" + bare + "/health");
  EXPECT_EQ(health["committed_shards"], 6);
  EXPECT_LT(health["available_shards"].get<int>(), 6);
  EXPECT_EQ(health["healthy"], false);
  EXPECT_EQ(health["recoverable"], health["available_shards"].get<int>() >= 4);
  for (int i : stopped) SetMinerStatus(i, storage::kMinerStatusActive);

  // Serving on the chain but not answering at their endpoints: two holders are down. Their
  // committed shards are not available, the read names them, and the file is not healthy.
  std::set<std::string> down_endpoints, down_miners;
  for (const storage::StorageAssignment& a : view.Assignments) {
    if (down_miners.size() < 2 && down_miners.insert(a.MinerAddress).second) {
      down_endpoints.insert(Gateway("/miners/" + a.MinerAddress)["endpoint"].get<std::string>());
    }
  }
  int down_slots = 0;
  for (const storage::StorageAssignment& a : view.Assignments) {
    down_slots += down_miners.contains(a.MinerAddress) ? 1 : 0;
  }
  NodeServices probing;
  std::atomic<int> probes{0};
  probing.reachable = [&](const std::string& endpoint) {
    ++probes;
    return !down_endpoints.contains(endpoint);
  };
  net_.SetBackend(std::make_shared<NodeBackend>(node_, probing));
  health = Gateway("/intents/" + bare + "/health");
  ASSERT_EQ(status_, 200) << health.dump();
  EXPECT_EQ(health["committed_shards"], 6);
  EXPECT_EQ(health["available_shards"], 6 - down_slots) << health.dump();
  EXPECT_EQ(health["unreachable_miners"], json(down_miners)) << health.dump();
  EXPECT_EQ(health["healthy"], false);
  EXPECT_EQ(health["recoverable"], 6 - down_slots >= 4);
  EXPECT_EQ(probes.load(), static_cast<int>(assigned.size()));  // each holder once
  down_endpoints.clear();
  health = Gateway("/intents/" + bare + "/health");
  EXPECT_EQ(health["unreachable_miners"], json::array());
  EXPECT_EQ(health["healthy"], true);
  net_.SetBackend(std::make_shared<NodeBackend>(node_));

  // Samples: distinct committed slots, each as the chain assigned it, with its miner's
  // registered endpoint.
  for (const auto& [query, want] : std::vector<std::pair<std::string, size_t>>{
           {"", 6}, {"?n=4", 4}, {"?n=0", 0}, {"?n=64", 6}}) {
    json sampled = Gateway("/das/sample/" + bare + query);
    ASSERT_EQ(status_, 200) << query << sampled.dump();
    EXPECT_EQ(sampled["intent_id"], bare);
    ASSERT_EQ(sampled["samples"].size(), want) << query;
    std::set<int> slots;
    for (const json& sample : sampled["samples"]) {
      slots.insert(sample["shard_index"].get<int>());
      const storage::StorageAssignment* a = nullptr;
      for (const storage::StorageAssignment& each : view.Assignments) {
        if (each.ShardIndex == sample["shard_index"].get<int>()) a = &each;
      }
      ASSERT_NE(a, nullptr) << sample.dump();
      EXPECT_EQ(sample["segment_id"], 0);
      EXPECT_EQ(sample["shard_hash"], a->ShardHash);
      EXPECT_EQ(sample["shard_size"], a->ShardSize);
      EXPECT_EQ(sample["miner_address"], a->MinerAddress);
      EXPECT_EQ(sample["endpoint"], Gateway("/miners/" + a->MinerAddress)["endpoint"]);
    }
    EXPECT_EQ(slots.size(), want) << query;
  }

  // Refusals: a malformed id, an intent the chain does not hold, a bad sample count.
  struct Refusal {
    std::string target;
    int status;
  };
  const std::string unknown(64, '0');
  for (const char* route : {"/intents/{}/stuck-diagnosis", "/intents/{}/health",
                            "/das/sample/{}"}) {
    const auto at = [&](const std::string& intent) {
      std::string target(route);
      return target.replace(target.find("{}"), 2, intent);
    };
    for (const Refusal& r : std::vector<Refusal>{{at(unknown), 404},
                                                 {at("intent_" + unknown), 404},
                                                 {at("xyz"), 400},
                                                 {at(bare.substr(1)), 400},
                                                 {at(bare + "00"), 400},
                                                 {at(std::string(64, 'g')), 400}}) {
      json answer = Gateway(r.target);
      EXPECT_EQ(status_, r.status) << r.target << " " << answer.dump();
      EXPECT_TRUE(answer["error"].is_string()) << r.target;
    }
  }
  for (const char* n : {"65", "x", "-1", "1.5"}) {
    Gateway("/das/sample/" + bare + "?n=" + n);
    EXPECT_EQ(status_, 400) << n;
  }
}

// The owner ends a finalised deal: its release tranches go at once and its segment records with
// the purge. The gateway reads it as terminated throughout, and the routes that serve its
// bytes answer 410 with its status, before and after the purge.
TEST_F(NodeDealTest, ATerminatedDealReadsAsTerminatedAndItsBytesAreGone) {
  NodeServices services;
  int fetched = 0;
  services.shards = [&fetched](const std::string&, const std::string&, const std::string&,
                               const ClientGone&) -> core::Result<core::Bytes> {
    ++fetched;
    return core::Fail("no shard here");
  };
  net_.SetBackend(std::make_shared<NodeBackend>(node_, services));
  RegisterMiners();
  const Signer owner = DealOwner();
  const std::string id = Created(nodetest::CreateIntent(owner, 5));
  ASSERT_FALSE(id.empty());
  const std::string bare = id.substr(7);
  auto batch = nodetest::FullBatchCommit(RpcQuery(), owner, node_->ChainId(), id);
  ASSERT_TRUE(batch.has_value()) << batch.error().Text();
  const std::string commit = Broadcast(owner, {nodetest::Packed(*batch)});
  Block();
  ExpectIncludedOk(commit);
  const std::string finalise =
      Broadcast(owner, {nodetest::Packed(nodetest::FinalizeDeal(owner, id))});
  Block();
  ExpectIncludedOk(finalise);
  ASSERT_EQ(Gateway("/intents/" + bare)["status"], "finalized");

  storage::MsgTerminateDeal terminate;
  terminate.Signer = owner.bech32;
  terminate.IntentId = nodetest::FinalizeDeal(owner, id).IntentId;
  const std::string ended = Broadcast(owner, {nodetest::Packed(terminate)});
  Block();
  ExpectIncludedOk(ended);

  const auto expect_gone = [&](const std::string& storage_status) {
    json view = Gateway("/intents/" + bare);
    ASSERT_EQ(status_, 200) << view.dump();
    EXPECT_EQ(view["status"], "terminated");
    EXPECT_EQ(view["storage_status"], storage_status);
    EXPECT_EQ(Gateway("/user-intents?user=" + owner.bech32)["intents"][0]["status"], "terminated");
    for (const std::string& target : {"/download/" + bare, "/intents/" + bare + "/text"}) {
      json refused = Gateway(target);
      EXPECT_EQ(status_, 410) << target << " " << refused.dump();
      EXPECT_EQ(refused["error"], "intent is terminated") << target;
    }
  };
  {
    SCOPED_TRACE("before the purge");
    if (Intent(id).StorageStatus == "terminating") expect_gone("terminating");
  }
  std::string storage_status;
  for (int i = 0; i < 20 && storage_status != "deleted"; ++i) {
    Block();
    storage_status = Intent(id).StorageStatus;
  }
  ASSERT_EQ(storage_status, "deleted");
  {
    SCOPED_TRACE("after the purge");
    expect_gone("deleted");
    EXPECT_TRUE(Intent(id).Segments.empty());
  }
  EXPECT_EQ(fetched, 0);
  // An intent the chain never held is the module's own 404.
  json absent = Gateway("/intents/" + std::string(64, 'e'));
  EXPECT_EQ(status_, 404);
  EXPECT_EQ(absent["error"], "intent " + std::string(64, 'e') + " not found");
}

TEST_F(NodeDealTest, ABatchSignedForAnotherChainIsRefused) {
  RegisterMiners();
  const Signer owner = DealOwner();
  const std::string id = Created(nodetest::CreateIntent(owner, 2));
  ASSERT_FALSE(id.empty());
  auto batch = nodetest::FullBatchCommit(RpcQuery(), owner, "another-chain", id);
  ASSERT_TRUE(batch.has_value()) << batch.error().Text();
  const std::string commit = Broadcast(owner, {nodetest::Packed(*batch)});
  Block();
  json found = Rpc("tx", {{"hash", commit}});
  EXPECT_NE(found["result"]["tx_result"]["code"], 0) << found.dump();
  EXPECT_EQ(Intent(id).Status, "pending");
}

TEST_F(NodeDealTest, TheUploadPlanNamesEachAssignedShardWithItsMinersPeer) {
  RegisterMiners();
  const Signer owner = DealOwner();
  const storage::MsgCreateIntent created = nodetest::CreateIntent(owner, 3);
  const std::string id = Created(created);
  ASSERT_FALSE(id.empty());
  const std::string bare = id.substr(7);
  // The miners announced no peer identity (a test miner has none): the plan asks each one's
  // endpoint, once per plan.
  std::map<std::string, int> asked;
  // A miner behind a NAT announces its relay circuit beside its own address: the plan gives the
  // circuit as a relay address, which the upload client tries after the direct ones.
  static const std::string kCircuit =
      "/ip4/127.0.0.1/tcp/4002/p2p/12D3KooWLnUSexAyzfWEwYtZL1m2fVJJh3YgXdnyvHELdAbGFhKq/p2p-circuit";
  net_.SetUploadPlanSource(NodeUploadPlans(net_, [&asked](const std::string& endpoint) {
    ++asked[endpoint];
    return std::optional<MinerPeer>(MinerPeer{"peer-of-" + endpoint, {"/ip4/127.0.0.1/tcp/4001", kCircuit}});
  }));
  const json view = Gateway("/intents/" + id);
  json plan = Gateway("/upload/plan?intent=" + bare);
  ASSERT_EQ(status_, 200) << plan.dump();
  EXPECT_EQ(plan["intent_id"], bare);
  EXPECT_EQ(plan["user"], owner.bech32);
  EXPECT_EQ(plan["file_root"], view["file_root"]);
  EXPECT_EQ(plan["chain_id"], 62026);
  EXPECT_EQ(plan["auth"]["verifying_contract"], "0x0000000000000000000000000000000000000a03");
  ASSERT_EQ(plan["shards"].size(), 6u) << plan.dump();
  std::set<int> indexes;
  for (const json& s : plan["shards"]) {
    const int index = s["shard_index"].get<int>();
    indexes.insert(index);
    EXPECT_EQ(s["segment_id"], 0);
    EXPECT_EQ(s["segment_root"], view["segments"][0]["segment_root"]);
    EXPECT_EQ(s["shard_hash"], core::HexEncode(created.ShardHashes[index]));
    EXPECT_EQ(s["auth_ready"], true);
    const json miner = Gateway("/miners/" + s["miner"].get<std::string>());
    ASSERT_EQ(status_, 200);
    EXPECT_EQ(s["miner_evm"], miner["miner_address_evm"]);
    EXPECT_EQ(s["peer_id"], "peer-of-" + miner["endpoint"].get<std::string>());
    EXPECT_EQ(s["direct_addrs"], json::array({"/ip4/127.0.0.1/tcp/4001"}));
    EXPECT_EQ(s["relay_addrs"], json::array({kCircuit}));
  }
  EXPECT_EQ(indexes.size(), 6u);
  for (const auto& [endpoint, times] : asked) EXPECT_EQ(times, 1) << endpoint;
  // The plan is asked by either id form, and names the intent as asked.
  EXPECT_EQ(Gateway("/upload/plan?intent=" + id)["intent_id"], id);
  Gateway("/upload/plan?intent=intent_" + std::string(64, '0'));
  EXPECT_EQ(status_, 404);
  Gateway("/upload/plan");
  EXPECT_EQ(status_, 400);
}

}  // namespace
}  // namespace zelk::fakenet
