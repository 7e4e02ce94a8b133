// DCUtR on loopback, where no NAT stands between the hosts: the message exchange over a
// relayed connection with the dialling replaced by a hook (addresses, roles and retries), a
// direct dial that leaves from the listen port, and the message decoder.
#include "platform/libp2p/dcutr/holepunch.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "platform/core/hex.h"
#include "platform/encoding/multiaddr.h"
#include "platform/libp2p/relay/relay_client.h"
#include "platform/libp2p/relay/reserve.h"
#include "platform/libp2p/relay/tests/test_relay.h"
#include "platform/libp2p/tests/thread_count.h"

namespace zelk::libp2p::dcutr {
namespace {

struct DialSeen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> addrs;
  std::vector<bool> initiator;
  int fail_first = 0;  // this many dials fail
  DirectDialer Hook() {
    return [this](const PeerId&, const std::vector<std::string>& a, bool init,
                  Deadline) -> core::Status {
      std::lock_guard lock(mu);
      addrs.push_back(a);
      initiator.push_back(init);
      cv.notify_all();
      if (static_cast<int>(addrs.size()) <= fail_first) {
        return core::Fail("dial " + std::to_string(addrs.size()) + " failed");
      }
      return {};
    };
  }
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return addrs.size() >= n; });
  }
};

struct Punch {
  std::shared_ptr<relay::testing::TestRelay> relay = relay::testing::TestRelay::Start();
  std::shared_ptr<Host> a = relay::testing::LoopbackHost();  // dials through the relay
  std::shared_ptr<Host> b = relay::testing::LoopbackHost();  // reserved; accepts the relayed connection
  std::shared_ptr<relay::RelayClient> ra = relay::RelayClient::Enable(a);
  std::shared_ptr<relay::RelayClient> rb = relay::RelayClient::Enable(b);
  DialSeen seen_a, seen_b;
  std::shared_ptr<HolePunchService> pa, pb;
  const std::vector<std::string> addrs_a = {"/ip4/198.51.100.9/tcp/4002"};
  const std::vector<std::string> addrs_b = {"/ip4/203.0.113.7/tcp/4001",
                                            "/ip4/203.0.113.7/tcp/4001/p2p/" +
                                                relay->host().ID().ToString() + "/p2p-circuit"};
  Punch() {
    pa = HolePunchService::Start(a, {[this] { return addrs_a; }, seen_a.Hook()});
    pb = HolePunchService::Start(b, {[this] { return addrs_b; }, seen_b.Hook()});
    const auto deadline = After(std::chrono::seconds(10));
    EXPECT_TRUE(relay::Reserve(*b, relay->host().ID(), {relay->Addr()}, deadline).has_value());
    const std::string circuit = relay->Addr() + "/p2p-circuit/p2p/" + b->ID().ToString();
    EXPECT_TRUE(a->Connect(b->ID(), {circuit}, deadline).has_value());
    // B adds its side once its handshake ends, which may come after A's.
    for (int i = 0; i < 500 && b->ConnAddrs(a->ID()).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Punch() {
    a->Close();
    b->Close();
  }
};

TEST(HolePunchTest, AcceptingSideSendsConnectAndSyncAndBothDialTheOthersAddresses) {
  Punch p;
  p.seen_b.fail_first = 2;
  auto st = p.pb->Initiate(p.a->ID());
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  ASSERT_TRUE(p.seen_a.WaitFor(3));
  std::lock_guard la(p.seen_a.mu);
  std::lock_guard lb(p.seen_b.mu);
  ASSERT_EQ(p.seen_b.addrs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.seen_b.addrs[i], p.addrs_a);
    EXPECT_TRUE(p.seen_b.initiator[i]);
    // The relayed address is not sent on to be dialled.
    EXPECT_EQ(p.seen_a.addrs[i], std::vector<std::string>{p.addrs_b.front()});
    EXPECT_FALSE(p.seen_a.initiator[i]);
  }
}

TEST(HolePunchTest, GivesUpAfterThreeAttemptsWithTheLastError) {
  Punch p;
  p.seen_b.fail_first = 5;
  auto st = p.pb->Initiate(p.a->ID());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "dial 3 failed");
}

// An attempt started in the background runs on the service's thread: a peer that takes the
// stream and never answers holds it until the host closes, and the service's Close then waits
// for it, so no thread is left once the hosts are closed.
TEST(HolePunchTest, CloseWaitsForTheBackgroundAttempt) {
  const size_t before = testing::BaselineThreadCount();
  {
    Punch p;
    std::atomic<bool> opened{false};
    p.a->SetStreamHandler(std::string(kProtocol), [&](std::shared_ptr<Stream> s) {
      opened = true;
      uint8_t byte;
      s->SetReadDeadline(After(std::chrono::seconds(60)));
      while (s->Read(std::span<uint8_t>(&byte, 1))) {
      }
    });
    p.pb->InitiateInBackground(p.a->ID());
    for (int i = 0; i < 1000 && !opened; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(opened);
    p.b->Close();
    p.pb->Close();
    p.pb->InitiateInBackground(p.a->ID());  // refused once closed
    p.a->Close();
    p.pa->Close();
    p.relay.reset();
  }
  EXPECT_EQ(testing::SettledThreadCount(before), before);
}

TEST(HolePunchTest, DirectDialLeavesFromTheListenPort) {
  auto x = relay::testing::LoopbackHost();
  auto y = relay::testing::LoopbackHost();
  auto st = DialFromListenPort(*x, y->ID(), {y->Addrs().front() + "/p2p/" + y->ID().ToString()},
                               true, After(std::chrono::seconds(10)));
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_TRUE(x->IsConnected(y->ID()));
  for (int i = 0; i < 100 && y->ConnAddrs(x->ID()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(y->ConnAddrs(x->ID()).empty());
  EXPECT_EQ(y->ConnAddrs(x->ID()).front(), x->Addrs().front());
  auto none = DialFromListenPort(*x, y->ID(), {"/ip4/127.0.0.1/udp/1/quic-v1"}, true,
                                 After(std::chrono::seconds(1)));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "dcutr: no TCP address to dial");
  x->Close();
  y->Close();
}

// A host listening on every interface (the miner's and the upload client's usual listen address)
// leaves from its listen port toward an address of another interface: the socket is bound to
// the unspecified address, not to the first interface address, loopback's, from which nothing
// beyond this machine can be reached.
TEST(HolePunchTest, AHostListeningOnEveryInterfaceDialsFromItsListenPort) {
  auto every = [] {
    HostConfig config;
    config.identity = PrivateKey::GenerateEd25519();
    config.listen_addrs = {"/ip4/0.0.0.0/tcp/0"};
    return Host::New(std::move(config)).value();
  };
  auto x = every();
  auto y = every();
  std::string target;
  for (const auto& a : y->Addrs()) {
    if (!a.starts_with("/ip4/127.")) {
      target = a;
      break;
    }
  }
  if (target.empty()) GTEST_SKIP() << "no interface but loopback";
  auto st = DialFromListenPort(*x, y->ID(), {target + "/p2p/" + y->ID().ToString()}, true,
                               After(std::chrono::seconds(10)));
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_TRUE(x->IsConnected(y->ID()));
  for (int i = 0; i < 100 && y->ConnAddrs(x->ID()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(y->ConnAddrs(x->ID()).empty());
  // From the listen port, with the source address the route to the target gives (here the
  // target's own interface address; a NAT'd host's would be its outward one), not loopback's.
  const std::string listen = x->ListenAddrs().front();
  const std::string ip = target.substr(0, target.find("/tcp/"));
  EXPECT_EQ(y->ConnAddrs(x->ID()).front(), ip + listen.substr(listen.find("/tcp/")));
  x->Close();
  y->Close();
}

TEST(HolePunchMessageTest, DecodesAddressesAndRefusesBrokenBytes) {
  pb::HolePunch m;
  m.Type = pb::HolePunch_Type::CONNECT;
  m.ObsAddrs = {encoding::Multiaddr::Parse("/ip4/203.0.113.7/tcp/4001").value().Bytes(),
                core::Bytes{0xff, 0xff},
                // /dns4/ with an empty name: decodes, but its text does not parse.
                core::Bytes{0x36, 0x00}};
  auto back = DecodeHolePunch(EncodeHolePunch(m));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Type, pb::HolePunch_Type::CONNECT);
  EXPECT_EQ(ObservedAddrs(*back), std::vector<std::string>{"/ip4/203.0.113.7/tcp/4001"});
  EXPECT_EQ(core::HexEncode(EncodeHolePunch(m)).substr(0, 6), "086412");
  auto bad = DecodeHolePunch(core::Bytes{0x12, 0x09, 0x00});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("dcutr: malformed message: ")) << bad.error().Text();
}

}  // namespace
}  // namespace zelk::libp2p::dcutr
