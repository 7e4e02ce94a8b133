// Our libp2p stack against js-libp2p 2.x (TCP, Noise, yamux): the js node dials ours and ours
// dials it; identify on each side lists the other's protocols and addresses; ping both ways;
// many concurrent echo streams in both directions.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/libp2p/host/host.h"
#include "platform/libp2p/host/tests/echo_handler.h"
#include "platform/libp2p/identify/identify_service.h"
#include "platform/libp2p/interop/tests/js_peer.h"
#include "platform/libp2p/ping/ping.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::libp2p {
namespace {

using testing::JsPeer;
// The js peer serves echo under the same name; the identify tests below check that it lists it.
constexpr const char* kEcho = "/test/echo/1.0.0";

// Gives each test a js process and a host of its own. The host has identify, ping and echo set up
// before the test connects, so the js side can learn all three from the first exchange.
class JsInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto peer = JsPeer::Start();
    // A failed ASSERT in SetUp skips the test body, but TearDown still runs. That is why TearDown
    // checks host_ before closing it.
    ASSERT_TRUE(peer.has_value()) << "the js-libp2p peer did not start (node and npm needed)";
    // The peer is moved, not copied: the emptied source no longer owns the process, so its
    // destructor does not end it.
    js_.emplace(std::move(*peer));
    js_id_ = PeerId::Parse(js_->id()).value();
    HostConfig c;
    c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
    host_ = Host::New(c).value();
    identify_ = identify::IdentifyService::Start(host_, "zelk-test");
    ping::RegisterPing(*host_);
    host_->SetStreamHandler(kEcho, testing::EchoHandler);
  }
  // Our host closes its connections first; then the reset ends the js process and waits for it.
  void TearDown() override {
    if (host_) host_->Close();
    js_.reset();
  }
  // The peer id is appended because the js side gets this one string to dial, with no separate id.
  std::string OurAddr() const { return host_->Addrs()[0] + "/p2p/" + host_->ID().ToString(); }
  std::vector<std::string> JsTransportAddrs() const {
    std::vector<std::string> out;
    for (const auto& a : js_->addrs()) out.push_back(a.substr(0, a.find("/p2p/")));
    return out;
  }

  std::optional<JsPeer> js_;
  // A random id to start with, since the member needs a value before SetUp puts in the real one.
  PeerId js_id_ = PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public());
  std::shared_ptr<Host> host_;
  std::shared_ptr<identify::IdentifyService> identify_;
};

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The js peer's answer to "dial" already carries the protocols and addresses it learnt about us,
// so the js side needs no separate wait.
TEST_F(JsInteropTest, JsDialsUsAndEachSideIdentifiesTheOther) {
  auto answer = js_->Call({{"cmd", "dial"}, {"addr", OurAddr()}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  std::vector<std::string> protocols = answer["protocols"];
  std::vector<std::string> addrs = answer["listenAddrs"];
  for (const std::string& p : host_->Protocols()) EXPECT_TRUE(Contains(protocols, p)) << p;
  EXPECT_TRUE(Contains(addrs, host_->Addrs()[0])) << answer.dump();

  // The answer tells that the js side is done; our side identifies the js peer on its own and has
  // to be waited for.
  ASSERT_TRUE(identify_->WaitIdentified(js_id_, After(std::chrono::seconds(10))));
  const auto js_protocols = host_->peerstore().Protocols(js_id_);
  for (const char* p : {"/ipfs/id/1.0.0", "/ipfs/ping/1.0.0", kEcho}) {
    EXPECT_TRUE(Contains(js_protocols, p)) << p;
  }
  EXPECT_EQ(host_->peerstore().Addrs(js_id_), JsTransportAddrs());

  auto js_ping = js_->Call({{"cmd", "ping"}, {"peer", host_->ID().ToString()}});
  EXPECT_TRUE(js_ping["ok"].get<bool>()) << js_ping.dump();
  auto our_ping = ping::Ping(*host_, js_id_, After(std::chrono::seconds(10)));
  EXPECT_TRUE(our_ping.has_value()) << our_ping.error().Text();
}

TEST_F(JsInteropTest, WeDialJsAndEachSideIdentifiesTheOther) {
  ASSERT_TRUE(
      host_->Connect(js_id_, JsTransportAddrs(), After(std::chrono::seconds(10))).has_value());
  ASSERT_TRUE(identify_->WaitIdentified(js_id_, After(std::chrono::seconds(10))));
  EXPECT_TRUE(Contains(host_->peerstore().Protocols(js_id_), kEcho));
  // We dialled, so no dial answer carries the js side's view of us; this command asks for it.
  auto answer = js_->Call({{"cmd", "identified"}, {"peer", host_->ID().ToString()}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  std::vector<std::string> protocols = answer["protocols"];
  EXPECT_TRUE(Contains(protocols, kEcho));
  EXPECT_TRUE(Contains(protocols, "/ipfs/ping/1.0.0"));
  auto rtt = ping::Ping(*host_, js_id_, After(std::chrono::seconds(10)));
  EXPECT_TRUE(rtt.has_value()) << rtt.error().Text();
}

TEST_F(JsInteropTest, ManyConcurrentEchoStreamsInBothDirections) {
  ASSERT_TRUE(
      host_->Connect(js_id_, JsTransportAddrs(), After(std::chrono::seconds(10))).has_value());
  // js to us: 32 streams of 300 kB each (beyond the initial window).
  std::thread js_side([&] {
    // No other thread uses js_ until this one is joined. Call pairs an answer with its command by
    // order alone, so two callers at once could take each other's answers.
    auto answer = js_->Call(
        {{"cmd", "echo"}, {"peer", host_->ID().ToString()}, {"streams", 32}, {"size", 300000}});
    EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer.value("passed", 0), 32) << answer.dump();
  });
  std::atomic<int> ok{0};
  std::vector<std::thread> ours;
  for (int i = 0; i < 32; ++i) {
    ours.emplace_back([&, i] {
      auto s = host_->NewStream(js_id_, {kEcho}, After(std::chrono::seconds(20)));
      // A stream that fails to open is not counted, so it shows in the final check of ok as fewer
      // than 32.
      if (!s) return;
      core::Bytes data(300000);
      // The pattern is shifted per stream, stream 0 starting 0, 7, 14 and stream 1 starting 1, 8,
      // 15, so bytes that end up in the wrong stream do not match.
      for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 7 + i);
      // Writing runs beside reading. The echo comes back while data is still being sent, and with
      // more data than the window holds, writing it all before reading could leave both ends
      // waiting for room.
      std::thread w([&] {
        if ((*s)->Write(data)) (void)(*s)->CloseWrite();
      });
      core::Bytes back(data.size());
      auto st = ReadFull(**s, back);
      // The writer uses s and data by reference, so it must end before they go out of scope, also
      // when the read failed.
      w.join();
      if (st && back == data) ++ok;
    });
  }
  for (auto& t : ours) t.join();
  js_side.join();
  EXPECT_EQ(ok.load(), 32);
}

TEST(JsInteropKeysTest, AJsPeerWithAnRsaIdentityConnectsBothWays) {
  auto js = JsPeer::Start({"--key", "rsa"});
  ASSERT_TRUE(js.has_value()) << "the js-libp2p peer did not start (node and npm needed)";
  // An RSA record is too long to inline: the id is the sha2-256 multihash of it.
  ASSERT_TRUE(js->id().starts_with("Qm")) << js->id();
  const PeerId js_id = PeerId::Parse(js->id()).value();
  std::vector<std::string> js_addrs;
  for (const auto& a : js->addrs()) js_addrs.push_back(a.substr(0, a.find("/p2p/")));
  // This first host runs no identify service: connecting and ping are tested without it.
  HostConfig c;
  c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  auto host = Host::New(c).value();
  ping::RegisterPing(*host);
  auto connected = host->Connect(js_id, js_addrs, After(std::chrono::seconds(20)));
  EXPECT_TRUE(connected.has_value()) << connected.error().Text();
  auto rtt = ping::Ping(*host, js_id, After(std::chrono::seconds(10)));
  EXPECT_TRUE(rtt.has_value()) << rtt.error().Text();
  // The js peer is asked to ping back only when our ping worked, so one broken connection is not
  // reported twice.
  if (rtt) {
    auto back = js->Call({{"cmd", "ping"}, {"peer", host->ID().ToString()}});
    EXPECT_TRUE(back["ok"].get<bool>()) << back.dump();
  }
  host->Close();
  // And the js peer dialling a fresh host of ours. It has an identity of its own: under the
  // first host's id the js peer may still hold the closing connection to it and reuse that one.
  HostConfig fresh;
  fresh.listen_addrs = c.listen_addrs;
  auto other = Host::New(fresh).value();
  // The rest of the test means something only if the js peer sees a different host, so that is
  // checked first.
  ASSERT_NE(other->ID().ToString(), host->ID().ToString());
  ping::RegisterPing(*other);
  auto other_identify = identify::IdentifyService::Start(other, "zelk-test");
  const std::string addr = other->Addrs()[0] + "/p2p/" + other->ID().ToString();
  auto dial = js->Call({{"cmd", "dial"}, {"addr", addr}});
  EXPECT_TRUE(dial["ok"].get<bool>()) << dial.dump();
  auto our_ping = ping::Ping(*other, js_id, After(std::chrono::seconds(10)));
  EXPECT_TRUE(our_ping.has_value()) << our_ping.error().Text();
  other->Close();
}

}  // namespace
}  // namespace zelk::libp2p
