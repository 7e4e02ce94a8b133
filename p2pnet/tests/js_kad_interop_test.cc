// Our DHT and the miner's discovery against a stock js-libp2p DHT (@libp2p/kad-dht in server
// mode, testing/oracles/libp2p): our hosts join through the js node as bootstrap peer; after
// the miner announces, js findProviders of the miner key returns the miner's id and addresses;
// our FindProviders finds a js provider; our servers answer js FIND_NODE and GET_PROVIDERS and
// take its ADD_PROVIDER.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "p2pnet/kad_discovery.h"
#include "platform/core/hex.h"
#include "platform/libp2p/interop/tests/js_peer.h"

namespace zelk::p2pnet {
namespace {

// The tests' hosts listen on 127.0.0.1: the DHT keeps the loopback addresses peers name.
constexpr bool kLoopback = true;

using namespace std::chrono_literals;
using libp2p::testing::JsPeer;

struct Ours {
  P2PHost host;
  std::unique_ptr<Discovery> discovery;
};

class JsKadInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto peer = JsPeer::Start({"kad"});
    ASSERT_TRUE(peer.has_value()) << "the js-libp2p peer did not start (node and npm needed)";
    js_.emplace(std::move(*peer));
    boot_.id = libp2p::PeerId::Parse(js_->id()).value();
    for (const auto& a : js_->addrs()) boot_.addrs.push_back(a.substr(0, a.find("/p2p/")));
  }
  void TearDown() override {
    for (auto& o : ours_) o.discovery->Close();
    for (auto& o : ours_) o.host.Close();
    js_.reset();
    // A host's inbound handshakes run on threads of their own that Close does not wait for;
    // give those the dialling side already dropped a moment to end before the process does.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

  }
  Ours& Join() {
    // The shard network's host (identify and ping too: js pings a peer before adding it).
    const auto key = libp2p::PrivateKey::GenerateEd25519();
    Ours o;
    NewHostOptions options;
    options.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
    options.key = &key;
    o.host = NewHost(options).value();
    auto d = Discovery::New(http::CancelToken().WithTimeout(20s), o.host, {boot_}, true, kLoopback);
    EXPECT_TRUE(d.has_value()) << d.error().Text();
    o.discovery = std::move(*d);
    ours_.push_back(std::move(o));
    return ours_.back();
  }
  // Waits until the js node's routing table holds `n` peers.
  bool JsTableHolds(size_t n) {
    for (int i = 0; i < 100; ++i) {
      auto r = js_->Call({{"cmd", "kad_table"}});
      if (r["ok"] == true && r["size"].get<size_t>() >= n) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  static const nlohmann::json* Find(const nlohmann::json& list, const std::string& id) {
    for (const auto& p : list) {
      if (p["id"] == id) return &p;
    }
    return nullptr;
  }
  static std::vector<std::string> Addrs(const nlohmann::json& peer) {
    return peer["addrs"].get<std::vector<std::string>>();
  }

  std::optional<JsPeer> js_;
  BootstrapPeer boot_;
  std::deque<Ours> ours_;
};

TEST_F(JsKadInteropTest, MinerIsFoundThroughAStockDhtAndFindsItsProviders) {
  Ours& miner = Join();
  Ours& other = Join();
  ASSERT_TRUE(miner.discovery->WaitForRoutingPeers(http::CancelToken().WithTimeout(10s)));
  ASSERT_TRUE(other.discovery->WaitForRoutingPeers(http::CancelToken().WithTimeout(10s)));
  ASSERT_TRUE(JsTableHolds(2)) << "the js node did not add our servers to its routing table";
  EXPECT_TRUE(miner.discovery->dht()->routing_table().Contains(*boot_.id));

  // The miner announces; js finds it by the miner key, with its addresses.
  const std::string address = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf";
  auto st = miner.discovery->Announce(http::CancelToken().WithTimeout(30s), address, {});
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  const std::string miner_id = miner.host.host->ID().ToString();
  auto found = js_->Call({{"cmd", "kad_find_providers"}, {"cid", MinerKey(address).ToString()}});
  ASSERT_EQ(found["ok"], true) << found.dump();
  const auto* provider = Find(found["providers"], miner_id);
  ASSERT_NE(provider, nullptr) << found.dump();
  for (const auto& a : miner.host.host->Addrs()) {
    const auto addrs = Addrs(*provider);
    EXPECT_NE(std::find(addrs.begin(), addrs.end(), a), addrs.end()) << a << " " << found.dump();
  }
  // Our servers answered js's GET_PROVIDERS: the miner names itself.
  bool miner_answered = false;
  for (const auto& r : found["responses"]) {
    if (r["from"] == miner_id && r["type"] == "GET_PROVIDERS" && Find(r["providers"], miner_id)) {
      miner_answered = true;
    }
  }
  EXPECT_TRUE(miner_answered) << found.dump();

  // Our servers answer js's FIND_NODE: asked for its own id, a server names itself.
  const std::string other_id = other.host.host->ID().ToString();
  auto closest = js_->Call(
      {{"cmd", "kad_closest"}, {"key", core::HexEncode(other.host.host->ID().bytes())}});
  ASSERT_EQ(closest["ok"], true) << closest.dump();
  bool other_answered = false;
  for (const auto& r : closest["responses"]) {
    if (r["from"] != other_id || r["type"] != "FIND_NODE") continue;
    if (const auto* self = Find(r["closer"], other_id)) {
      other_answered = Addrs(*self) == other.host.host->Addrs();
    }
  }
  EXPECT_TRUE(other_answered) << closest.dump();

  // js provides; our servers take its ADD_PROVIDER, and a host that joins later finds it.
  const auto content = encoding::Cid::RawOf(core::Bytes{'j', 's'});
  auto provided = js_->Call({{"cmd", "kad_provide"}, {"cid", content.ToString()}});
  ASSERT_EQ(provided["ok"], true) << provided.dump();
  const core::Bytes key = content.hash().bytes();
  EXPECT_TRUE(!miner.discovery->dht()->providers().Get(key).empty() ||
              !other.discovery->dht()->providers().Get(key).empty());
  Ours& late = Join();
  ASSERT_TRUE(late.discovery->WaitForRoutingPeers(http::CancelToken().WithTimeout(10s)));
  auto js_providers = late.discovery->dht()->FindProviders(content, 1, libp2p::After(20s));
  ASSERT_TRUE(js_providers.has_value()) << js_providers.error().Text();
  ASSERT_EQ(js_providers->size(), 1u);
  EXPECT_EQ((*js_providers)[0].id, *boot_.id);
  for (const auto& a : boot_.addrs) {
    const auto& addrs = (*js_providers)[0].addrs;
    EXPECT_NE(std::find(addrs.begin(), addrs.end(), a), addrs.end()) << a;
  }
}

}  // namespace
}  // namespace zelk::p2pnet
