// Client-signed shards reach the miner the fake gateway's plan assigns: all six shards of a
// segment through the upload sidecar over libp2p, then through the gateway's upload relay, and
// every receipt is the assigned miner's.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "legacysign/receipt.h"
#include "p2pnet/reserve_circuit.h"
#include "p2pnet/shard_upload.h"
#include "p2pnet/shard_verify.h"
#include "platform/core/go_json.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/eth/address.h"
#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/peer/peer_id.h"
#include "platform/libp2p/relay/relay_client.h"
#include "platform/libp2p/relay/tests/test_relay.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/fake_servers.h"
#include "testing/fakenet/tests/sidecar_uploads.h"
#include "uploadauth/ids.h"
#include "uploadauth/typed_data.h"

namespace zelk::fakenet {
namespace {

using testing::kUploadChain;
using testing::TestSecret;

// Shared by the segment and the plan of each test, so both sides name the same intent. 62 sevens
// and "01" make 64 hex digits; Accept unwraps the parsed id with value(), so this text must stay
// one that ParseIntentID takes.
const std::string kSidecarIntent = std::string(62, '7') + "01";

// The assigned miner: a libp2p host whose identity is its wallet's secp256k1 key, serving the
// shard upload protocol. It accepts a shard only with the owner's authorisation for itself,
// keeps it, and answers its signed receipt.
class TestMiner {
 public:
  // One secret gives both the wallet key and the libp2p identity, which ties the peer id in a plan
  // to the address that signs the receipts. Port 0 lets the system pick a free port, so the real
  // address is known only from Addrs() once the host exists.
  TestMiner(const eth::Address& owner)
      : key_(eth::PrivateKey::FromBytes(TestSecret(1)).value()), owner_(owner) {
    libp2p::HostConfig c;
    c.identity = libp2p::PrivateKey::Secp256k1FromSecret(TestSecret(1)).value();
    c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
    host_ = libp2p::Host::New(std::move(c)).value();
    relay_client_ = libp2p::relay::RelayClient::Enable(host_);
    server_ = p2pnet::ShardUploadServer::New(
                  host_, [this](const p2pnet::UploadContext&, std::string_view meta,
                                core::ByteView body, int64_t, bool) { return Accept(meta, body); })
                  .value();
  }
  // Both are closed here, while every member is still alive. stored_ and mu_ are declared after
  // server_ and so are destroyed before it, yet the upload handler reaches them through the
  // captured this.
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
  // Returns a copy made under the lock, so the caller can compare it while further uploads arrive.
  // A hash that was not stored gives empty bytes.
  core::Bytes StoredShard(const std::string& hash) {
    std::lock_guard<std::mutex> lock(mu_);
    return stored_[hash];
  }

 private:
  // Rebuilds the typed upload from the metadata, recovers who signed it, checks the bytes, then
  // signs a receipt. A refusal at any of these checks returns before stored_ changes, so Stored()
  // counts accepted shards alone.
  core::Result<core::Bytes> Accept(std::string_view meta, core::ByteView body) {
    auto doc = core::ReadJson(meta);
    if (!doc) return core::Fail(doc.error());
    const auto& auth = (*doc)["auth"];
    uploadauth::Upload up;
    up.intent_id = uploadauth::ParseIntentID((*doc)["intent_id"].get<std::string>()).value();
    up.shard_hash = uploadauth::ParseShardHash((*doc)["shard_hash"].get<std::string>()).value();
    up.shard_size = (*doc)["shard_size"].get<uint64_t>();
    // The miner field is this host's own address and not one read from the request. An
    // authorisation the owner signed for another miner is therefore checked against different
    // data, and recovery does not give the owner's address.
    up.miner = Address();
    up.nonce = auth["nonce"].get<uint64_t>();
    up.expiry = auth["expiry"].get<uint64_t>();
    // The signature text carries a two-character "0x" prefix, which is cut off before decoding.
    auto sig = core::HexDecode(auth["signature"].get<std::string>().substr(2));
    if (!sig) return core::Fail("bad signature");
    auto signer = uploadauth::Recover(kUploadChain, *sig, up);
    if (!signer || *signer != owner_) return core::Fail("not the owner's authorisation");
    const std::string hash = (*doc)["shard_hash"].get<std::string>();
    // The body is checked against the same hash the owner signed, which links the signature to
    // these bytes and not only to the metadata.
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
    // Counted from the received body, not copied from the metadata.
    r.shard_size = static_cast<int64_t>(body.size());
    legacysign::SignReceipt(r, key_);
    {
      // The lock covers just the map write, not the hashing and signing. A shard sent twice
      // overwrites its own entry, so Stored() counts distinct hashes.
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

// Member order matters: servers is built on net, miner needs the owner's address, and destruction
// runs the other way round.
struct Network {
  eth::PrivateKey owner = eth::PrivateKey::FromBytes(TestSecret(2)).value();
  FakeNet net;
  FakeServers servers{net};
  TestMiner miner{eth::AddressOf(owner)};
  testing::UploadSegment segment = testing::UploadSegment::Make(kSidecarIntent, 0, "0x");

  // EXPECT is used because gtest's fatal ASSERT form cannot be used in a constructor.
  Network() { EXPECT_TRUE(servers.Start()); }
  ~Network() { servers.Stop(); }
  std::string Gateway() const { return servers.Url(Service::kGateway); }
  // The returned reader captures this, so it must not outlive the Network. It looks a shard up by
  // hash alone and ignores its first argument.
  testing::AssignedMiner Assigned() {
    return {miner.Peer(), miner.Address(),
            [this](const std::string&, const std::string& hash) { return miner.StoredShard(hash); }};
  }
  void SetPlan(const testing::PlanRoutes& routes) {
    net.SetUploadPlan(kSidecarIntent, testing::UploadPlan(segment, owner, Assigned(), routes));
  }
};

TEST(UploadSidecarEndToEnd, SixShardsReachTheAssignedMinerDirectly) {
  Network n;
  // The plan offers only the miner's own listen addresses, with no relay, which is why the
  // expected route is "p2p-direct".
  n.SetPlan({.public_addrs = n.miner.Addrs()});
  testing::UploadAllThroughTheSidecar(n.net, n.Gateway(), n.segment, n.owner, n.Assigned(),
                                      "p2p-direct", 100);
  EXPECT_EQ(n.miner.Stored(), 6u);
}

TEST(UploadSidecarEndToEnd, SixShardsReachTheAssignedMinerThroughARelay) {
  Network n;
  auto relay = libp2p::relay::testing::TestRelay::Start();
  const std::string relay_id = relay->host().ID().ToString();
  // The reservation has to come before the plan, since the circuit address it returns is what the
  // plan hands out. The miner's direct addresses are left out, so a shard cannot arrive by the
  // direct route and hide a broken relay.
  auto circuit = p2pnet::ReserveCircuit(libp2p::After(std::chrono::seconds(10)), n.miner.Host(),
                                        relay_id, {relay->Addr()});
  ASSERT_TRUE(circuit) << circuit.error().Text();
  n.SetPlan({.relay_addrs = {*circuit}, .relays = {relay->Addr()}});
  testing::UploadAllThroughTheSidecar(n.net, n.Gateway(), n.segment, n.owner, n.Assigned(),
                                      "p2p-relay", 100);
  EXPECT_EQ(n.miner.Stored(), 6u);
}

TEST(UploadSidecarEndToEnd, TheGatewayFallbackRelaysTheClientsSignedShards) {
  Network n;
  // An empty plan gives the client no address to dial, leaving the gateway's relay as the way
  // through. The relay itself is told the miner's addresses.
  n.SetPlan({});
  testing::GatewayUploadRelay relay(n.net, n.miner.Peer(), n.miner.Addrs());
  testing::UploadAllThroughTheGateway(n.Gateway(), n.segment, n.owner, n.Assigned());
  // The two counts check both ends: six shards passed through the relay, and six distinct ones
  // were kept by the miner.
  EXPECT_EQ(relay.Relayed(), 6);
  EXPECT_EQ(n.miner.Stored(), 6u);
}

}  // namespace
}  // namespace zelk::fakenet
