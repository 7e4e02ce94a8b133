// The relay client against a relay on loopback: a reservation, a peer that dials the reserved
// host through its circuit address and gets an echo on a limited connection, the refusal of a
// circuit to a host without a reservation, and the reading of circuit addresses.
#include "platform/libp2p/relay/relay_client.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "platform/libp2p/host/tests/echo_handler.h"
#include "platform/libp2p/relay/circuit_addr.h"
#include "platform/libp2p/relay/errors.h"
#include "platform/libp2p/relay/reserve.h"
#include "platform/libp2p/relay/tests/test_relay.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::libp2p::relay {
namespace {

constexpr const char* kEcho = "/test/echo/1.0.0";

// The destructor's body runs before the members are released, so both peers close while the relay
// is still up.
struct Hosts {
  std::shared_ptr<testing::TestRelay> relay = testing::TestRelay::Start();
  std::shared_ptr<Host> listener = testing::LoopbackHost();  // reserves on the relay
  std::shared_ptr<Host> dialer = testing::LoopbackHost();    // dials through the relay
  ~Hosts() {
    listener->Close();
    dialer->Close();
  }
  std::string CircuitTo(const Host& dest) const {
    return relay->Addr() + "/p2p-circuit/p2p/" + dest.ID().ToString();
  }
};

TEST(RelayClientTest, ReservedHostIsReachedThroughTheCircuitOnALimitedConnection) {
  Hosts h;
  auto listener_client = RelayClient::Enable(h.listener);
  auto dialer_client = RelayClient::Enable(h.dialer);
  // Guards inbound_from and limited_seen, which the listener's callbacks write while the test body
  // runs.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<PeerId> inbound_from;
  bool limited_seen = false;
  listener_client->OnInboundCircuit([&](const PeerId& p) {
    std::lock_guard lock(mu);
    inbound_from = p;
    cv.notify_all();
  });
  h.listener->SetStreamHandler(kEcho, [&](std::shared_ptr<Stream> s) {
    {
      std::lock_guard lock(mu);
      // Recorded before the echo starts, so once the dialer holds the echoed bytes the flag is
      // already set and needs no wait of its own.
      limited_seen = s->Limited();
    }
    libp2p::testing::EchoHandler(std::move(s));
  });

  auto r = Reserve(*h.listener, h.relay->host().ID(), {h.relay->Addr()},
                   After(std::chrono::seconds(10)));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // The relay's default reservation lasts an hour.
  const auto now_unix = static_cast<uint64_t>(std::time(nullptr));
  // Ten seconds of slack on either side of 3600 absorb the time the exchange takes and rounding to
  // whole seconds.
  EXPECT_GE(r->expire_unix, now_unix + 3590);
  EXPECT_LE(r->expire_unix, now_unix + 3610);
  // The connection that carries the reservation is kept through the connection manager's trims.
  EXPECT_TRUE(h.listener->IsProtected(h.relay->host().ID(), std::string(kReservationTag)));

  const auto deadline = After(std::chrono::seconds(10));
  auto st = h.dialer->Connect(h.listener->ID(), {h.CircuitTo(*h.listener)}, deadline);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  // A circuit alone does not count as connected, and NewStream without its last argument refuses
  // to use one, although the Connect above succeeded.
  EXPECT_FALSE(h.dialer->IsConnected(h.listener->ID()));
  auto refused = h.dialer->NewStream(h.listener->ID(), {kEcho}, deadline);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "limited connection to " + h.listener->ID().ToString());

  // The final true accepts a limited connection; the deadline and protocol are the same as in the
  // refused call.
  auto s = h.dialer->NewStream(h.listener->ID(), {kEcho}, deadline, true);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_TRUE((*s)->Limited());
  // Seen from the dialer, the remote address is the relay's, ending at /p2p-circuit without the
  // listener's id.
  EXPECT_EQ((*s)->RemoteAddr(), h.relay->host().Addrs().front() + "/p2p/" +
                                    h.relay->host().ID().ToString() + "/p2p-circuit");
  core::Bytes data(100000);
  // The values step by 7 modulo 256 (index 37 gives 259, stored as 3), so neighbouring bytes
  // differ and a lost or repeated byte shows up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE((*s)->Write(data).has_value());
  // Ends only the sending direction; the echo is still to be read on the same stream.
  ASSERT_TRUE((*s)->CloseWrite().has_value());
  core::Bytes back(data.size());
  ASSERT_TRUE(ReadFull(**s, back).has_value());
  EXPECT_EQ(back, data);

  std::unique_lock lock(mu);
  // The predicate is tested before sleeping, so a callback that ran earlier is not missed; the ten
  // seconds only bound a failure.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return inbound_from.has_value(); }));
  EXPECT_EQ(*inbound_from, h.dialer->ID());
  EXPECT_TRUE(limited_seen);
}

TEST(RelayClientTest, CircuitToAHostWithoutReservationIsRefused) {
  Hosts h;
  auto dialer_client = RelayClient::Enable(h.dialer);
  // The listener runs the client too but never calls Reserve, which leaves the missing reservation
  // as the one difference from a circuit that works.
  auto listener_client = RelayClient::Enable(h.listener);
  auto st = h.dialer->Connect(h.listener->ID(), {h.CircuitTo(*h.listener)},
                              After(std::chrono::seconds(10)));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kCircuitRefused)) << st.error().Text();
  // The dialer's error carries the relay's status by name and number, so the cause of a refusal
  // can be read from the text.
  EXPECT_NE(st.error().Text().find("error opening relay circuit: NO_RESERVATION (204)"),
            std::string::npos)
      << st.error().Text();
}

// Neither host enables RelayClient here, so the dial has to fail on the dialer itself, whatever
// the relay would answer.
TEST(RelayClientTest, WithoutTheClientCircuitAddressesHaveNoTransport) {
  Hosts h;
  const std::string addr = h.CircuitTo(*h.listener);
  auto st = h.dialer->Connect(h.listener->ID(), {addr}, After(std::chrono::seconds(5)));
  ASSERT_FALSE(st.has_value());
  // The last "/p2p/" is the one before the destination id, since "/p2p-circuit" does not match it;
  // what remains ends in /p2p-circuit, the form the error names.
  const std::string stored = addr.substr(0, addr.rfind("/p2p/"));
  EXPECT_NE(st.error().Text().find("no transport for " + stored), std::string::npos)
      << st.error().Text();
}

TEST(CircuitAddrTest, ReadsRelayTransportRelayAndDestination) {
  const std::string r = "12D3KooWLnUSexAyzfWEwYtZL1m2fVJJh3YgXdnyvHELdAbGFhKq";
  const std::string d = "16Uiu2HAm3cuhhRL2msUuLF62KRSfneFDx94RsuouyW25Ho42cFMq";
  // Rows with an error text leave the other columns unchecked. The good rows cover a full address,
  // one that starts at the relay's id and so has an empty transport, and one without a
  // destination; the last row is refused for having a second /p2p-circuit.
  struct Case {
    std::string addr, transport;
    bool has_dest;
    std::string error;  // a part of the error text, or empty
  } cases[] = {
      {"/ip4/192.0.2.1/tcp/4001/p2p/" + r + "/p2p-circuit/p2p/" + d, "/ip4/192.0.2.1/tcp/4001",
       true, ""},
      {"/p2p/" + r + "/p2p-circuit/p2p/" + d, "", true, ""},
      {"/ip4/192.0.2.1/tcp/4001/p2p/" + r + "/p2p-circuit", "/ip4/192.0.2.1/tcp/4001", false, ""},
      {"/ip4/192.0.2.1/tcp/4001/p2p-circuit/p2p/" + d, "", false, "relay's peer id is missing"},
      {"/p2p-circuit/p2p/" + d, "", false, "relay's peer id is missing"},
      {"/ip4/192.0.2.1/tcp/4001/p2p/" + r, "", false, "is not a circuit address"},
      {"/p2p/" + r + "/p2p-circuit/p2p/" + d + "/p2p-circuit", "", false,
       "is not a circuit address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    auto got = ParseCircuitAddr(c.addr);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().Text().find(c.error), std::string::npos) << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->relay_transport, c.transport);
    EXPECT_EQ(got->relay.ToString(), r);
    // Asserted rather than expected because the destination is dereferenced just below.
    ASSERT_EQ(got->destination.has_value(), c.has_dest);
    if (c.has_dest) {
      EXPECT_EQ(got->destination->ToString(), d);
    }
  }
}

}  // namespace
}  // namespace zelk::libp2p::relay
