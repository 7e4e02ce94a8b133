// The ways to reach a miner: address classes, the choices and their order, relay ordering, and
// the refusal of a peer id that is not the assigned miner's.
#include <gtest/gtest.h>

#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/peer/peer_id.h"
#include "uploadclient/miner_identity.h"
#include "uploadclient/providers.h"

namespace zelk::uploadclient {
namespace {

// One identity in three forms. The peer id and the address must come from the same key, as that
// link is what CheckMinerPeer tests.
struct Miner {
  eth::PrivateKey key;
  std::string peer, evm;
};

// The secret is 31 zero bytes followed by the seed, so a seed gives the same miner on each run.
// Seeds start at 1, because zero is not a valid secp256k1 secret.
Miner MakeMiner(uint8_t seed) {
  core::Bytes secret(32, 0);
  secret[31] = seed;
  auto key = eth::PrivateKey::FromBytes(secret).value();
  auto p2p = libp2p::PrivateKey::Secp256k1FromSecret(secret).value();
  return {key, libp2p::PeerId::FromPublicKey(p2p.Public()).ToString(),
          eth::ChecksumHex(eth::AddressOf(key))};
}

// The key is random, so the id differs from call to call and an expected text has to be built from
// the value returned.
std::string Ed25519Peer() {
  return libp2p::PeerId::FromPublicKey(libp2p::PrivateKey::GenerateEd25519().Public()).ToString();
}

TEST(ProvidersTest, LocalAddressClasses) {
  struct Case {
    const char* addr;
    bool local;
  } cases[] = {
      {"/ip4/127.0.0.1/tcp/1", true},     {"/ip4/10.1.2.3/tcp/1", true},
      {"/ip4/100.64.0.1/tcp/1", true},    {"/ip4/100.128.0.1/tcp/1", false},
      {"/ip4/172.16.0.1/tcp/1", true},    {"/ip4/172.32.0.1/tcp/1", false},
      {"/ip4/192.168.1.1/tcp/1", true},   {"/ip4/169.254.3.3/tcp/1", true},
      {"/ip4/0.0.0.0/tcp/1", true},       {"/ip4/8.8.8.8/tcp/1", false},
      {"/ip6/::1/tcp/1", true},           {"/ip6/fd00::1/tcp/1", true},
      {"/ip6/fe80::1/tcp/1", true},       {"/ip6/::/tcp/1", true},
      {"/ip6/::ffff:127.0.0.1/tcp/1", true}, {"/ip6/2001:4860::1/tcp/1", false},
      {"/ip6zone/eth0/ip6/fe80::1/tcp/1", true},
      {"/dns4/localhost/tcp/1", true},    {"/dns/a.localhost/tcp/1", true},
      {"/dnsaddr/example.com", false},    {"/dns6/localhost.example/tcp/1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    auto ma = encoding::Multiaddr::Parse(c.addr);
    ASSERT_TRUE(ma) << ma.error().Text();
    EXPECT_EQ(IsLocalAddr(*ma), c.local);
  }
}

// While a usable public address exists, the local list yields no provider.
TEST(ProvidersTest, PublicAddressesHideLocalOnes) {
  const Miner m = MakeMiner(1);
  PlanShard s;
  // The spaces here and around the public address must be gone from the result, and "garbage" is
  // dropped without failing the shard.
  s.PeerID = " " + m.peer + " ";
  s.MinerEVM = m.evm;
  s.LocalAddrs = {"/ip4/192.168.1.2/tcp/4001"};
  s.PublicAddrs = {"garbage", " /ip4/8.8.8.8/tcp/4001 "};
  auto got = ProvidersForShard(s, {});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].klass, ProviderClass::kPublic);
  EXPECT_EQ((*got)[0].peer, m.peer);
  EXPECT_EQ((*got)[0].addrs, std::vector<std::string>{"/ip4/8.8.8.8/tcp/4001"});

  // With no public address left, the same shard falls back to its local list.
  s.PublicAddrs.clear();
  got = ProvidersForShard(s, {});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].klass, ProviderClass::kLocal);
}

TEST(ProvidersTest, DirectAddressesSplitWhenNoListIsGiven) {
  // The split keeps the input order within each class and drops what does not parse. It leaves the
  // text as given, leading space included.
  const auto split = SplitDirectAddrs(
      {"/ip4/127.0.0.1/tcp/1", " /ip4/8.8.4.4/tcp/2", "nope", "/ip4/10.0.0.1/tcp/3"});
  EXPECT_EQ(split.local, (std::vector<std::string>{"/ip4/127.0.0.1/tcp/1", "/ip4/10.0.0.1/tcp/3"}));
  EXPECT_EQ(split.public_, std::vector<std::string>{" /ip4/8.8.4.4/tcp/2"});

  const Miner m = MakeMiner(2);
  PlanShard s;
  s.PeerID = m.peer;
  s.MinerEVM = m.evm;
  // Neither a local nor a public list is set, so the class is worked out from the direct address
  // itself; loopback makes it local.
  s.DirectAddrs = {"/ip4/127.0.0.1/tcp/1"};
  // The id before /p2p-circuit is the relay's and belongs to another key than the miner's, which
  // must not count as a wrong miner. "bad" is dropped, leaving one relay address.
  s.RelayAddrs = {"bad", "/ip4/9.9.9.9/tcp/1/p2p/" + MakeMiner(3).peer + "/p2p-circuit"};
  auto got = ProvidersForShard(s, {});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].klass, ProviderClass::kLocal);
  EXPECT_EQ((*got)[1].klass, ProviderClass::kRelay);
  EXPECT_EQ((*got)[1].addrs.size(), 1u);
}

// r3 answered in 5 ms and r2 in 50 ms, so their circuits lead in that order. r1 has no latency and
// follows with the plain r2 address, both in their input order.
TEST(ProvidersTest, RelaysThatAnsweredComeFirstFastestFirst) {
  const std::string r1 = MakeMiner(11).peer, r2 = MakeMiner(12).peer, r3 = MakeMiner(13).peer;
  auto circuit = [](const std::string& relay) {
    return "/ip4/1.1.1.1/tcp/1/p2p/" + relay + "/p2p-circuit";
  };
  const std::vector<std::string> addrs = {circuit(r1), "/ip4/2.2.2.2/tcp/1/p2p/" + r2,
                                          circuit(r2), circuit(r3)};
  const RelayLatencies lat = {{r3, std::chrono::milliseconds(5)},
                              {r2, std::chrono::milliseconds(50)}};
  // The address of r2 without a circuit has no relay, so it stays among the unknown ones.
  EXPECT_EQ(OrderRelayAddrs(addrs, lat),
            (std::vector<std::string>{circuit(r3), circuit(r2), circuit(r1),
                                      "/ip4/2.2.2.2/tcp/1/p2p/" + r2}));
  // Without latencies nothing may move.
  EXPECT_EQ(OrderRelayAddrs(addrs, {}), addrs);
  EXPECT_EQ(RelayPeerFromCircuit(circuit(r1)), r1);
  // No circuit and text that does not parse both give nullopt, so a caller cannot tell them apart.
  EXPECT_EQ(RelayPeerFromCircuit("/ip4/2.2.2.2/tcp/1/p2p/" + r2), std::nullopt);
  EXPECT_EQ(RelayPeerFromCircuit("not an address"), std::nullopt);
}

// The closing /p2p/ part becomes the peer and is cut from the address; outer spaces are trimmed.
// An address that names no peer is an error, as there would be nobody to dial.
TEST(ProvidersTest, PeerInfoSplitsOffThePeer) {
  const std::string r = MakeMiner(21).peer;
  auto info = PeerInfoOf(" /ip4/1.2.3.4/tcp/5/p2p/" + r + " ");
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->peer, r);
  EXPECT_EQ(info->addrs, std::vector<std::string>{"/ip4/1.2.3.4/tcp/5"});
  EXPECT_FALSE(PeerInfoOf("/ip4/1.2.3.4/tcp/5"));
  EXPECT_FALSE(PeerInfoOf("junk"));
}

// A libp2p peer id of a secp256k1 key holds the public key itself, so the Ethereum address can be
// derived from the id alone, without contacting the peer.
TEST(MinerIdentityTest, OnlyThePlansMinerKeyPasses) {
  const Miner m = MakeMiner(31), other = MakeMiner(32);
  auto peer = libp2p::PeerId::Parse(m.peer).value();
  auto addr = AddressOfPeer(peer);
  ASSERT_TRUE(addr) << addr.error().Text();
  EXPECT_EQ(eth::ChecksumHex(*addr), m.evm);
  EXPECT_TRUE(CheckMinerPeer(peer, m.evm));
  std::string lower = m.evm;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The plan's address may lack its 0x, be in lower case or have spaces around it; substr(2) takes
  // off the 0x.
  EXPECT_TRUE(CheckMinerPeer(peer, " " + lower.substr(2) + " "));

  struct Case {
    const char* name;
    std::string peer, miner, error;
  } cases[] = {
      {"another secp256k1 key", other.peer, m.evm,
       "upload client: miner peer id " + other.peer + " is not the assigned miner " + m.evm +
           ": its key is " + other.evm},
      {"an Ed25519 key", "", m.evm, ""},
      {"a bad miner address", m.peer, "0x12", ""},
  };
  // Filled in after the table, because the peer and the expected text must hold the same random
  // id.
  cases[1].peer = Ed25519Peer();
  cases[1].error = "upload client: miner peer id " + cases[1].peer +
                   " is not the assigned miner " + m.evm + ": peer id carries no secp256k1 key";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = CheckMinerPeer(libp2p::PeerId::Parse(c.peer).value(), c.miner);
    ASSERT_FALSE(st);
    // An empty text means that only the refusal is checked, not its wording.
    if (!c.error.empty()) {
      EXPECT_EQ(st.error().Text(), c.error);
    }
  }

  // A plan that gives the impostor's peer id for the assigned miner yields no way to reach it.
  PlanShard s;
  // The address is a good public one, yet the mismatched key refuses the whole shard with the same
  // error that CheckMinerPeer gives.
  s.PeerID = other.peer;
  s.MinerEVM = m.evm;
  s.PublicAddrs = {"/ip4/8.8.8.8/tcp/4001"};
  auto got = ProvidersForShard(s, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), cases[0].error);
  s.PeerID = "nonsense";
  got = ProvidersForShard(s, {});
  ASSERT_FALSE(got);
  // Only the beginning is compared, which leaves the parser's own wording open.
  EXPECT_TRUE(got.error().Text().starts_with("upload client: miner peer id \"nonsense\": "))
      << got.error().Text();
}

}  // namespace
}  // namespace zelk::uploadclient
