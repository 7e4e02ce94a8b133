// The upload sidecar against the real miner daemon, in process, with upload authorisation
// enforced against the fake chain node: the fake gateway's plan names the daemon, and all six
// shards of a segment reach it directly, then through a stock js-libp2p circuit relay, then
// through the gateway's upload relay. The daemon checks each owner's signature itself, and
// every receipt is its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cmd/zelk-miner/daemon/tests/volume_lock_home.h"
#include "cmd/zelk-miner/store/shard_store.h"
#include "config/address_conversion.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "platform/libp2p/interop/tests/js_peer.h"
#include "platform/os/file_system.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/fake_servers.h"
#include "testing/fakenet/tests/daemon_run.h"
#include "testing/fakenet/tests/sidecar_uploads.h"

namespace zelk::fakenet {
namespace {

using testing::AccountOf;
using testing::Between;
using testing::ChainIntent;
using testing::UploadSegment;

// The daemon's announced addresses, split into its own and those through a relay.
struct Announced {
  std::vector<std::string> own, circuits;
};

// Splits the log's address list at white space. An address that contains "/p2p-circuit" goes
// through a relay; the others are the daemon's own. An empty list leaves both vectors empty.
Announced ReadAnnounced(const std::string& list) {
  Announced a;
  std::istringstream in(list);
  for (std::string addr; in >> addr;) {
    (addr.find("/p2p-circuit") == std::string::npos ? a.own : a.circuits).push_back(addr);
  }
  return a;
}

// The set-up order matters. The relay starts first, because its address must be in the gateway's
// state before the daemon runs. The plans come after the daemon, because its peer id and ports are
// known only from its log.
TEST(UploadSidecarDaemonTest, ClientSignedShardsReachTheDaemonDirectlyThroughAJsRelayAndTheGateway) {
  auto relay = libp2p::testing::JsPeer::Start({"--relay-server"});
  ASSERT_TRUE(relay.has_value()) << "the js-libp2p relay did not start (node and npm needed)";
  const std::string relay_addr = relay->addrs().front();

  // 63 zeros and a 5 make the 64 hex digits of a 32-byte key. The text is kept because the
  // daemon's configuration takes the key in that form, while the test uses the parsed key to work
  // out the address expected in receipts.
  const std::string key_hex = std::string(63, '0') + "5";
  const auto key = *eth::PrivateKey::FromHex(key_hex);
  const auto owner = eth::PrivateKey::FromBytes(testing::TestSecret(2)).value();
  const std::string miner_account = AccountOf(key);
  // Each route has its own intent, so it has its own plan, and its own seed, so its shards differ
  // from the others'. The last one writes the plan's hashes with "0x" to cover that form too.
  const UploadSegment direct = UploadSegment::Make("intent_" + std::string(64, 'b'), 1, "");
  const UploadSegment relayed = UploadSegment::Make("intent_" + std::string(64, 'c'), 2, "");
  const UploadSegment gatewayed = UploadSegment::Make("intent_" + std::string(64, 'd'), 3, "0x");

  FakeNet net;
  net.SetParams({{"min_stake_wei", "1"}});
  net.Edit([&](FakeState& s) {
    s.gateway.relay_addrs = {relay_addr};
    for (const UploadSegment* seg : {&direct, &relayed, &gatewayed}) {
      // The node's record names the owner and assigns all the intent's shards to the daemon's
      // account. It is what uploads are checked against when authorisation is enforced.
      s.chain.intents[seg->intent] = ChainIntent(*seg, owner, miner_account);
    }
  });
  FakeServers servers(net);
  ASSERT_TRUE(servers.Start());
  const std::string gateway = servers.Url(Service::kGateway);

  // The process id keeps runs at the same time out of each other's directories.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("upload-sidecar-daemon-test-" + std::to_string(::getpid()));
  miner::testing::KeepVolumeLocksIn(dir);
  miner::Config cfg;
  cfg.gateway = gateway;
  cfg.chain_rpc = servers.Url(Service::kChainRpc);
  cfg.key = key_hex;
  cfg.data = dir.string();
  // Port 0 lets the system choose a free port, here and in p2p_listen, so the real addresses have
  // to be read from the log.
  cfg.addr = "127.0.0.1:0";
  cfg.endpoint = "https://miner.example";
  cfg.upload_auth = "enforce";
  cfg.upload_evm_chain_id = testing::kUploadChain;
  cfg.register_miner = false;
  cfg.min_free_disk = 0;
  cfg.disk_reserve = 0;
  cfg.capacity = 400'000'000'000;
  cfg.p2p_listen = "/ip4/127.0.0.1/tcp/0";
  testing::DaemonRun daemon(cfg);
  ASSERT_TRUE(daemon.WaitForLog("upload/shard service starting", std::chrono::seconds(30)))
      << daemon.Log();
  // One copy of the log serves both searches. The peer id found first becomes part of the marker
  // for the second, so the address list is the one announced for that peer.
  const std::string log = daemon.Log();
  const std::string peer = Between(log, "p2p: serving shards as peer ", ",");
  const Announced announced =
      ReadAnnounced(Between(log, "p2p: serving shards as peer " + peer + ", announcing [", "]"));
  const std::string circuit = relay_addr + "/p2p-circuit/p2p/" + peer;
  ASSERT_FALSE(announced.own.empty()) << log;
  // The daemon must announce exactly one circuit address, the one through the relay that the
  // gateway listed.
  ASSERT_EQ(announced.circuits, std::vector<std::string>{circuit}) << log;

  // A second store opened on the daemon's own shard directory. Receipts are thus compared with
  // what is on disk and not with what the daemon says it holds.
  miner::ShardStore store((dir / "shards").string(), os::LocalFileSystem(), [](std::string_view) {});
  const testing::AssignedMiner miner{
      peer, eth::AddressOf(key), [&](const std::string& intent, const std::string& hash) {
        // A shard that cannot be read becomes empty bytes, which never equal a real shard, so the
        // receipt check fails. The lambda refers to the store, which must outlive the miner
        // record.
        auto got = store.ReadShard(intent, hash);
        return got ? core::Bytes(got->begin(), got->end()) : core::Bytes{};
      }};
  // Each plan offers one kind of route, which fixes the path an upload can take: own addresses
  // only, then the circuit only, then none at all, which leaves just the gateway.
  net.SetUploadPlan(direct.intent,
                    testing::UploadPlan(direct, owner, miner, {.public_addrs = announced.own}));
  net.SetUploadPlan(relayed.intent, testing::UploadPlan(relayed, owner, miner,
                                                        {.relay_addrs = {circuit},
                                                         .relays = {relay_addr}}));
  net.SetUploadPlan(gatewayed.intent, testing::UploadPlan(gatewayed, owner, miner, {}));

  {
    SCOPED_TRACE("direct");
    // Nonces 100 to 105 are used here and 200 to 205 for the relay, so no two sidecar uploads
    // share one. Both runs must come before the gateway block, because the helper also checks that
    // the gateway has had no request for /upload.
    testing::UploadAllThroughTheSidecar(net, gateway, direct, owner, miner, "p2p-direct", 100);
  }
  {
    SCOPED_TRACE("through the js relay");
    testing::UploadAllThroughTheSidecar(net, gateway, relayed, owner, miner, "p2p-relay", 200);
  }
  {
    SCOPED_TRACE("through the gateway");
    // The handler it registers refers to this object, so uploads through the gateway have to stay
    // inside this block.
    testing::GatewayUploadRelay gateway_relay(net, peer, announced.own);
    testing::UploadAllThroughTheGateway(gateway, gatewayed, owner, miner);
    EXPECT_EQ(gateway_relay.Relayed(), 6);

    // The daemon checks each signature itself: a shard signed by a key that is neither the
    // intent's owner nor its Agent Key is refused, however it arrives.
    const auto stranger_key = eth::PrivateKey::FromBytes(testing::TestSecret(3)).value();
    // This client fetches the same plan but signs with its own key, so the signature is the only
    // thing wrong with the upload.
    auto stranger = testing::SigningClient(gateway, stranger_key);
    ASSERT_TRUE(stranger) << stranger.error().Text();
    auto plan = (*stranger)->FetchPlan({}, gatewayed.intent);
    ASSERT_TRUE(plan) << plan.error().Text();
    auto refused = (*stranger)->UploadShard({}, *plan, plan->Shards[0], gatewayed.shards[0]);
    ASSERT_FALSE(refused);
    // The daemon's own refusal comes back through the gateway. Since the signer is not the owner,
    // the daemon tried to look it up as an agent key, and the text names the stranger's account.
    EXPECT_NE(refused.error().Text().find("miner rejected upload: upload auth: read agent key " +
                                          AccountOf(stranger_key)),
              std::string::npos)
        << refused.error().Text();
    // The relay counts only uploads that returned a receipt, so the refused one leaves the count
    // at 6.
    EXPECT_EQ(gateway_relay.Relayed(), 6);
    (*stranger)->Close();
  }
  // The daemon stops first, while the gateway and node it talks to still answer, and its directory
  // is removed only after it has ended.
  EXPECT_EQ(daemon.Stop(), 0) << daemon.Log();
  servers.Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelk::fakenet
