// The miner's DHT discovery: the provider key of a miner address, joining through bootstrap
// peers (one unreachable peer fails the join with its id), the routing wait and its time-out
// text, and an announcement found by another host with the announced addresses.
#include "p2pnet/kad_discovery.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace zelk::p2pnet {
namespace {

// The tests' hosts listen on 127.0.0.1: the DHT keeps the loopback addresses peers name.
constexpr bool kLoopbackAddr = true;

using namespace std::chrono_literals;

TEST(MinerKeyTest, KeyOfAnAddressAnyCaseAndBlanks) {
  const std::string want = "bafkreibj3k5n645zww4gneyifn4awjzr2vd2sdamyf4xfncgzqotjaotvm";
  const char* forms[] = {
      "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf",
      "  0x7E5F4552091A69125D5DFCB7B8C2659029395BDF\t\n",
      "0x7e5F4552091a69125d5dfCB7b8c2659029395Bdf ",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    const encoding::Cid key = MinerKey(form);
    EXPECT_EQ(key.ToString(), want);
    EXPECT_EQ(key.codec(), encoding::kCodecRaw);
    EXPECT_EQ(key.version(), 1u);
  }
  EXPECT_NE(MinerKey("0x7e5f4552091a69125d5dfcb7b8c2659029395bde").ToString(), want);
}

struct Hosts {
  std::deque<P2PHost> all;
  ~Hosts() {
    for (auto& h : all) h.Close();
    // A host's inbound handshakes run on threads of their own that Close does not wait for;
    // give those the dialling side already dropped a moment to end before the process does.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  P2PHost& Add() {
    libp2p::HostConfig c;
    c.identity = libp2p::PrivateKey::GenerateEd25519();
    c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
    P2PHost h;
    h.host = libp2p::Host::New(c).value();
    h.identify = libp2p::identify::IdentifyService::Start(h.host, "discovery-test");
    all.push_back(h);
    return all.back();
  }
};

BootstrapPeer PeerOf(const P2PHost& h) { return {h.host->ID(), h.host->Addrs()}; }

TEST(DiscoveryTest, OneUnreachableBootstrapPeerFailsTheJoin) {
  Hosts hosts;
  P2PHost& boot = hosts.Add();
  P2PHost& gone = hosts.Add();
  const BootstrapPeer down = PeerOf(gone);
  gone.Close();
  P2PHost& miner = hosts.Add();
  auto boot_dht = Discovery::New(http::CancelToken(), boot, {}, true, kLoopbackAddr).value();
  auto d = Discovery::New(http::CancelToken().WithTimeout(10s), miner,
                          {PeerOf(boot), {std::nullopt, {"/ip4/127.0.0.1/tcp/1"}}, down}, true,
                          kLoopbackAddr);
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().Text().starts_with("bootstrap " + down.id->ToString() + ": "))
      << d.error().Text();
  auto no_host = Discovery::New(http::CancelToken(), P2PHost{}, {}, true, kLoopbackAddr);
  ASSERT_FALSE(no_host.has_value());
  EXPECT_EQ(no_host.error().Text(), "p2pnet: host is required");
}

TEST(DiscoveryTest, RoutingWaitEndsWithTheTokenWhenNobodyIsThere) {
  Hosts hosts;
  auto d = Discovery::New(http::CancelToken(), hosts.Add(), {}, true, kLoopbackAddr).value();
  const auto start = std::chrono::steady_clock::now();
  auto st = d->WaitForRoutingPeers(http::CancelToken().WithTimeout(1200ms));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "dht routing table still empty: context deadline exceeded");
  EXPECT_TRUE(st.error().Is(http::kDeadlineExceeded));
  EXPECT_GE(waited, 1200ms);
}

TEST(DiscoveryTest, AnnouncedMinerIsFoundByAnotherHost) {
  Hosts hosts;
  P2PHost& boot = hosts.Add();
  auto boot_d = Discovery::New(http::CancelToken(), boot, {}, true, kLoopbackAddr).value();
  std::vector<std::unique_ptr<Discovery>> others;
  for (int i = 0; i < 4; ++i) {
    others.push_back(
        Discovery::New(http::CancelToken(), hosts.Add(), {PeerOf(boot)}, true, kLoopbackAddr)
            .value());
  }
  P2PHost& miner_host = hosts.Add();
  // A second bootstrap address (on loopback, never dialled: the first one answers) stays in
  // the peerstore after identify has sent the bootstrap peer's own list.
  BootstrapPeer boot_peer = PeerOf(boot);
  const std::string spare = "/ip4/127.0.0.1/tcp/1";
  boot_peer.addrs.push_back(spare);
  auto miner =
      Discovery::New(http::CancelToken(), miner_host, {boot_peer}, true, kLoopbackAddr).value();
  ASSERT_TRUE(miner->WaitForRoutingPeers(http::CancelToken().WithTimeout(10s)).has_value());
  ASSERT_TRUE(miner_host.identify->WaitIdentified(boot.host->ID(), libp2p::After(5s)));
  const auto boot_addrs = miner_host.host->peerstore().Addrs(boot.host->ID());
  EXPECT_NE(std::find(boot_addrs.begin(), boot_addrs.end(), spare), boot_addrs.end());

  const std::string address = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf";
  const std::string announced = "/ip4/203.0.113.7/tcp/4001";
  auto st = miner->Announce(http::CancelToken().WithTimeout(30s), address,
                            {announced + "/p2p/" + miner_host.host->ID().ToString()});
  ASSERT_TRUE(st.has_value()) << st.error().Text();

  auto found = others.back()->dht()->FindProviders(MinerKey(" 0x7E5F4552091A69125D5DFCB7B8C2659029395BDF"), 1,
                                                   libp2p::After(20s));
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].id, miner_host.host->ID());
  const auto& addrs = (*found)[0].addrs;
  EXPECT_NE(std::find(addrs.begin(), addrs.end(), announced), addrs.end());
  for (const auto& a : miner_host.host->Addrs()) {
    EXPECT_NE(std::find(addrs.begin(), addrs.end(), a), addrs.end()) << a;
  }

  // An announcement with nobody to take it fails with the address in the text.
  auto lone = Discovery::New(http::CancelToken(), hosts.Add(), {}, true, kLoopbackAddr).value();
  auto lonely = lone->Announce(http::CancelToken().WithTimeout(2s), address, {});
  ASSERT_FALSE(lonely.has_value());
  EXPECT_EQ(lonely.error().Text(), "announce " + address + ": failed to find any peer in table");
}

// A DHT server that refuses loopback and private addresses (the miner's setting) still keeps
// the provider record of a peer that announces only such addresses, and names that peer to
// whoever asks for the key: its addresses may be learnt elsewhere.
TEST(DiscoveryTest, AnAnnouncementOfOnlyPrivateAddressesKeepsItsSender) {
  Hosts hosts;
  P2PHost& server_host = hosts.Add();
  auto server = Discovery::New(http::CancelToken(), server_host, {}, true,
                               /*allow_private_addrs=*/false)
                    .value();
  P2PHost& miner_host = hosts.Add();
  auto miner =
      Discovery::New(http::CancelToken(), miner_host, {PeerOf(server_host)}, true, kLoopbackAddr)
          .value();
  ASSERT_TRUE(miner->WaitForRoutingPeers(http::CancelToken().WithTimeout(10s)).has_value());
  const std::string address = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf";
  // Loopback (the host's own) and a private address: every one refused by the server.
  auto st = miner->Announce(http::CancelToken().WithTimeout(30s), address,
                            {"/ip4/192.168.1.20/tcp/4001"});
  ASSERT_TRUE(st.has_value()) << st.error().Text();

  const core::Bytes key = MinerKey(address).hash().bytes();
  // The server takes the record after the sender has let its stream go.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (server->dht()->providers().Get(key).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  const auto held = server->dht()->providers().Get(key);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].id, miner_host.host->ID());
  EXPECT_TRUE(held[0].addrs.empty());
  libp2p::kad::KadMessage ask;
  ask.type = libp2p::kad::MessageType::kGetProviders;
  ask.key = key;
  auto answer = server->dht()->HandleRequest(
      libp2p::PeerId::FromPublicKey(libp2p::PrivateKey::GenerateEd25519().Public()), ask);
  ASSERT_TRUE(answer.has_value() && answer->has_value());
  ASSERT_EQ((*answer)->providers.size(), 1u);
  EXPECT_EQ((*answer)->providers[0].id, miner_host.host->ID());
}

}  // namespace
}  // namespace zelk::p2pnet
