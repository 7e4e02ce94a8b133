// Client-signed shards reach the miner the fake gateway's plan assigns: all six shards of a
// segment through the upload sidecar over libp2p, then through the gateway's upload relay, and
// every receipt is the assigned miner's.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "cmd/zelk-miner/sidecar/receipt_check.h"
#include "cmd/zelk-miner/sidecar/sidecar_handler.h"
#include "erasure/segment.h"
#include "legacysign/receipt.h"
#include "p2pnet/reserve_circuit.h"
#include "p2pnet/shard_upload.h"
#include "p2pnet/shard_verify.h"
#include "platform/core/base64.h"
#include "platform/core/go_json.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/eth/address.h"
#include "platform/http/curl_client.h"
#include "platform/http/server.h"
#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/peer/peer_id.h"
#include "platform/libp2p/relay/relay_client.h"
#include "platform/libp2p/relay/tests/test_relay.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/fake_servers.h"
#include "uploadauth/ids.h"
#include "uploadauth/typed_data.h"
#include "uploadclient/client.h"

namespace zelk::fakenet {
namespace {

using nlohmann::ordered_json;

constexpr uint64_t kChain = 31337;
const std::string kIntent = std::string(62, '7') + "01";

core::Bytes Secret(uint8_t seed) {
  core::Bytes s(32, 0);
  s[0] = 0x11;
  s[31] = seed;
  return s;
}

// The assigned miner: a libp2p host whose identity is its wallet's secp256k1 key, serving the
// shard upload protocol. It accepts a shard only with the owner's authorisation for itself,
// keeps it, and answers its signed receipt.
class TestMiner {
 public:
  TestMiner(const eth::Address& owner)
      : key_(eth::PrivateKey::FromBytes(Secret(1)).value()), owner_(owner) {
    libp2p::HostConfig c;
    c.identity = libp2p::PrivateKey::Secp256k1FromSecret(Secret(1)).value();
    c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
    host_ = libp2p::Host::New(std::move(c)).value();
    relay_client_ = libp2p::relay::RelayClient::Enable(host_);
    server_ = p2pnet::ShardUploadServer::New(
                  host_, [this](const p2pnet::UploadContext&, std::string_view meta,
                                core::ByteView body, int64_t, bool) { return Accept(meta, body); })
                  .value();
  }
  ~TestMiner() {
    server_->Close();
    host_->Close();
  }
  std::string Peer() const { return host_->ID().ToString(); }
  libp2p::Host* Host() const { return host_.get(); }
  std::vector<std::string> Addrs() const { return host_->Addrs(); }
  std::string Evm() const { return eth::ChecksumHex(eth::AddressOf(key_)); }
  eth::Address Address() const { return eth::AddressOf(key_); }
  size_t Stored() {
    std::lock_guard<std::mutex> lock(mu_);
    return stored_.size();
  }
  core::Bytes StoredShard(const std::string& hash) {
    std::lock_guard<std::mutex> lock(mu_);
    return stored_[hash];
  }

 private:
  core::Result<core::Bytes> Accept(std::string_view meta, core::ByteView body) {
    auto doc = core::ReadJson(meta);
    if (!doc) return core::Fail(doc.error());
    const auto& auth = (*doc)["auth"];
    uploadauth::Upload up;
    up.intent_id = uploadauth::ParseIntentID((*doc)["intent_id"].get<std::string>()).value();
    up.shard_hash = uploadauth::ParseShardHash((*doc)["shard_hash"].get<std::string>()).value();
    up.shard_size = (*doc)["shard_size"].get<uint64_t>();
    up.miner = Address();
    up.nonce = auth["nonce"].get<uint64_t>();
    up.expiry = auth["expiry"].get<uint64_t>();
    auto sig = core::HexDecode(auth["signature"].get<std::string>().substr(2));
    if (!sig) return core::Fail("bad signature");
    auto signer = uploadauth::Recover(kChain, *sig, up);
    if (!signer || *signer != owner_) return core::Fail("not the owner's authorisation");
    const std::string hash = (*doc)["shard_hash"].get<std::string>();
    if (auto st = p2pnet::VerifyShard(hash, "", body); !st) return core::Fail(st.error());
    legacysign::MinerReceipt r;
    r.miner_address = Evm();
    r.user = (*doc)["user"].get<std::string>();
    r.intent_id = (*doc)["intent_id"].get<std::string>();
    r.file_root = (*doc)["file_root"].get<std::string>();
    r.segment_id = (*doc)["segment_id"].get<int64_t>();
    r.segment_root = (*doc)["segment_root"].get<std::string>();
    r.shard_index = (*doc)["shard_index"].get<int64_t>();
    r.shard_hash = hash;
    r.shard_size = static_cast<int64_t>(body.size());
    legacysign::SignReceipt(r, key_);
    {
      std::lock_guard<std::mutex> lock(mu_);
      stored_[hash] = core::Bytes(body.begin(), body.end());
    }
    const std::string text = core::GoJsonOrdered(legacysign::ToJson(r));
    return core::Bytes(text.begin(), text.end());
  }

  eth::PrivateKey key_;
  eth::Address owner_;
  std::shared_ptr<libp2p::Host> host_;
  std::shared_ptr<libp2p::relay::RelayClient> relay_client_;
  std::unique_ptr<p2pnet::ShardUploadServer> server_;
  std::mutex mu_;
  std::map<std::string, core::Bytes> stored_;
};

struct Network {
  eth::PrivateKey owner = eth::PrivateKey::FromBytes(Secret(2)).value();
  FakeNet net;
  FakeServers servers{net};
  TestMiner miner{eth::AddressOf(owner)};
  std::vector<core::Bytes> shards;

  Network() {
    EXPECT_TRUE(servers.Start());
    core::Bytes segment(4 * 20000);
    for (size_t i = 0; i < segment.size(); ++i) segment[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    shards = erasure::EncodeSegment(erasure::Code::New(4, 2).value(), segment).value();
  }
  ~Network() { servers.Stop(); }
  std::string Gateway() const { return servers.Url(Service::kGateway); }

  // The plan of the intent; `reachable`: the miner's addresses are listed; `circuit`: its
  // address through a relay, which `relay` names for the warm-up.
  nlohmann::json Plan(bool reachable, const std::string& circuit = "",
                      const std::string& relay = "") const {
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < shards.size(); ++i) {
      list.push_back({{"segment_id", 0}, {"shard_index", i},
                      {"shard_hash", "0x" + p2pnet::ShardCommitment(shards[i])},
                      {"shard_size", shards[i].size()}, {"miner_evm", miner.Evm()},
                      {"peer_id", miner.Peer()},
                      {"public_addrs", reachable ? miner.Addrs() : std::vector<std::string>{}},
                      {"relay_addrs", circuit.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{circuit}},
                      {"auth_ready", true}});
    }
    return {{"intent_id", kIntent}, {"user", eth::ChecksumHex(eth::AddressOf(owner))},
            {"file_root", "froot"}, {"chain_id", kChain},
            {"relays", relay.empty() ? std::vector<std::string>{} : std::vector<std::string>{relay}},
            {"auth", {{"verifying_contract", "0x0000000000000000000000000000000000000a03"}}},
            {"shards", list}};
  }
  uploadauth::Envelope Sign(size_t i, uint64_t nonce) const {
    uploadauth::Upload up;
    up.intent_id = uploadauth::ParseIntentID(kIntent).value();
    up.shard_hash = uploadauth::ParseShardHash(p2pnet::ShardCommitment(shards[i])).value();
    up.shard_size = shards[i].size();
    up.miner = miner.Address();
    up.nonce = nonce;
    up.expiry = static_cast<uint64_t>(std::time(nullptr) + 600);
    return {"0x" + core::HexEncode(uploadauth::Sign(kChain, owner, up)), up.nonce, up.expiry};
  }
  // The receipt is the miner's, for shard i, and the miner holds exactly its bytes.
  void ExpectReceipt(size_t i, core::ByteView receipt) {
    auto r = miner::sidecar::ReadReceipt(receipt);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->shard_index, static_cast<int64_t>(i));
    auto sig = core::HexDecode(r->signature.substr(2)).value();
    auto signer = legacysign::RecoverSigner(
        legacysign::DomainHash(legacysign::PayloadHash(legacysign::ReceiptPayload(*r))), sig);
    ASSERT_TRUE(signer);
    EXPECT_EQ(eth::AddressOf(*signer), miner.Address());
    EXPECT_EQ(miner.StoredShard(r->shard_hash), shards[i]);
  }
};

// Runs a sidecar over a fresh upload client and posts all six shards to it; every answer
// must name `path`.
void UploadAllThroughTheSidecar(Network& n, const std::string& path) {
  uploadclient::Config cfg;
  cfg.Gateway = n.Gateway();
  cfg.TransportOnly = true;
  cfg.NoGatewayFallback = true;
  cfg.ListenAddr = "/ip4/127.0.0.1/tcp/0";
  auto client = uploadclient::Client::New(std::move(cfg));
  ASSERT_TRUE(client) << client.error().Text();
  miner::sidecar::SidecarHandler handler(**client, "tok");
  http::Server server([&](http::ResponseWriter& w, http::ServerRequest& r) { handler.ServeHTTP(w, r); });
  ASSERT_TRUE(server.Listen("127.0.0.1:0"));
  std::thread serve([&] { (void)server.Serve(); });

  http::CurlClient http;
  for (size_t i = 0; i < n.shards.size(); ++i) {
    SCOPED_TRACE(i);
    const uploadauth::Envelope env = n.Sign(i, 100 + i);
    ordered_json body = {{"intent_id", kIntent}, {"segment_id", 0}, {"shard_index", i},
                         {"shard_hash", p2pnet::ShardCommitment(n.shards[i])},
                         {"data_base64", core::Base64Encode(n.shards[i])},
                         {"auth", {{"signature", env.signature}, {"nonce", std::to_string(env.nonce)},
                                   {"expiry", env.expiry}}}};
    http::Request req{"POST", "http://" + server.Address() + "/v1/upload"};
    req.header.Set("Authorization", "Bearer tok");
    req.body = body.dump();
    auto resp = http.Do(req, {});
    ASSERT_TRUE(resp) << resp.error().Text();
    ASSERT_EQ(resp->status, 200) << resp->body;
    auto doc = core::ReadJson(resp->body).value();
    EXPECT_EQ(doc["path"], path);
    const std::string receipt = doc["receipt"].dump();
    n.ExpectReceipt(i, core::AsBytes(receipt));
  }
  EXPECT_EQ(n.miner.Stored(), 6u);
  // One plan fetch served all six uploads.
  size_t plan_fetches = 0;
  for (const auto& r : n.net.Requests(Service::kGateway)) {
    plan_fetches += r.target.starts_with("/upload/plan?intent=") ? 1 : 0;
    EXPECT_NE(r.target, "/upload");
  }
  EXPECT_EQ(plan_fetches, 1u);
  (void)server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  serve.join();
  (*client)->Close();
}

TEST(UploadSidecarEndToEnd, SixShardsReachTheAssignedMinerDirectly) {
  Network n;
  n.net.SetUploadPlan(kIntent, n.Plan(true));
  UploadAllThroughTheSidecar(n, "p2p-direct");
}

TEST(UploadSidecarEndToEnd, SixShardsReachTheAssignedMinerThroughARelay) {
  Network n;
  auto relay = libp2p::relay::testing::TestRelay::Start();
  const std::string relay_id = relay->host().ID().ToString();
  auto circuit = p2pnet::ReserveCircuit(libp2p::After(std::chrono::seconds(10)), n.miner.Host(),
                                        relay_id, {relay->Addr()});
  ASSERT_TRUE(circuit) << circuit.error().Text();
  n.net.SetUploadPlan(kIntent, n.Plan(false, *circuit, relay->Addr()));
  UploadAllThroughTheSidecar(n, "p2p-relay");
}

TEST(UploadSidecarEndToEnd, TheGatewayFallbackRelaysTheClientsSignedShards) {
  Network n;
  n.net.SetUploadPlan(kIntent, n.Plan(false));
  // The gateway's relay: the document without the bytes, and the bytes, to the miner.
  libp2p::HostConfig gc;
  gc.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  auto gateway_host = libp2p::Host::New(std::move(gc)).value();
  std::atomic<int> relayed{0};
  n.net.SetUploadRelay([&](const FakeRequest& r) -> FakeReply {
    auto doc = core::ReadJson(r.body).value();
    auto data = core::Base64DecodeStrict(doc["data_base64"].get<std::string>()).value();
    doc.erase("data_base64");
    if (doc["auth"]["nonce"].get<uint64_t>() !=
        std::stoull(r.header.Get("X-Ostrel-Upload-Nonce"))) {
      return {400, "application/json", "{\"error\":\"headers and document differ\"}"};
    }
    auto receipt = p2pnet::UploadShardChunk(libp2p::After(std::chrono::seconds(30)),
                                            gateway_host.get(), n.miner.Peer(), n.miner.Addrs(),
                                            core::GoJsonOrdered(doc), data, 0, true);
    if (!receipt) return {502, "application/json", "{\"error\":\"" + receipt.error().Text() + "\"}"};
    ++relayed;
    return {200, "application/json", std::string(core::AsText(*receipt))};
  });
  uploadclient::Config cfg;
  cfg.Gateway = n.Gateway();
  cfg.ChainID = kChain;
  cfg.Key = n.owner;
  cfg.ListenAddr = "/ip4/127.0.0.1/tcp/0";
  auto client = uploadclient::Client::New(std::move(cfg));
  ASSERT_TRUE(client) << client.error().Text();
  auto plan = (*client)->FetchPlan({}, kIntent);
  ASSERT_TRUE(plan) << plan.error().Text();
  for (size_t i = 0; i < n.shards.size(); ++i) {
    SCOPED_TRACE(i);
    auto got = (*client)->UploadShard({}, *plan, plan->Shards[i], n.shards[i]);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Path, "gateway");
    n.ExpectReceipt(i, got->Receipt);
    EXPECT_TRUE(miner::sidecar::ValidateSidecarReceipt(got->Receipt, *plan, plan->Shards[i]));
  }
  EXPECT_EQ(relayed.load(), 6);
  EXPECT_EQ(n.miner.Stored(), 6u);
  (*client)->Close();
  gateway_host->Close();
}

}  // namespace
}  // namespace zelk::fakenet
