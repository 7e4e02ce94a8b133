// The relay's index of the registry's miners by endpoint: the same answers as a walk of the
// gateway's whole registry, kept only while the chain's state stays the same.
#include "testing/fakenet/node/miner_peer_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fakenet/node/miner_relay.h"
#include "testing/fakenet/node/testing/node_deals.h"
#include "testing/fakenet/routes.h"
#include "testing/fakenet/node/testing/stored_file_net.h"
#include "x/storage/keeper/registry/miners/miner_store.h"

namespace zelk::fakenet {
namespace {

class MinerPeerIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(net_.Start().has_value()); }

  // Gives deal miner `i` a peer identity in the committed state, as its announcement would.
  void Announce(int i, const std::string& peer_id, std::vector<std::string> addrs) {
    net_.Node().WithState([&](app::ZelkApp& app, chain::Context& ctx) {
      const storage::keeper::Keeper& k = app.Storage()->keeper();
      storage::Address address{};
      const chain::AccAddress& account = nodetest::DealMiner(i).address;
      std::copy(account.begin(), account.end(), address.begin());
      auto found = storage::keeper::GetMinerByAddress(k, ctx, address);
      ASSERT_TRUE(found.has_value() && found->found);
      storage::Miner m = found->value;
      m.PeerId = peer_id;
      m.PeerAddrs = std::move(addrs);
      ASSERT_TRUE(storage::keeper::SetMiner(k, ctx, m).has_value());
    });
  }
  std::vector<std::string> Endpoints() {
    auto list = nodetest::AskGateway(net_.Net(), "GET", "/miners");
    std::vector<std::string> out;
    for (const auto& m : list.body["miners"]) out.push_back(m["endpoint"]);
    return out;
  }
  size_t RegistryWalks() {
    size_t n = 0;
    for (const RecordedRequest& r : net_.Net().Requests(Service::kGateway)) {
      if (r.method == "GET" && r.target == "/miners") ++n;
    }
    return n;
  }
  static std::string Circuit(int i) {
    return "/ip4/198.18.0.1/tcp/4001/p2p/relay/p2p-circuit/p2p/peer" + std::to_string(i);
  }

  nodetest::StoredFileNet net_;
};

TEST_F(MinerPeerIndexTest, AnswersAsAWalkOfTheWholeRegistryDoesWithoutOne) {
  for (int i = 0; i < nodetest::kDealMiners; ++i) {
    Announce(i, "peer" + std::to_string(i), {"/ip4/192.168.1.2/tcp/7001", Circuit(i)});
  }
  std::vector<std::string> endpoints = Endpoints();
  ASSERT_EQ(endpoints.size(), size_t(nodetest::kDealMiners));
  endpoints.push_back("http://nobody.example:1");
  MinerByEndpoint walked = RegistryMinerByEndpoint(net_.Net());
  MinerByEndpoint indexed = NodeMinerByEndpoint(
      std::shared_ptr<ChainNode>(&net_.Node(), [](ChainNode*) {}));
  for (const std::string& endpoint : endpoints) {
    SCOPED_TRACE(endpoint);
    auto want = walked(endpoint);
    auto got = indexed(endpoint);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) continue;
    EXPECT_EQ(got->peer_id, want->peer_id);
    EXPECT_EQ(got->addrs, want->addrs);
  }
  EXPECT_FALSE(indexed("http://nobody.example:1").has_value());

  // Many lookups ask the gateway's registry nothing.
  net_.Net().ClearRequests();
  for (int round = 0; round < 50; ++round) {
    for (const std::string& endpoint : endpoints) (void)indexed(endpoint);
  }
  EXPECT_EQ(RegistryWalks(), 0u);
}

TEST_F(MinerPeerIndexTest, AChangeOfTheChainsStateIsSeenByTheNextLookup) {
  const std::vector<std::string> endpoints = Endpoints();
  ASSERT_FALSE(endpoints.empty());
  MinerByEndpoint indexed = NodeMinerByEndpoint(
      std::shared_ptr<ChainNode>(&net_.Node(), [](ChainNode*) {}));
  // Which deal miner has the first endpoint.
  int first = -1;
  for (int i = 0; i < nodetest::kDealMiners && first < 0; ++i) {
    Announce(i, "peer" + std::to_string(i), {Circuit(i)});
    auto got = indexed(endpoints[0]);
    if (got && got->peer_id == "peer" + std::to_string(i)) first = i;
  }
  ASSERT_GE(first, 0);
  Announce(first, "peer-again", {Circuit(100)});
  auto again = indexed(endpoints[0]);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->peer_id, "peer-again");
  EXPECT_EQ(again->addrs, std::vector<std::string>{Circuit(100)});
  // A block keeps what it did not change.
  ASSERT_TRUE(net_.Node().MakeBlock().has_value());
  auto after_block = indexed(endpoints[0]);
  ASSERT_TRUE(after_block.has_value());
  EXPECT_EQ(after_block->peer_id, "peer-again");
}

// Answers each batch it is asked to relay with the URL it was sent to.
class EchoingMiners final : public http::Client {
 public:
  core::Result<http::Response> Do(const http::Request& r, const http::CancelToken&) override {
    return http::Response{.status = 200, .body = r.url};
  }
};

// A batch's miner is found by its id in the index, with the answers the registry's walk gives:
// the same miner's endpoint, and the same refusal of an id nobody has.
TEST_F(MinerPeerIndexTest, ABatchsMinerIsFoundByItsIdAsTheWalkFindsItWithoutOne) {
  auto list = nodetest::AskGateway(net_.Net(), "GET", "/miners");
  std::vector<int64_t> ids = {0, 999'999, -1};
  for (const auto& m : list.body["miners"]) ids.push_back(m["miner_id"].get<int64_t>());
  ASSERT_EQ(ids.size(), size_t(nodetest::kDealMiners) + 3);
  auto http = std::make_shared<EchoingMiners>();
  const MinerLookups miners =
      NodeMiners(std::shared_ptr<ChainNode>(&net_.Node(), [](ChainNode*) {}));
  const FakeNet::UploadRelay walked = NodeMinerRelay(net_.Net(), http);
  const FakeNet::UploadRelay indexed =
      NodeMinerRelay(net_.Net(), http, nullptr, miners.by_endpoint, miners.endpoint_of_id);
  auto batch = [](int64_t id) {
    return FakeRequest{"POST", "/sign-batch", nlohmann::json{{"miner_id", id}}.dump()};
  };
  for (const int64_t id : ids) {
    SCOPED_TRACE(id);
    const FakeReply want = walked(batch(id));
    const FakeReply got = indexed(batch(id));
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.body, want.body);
    EXPECT_EQ(got.status, id == 0 || id == 999'999 || id == -1 ? 404 : 200) << got.body;
  }
  // Many batches ask the gateway's registry nothing.
  net_.Net().ClearRequests();
  for (int round = 0; round < 20; ++round) {
    for (const int64_t id : ids) (void)indexed(batch(id));
  }
  EXPECT_EQ(RegistryWalks(), 0u);
}

// The registry is walked again only when its version has moved; a walk that fails is answered
// with nobody and not kept.
TEST(MinerPeerIndexWalkTest, TheRegistryIsWalkedOncePerVersion) {
  uint64_t version = 1;
  int walks = 0;
  bool fail = false;
  std::string peer = "p1";
  MinerByEndpoint indexed = IndexedMinerByEndpoint(
      [&] { return version; },
      [&](const std::function<void(const storage::MinerView&)>& each)
          -> std::expected<void, FakeReply> {
        ++walks;
        if (fail) return std::unexpected(ErrorReply(503, "registry unavailable"));
        storage::MinerView a, b, twin;
        a.Endpoint = "http://a";
        a.PeerId = peer;
        b.Endpoint = "http://b";
        b.PeerId = "p2";
        twin.Endpoint = "http://a";
        twin.PeerId = "later";
        for (const auto* m : {&a, &b, &twin}) each(*m);
        return {};
      });
  struct Step {
    const char* name;
    uint64_t version;
    bool fail;
    std::string peer;        // what the walk would give for http://a
    std::string want;        // what the lookup of http://a gives ("" for none)
    int walks_after;
  };
  const Step steps[] = {
      {"the first lookup walks", 1, false, "p1", "p1", 1},
      {"the same version does not", 1, false, "changed", "p1", 1},
      {"a new version does", 2, false, "changed", "changed", 2},
      {"a failed walk answers nobody, each lookup asking again", 3, true, "changed", "", 5},
      {"until one succeeds", 3, false, "again", "again", 6},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    version = s.version;
    fail = s.fail;
    peer = s.peer;
    for (int i = 0; i < 3; ++i) {
      auto got = indexed("http://a");
      EXPECT_EQ(got ? got->peer_id : "", s.want);
    }
    EXPECT_EQ(walks, s.walks_after);
  }
  // The first registered miner of an endpoint is the one found, and another endpoint its own.
  EXPECT_EQ(indexed("http://b")->peer_id, "p2");
  EXPECT_FALSE(indexed("http://c").has_value());
}

}  // namespace
}  // namespace zelk::fakenet
