// The relay service's bounds on loopback: reservations past the limit refused (a renewal still
// granted), a circuit cut once it carried its byte limit, circuits to one peer past the
// per-peer limit refused, and the counts of what it relayed and of its refusals by status.
#include "platform/libp2p/relay/relay_service.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "platform/libp2p/host/tests/echo_handler.h"
#include "platform/libp2p/relay/errors.h"
#include "platform/libp2p/relay/relay_client.h"
#include "platform/libp2p/relay/reserve.h"
#include "platform/libp2p/relay/tests/test_relay.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::libp2p::relay {
namespace {

constexpr const char* kEchoProtocol = "/test/echo/1.0.0";

struct Peer {
  std::shared_ptr<Host> host = testing::LoopbackHost();
  std::shared_ptr<RelayClient> client = RelayClient::Enable(host);
  ~Peer() {
    host->Close();
    client->Close();
  }
};

core::Result<Reservation> ReserveOn(Peer& p, testing::TestRelay& relay) {
  return Reserve(*p.host, relay.host().ID(), {relay.Addr()}, After(std::chrono::seconds(10)));
}

std::string CircuitTo(testing::TestRelay& relay, const Host& dest) {
  return relay.Addr() + "/p2p-circuit/p2p/" + dest.ID().ToString();
}

TEST(RelayServiceTest, ReservationsPastTheLimitAreRefusedWhileARenewalIsGranted) {
  auto relay = testing::TestRelay::Start({.max_reservations = 2});
  Peer a, b, c;
  ASSERT_TRUE(ReserveOn(a, *relay).has_value());
  auto rb = ReserveOn(b, *relay);
  ASSERT_TRUE(rb.has_value()) << rb.error().Text();
  // The relay names its own addresses and a circuit's limits.
  ASSERT_FALSE(rb->addrs.empty());
  EXPECT_EQ(rb->addrs.front(), relay->Addr());
  EXPECT_EQ(rb->limit_duration_s, 120u);
  EXPECT_EQ(rb->limit_data, uint64_t{256} << 20);

  auto rc = ReserveOn(c, *relay);
  ASSERT_FALSE(rc.has_value());
  EXPECT_TRUE(rc.error().Is(kReservationRefused)) << rc.error().Text();
  EXPECT_NE(rc.error().Text().find("RESOURCE_LIMIT_EXCEEDED"), std::string::npos)
      << rc.error().Text();
  EXPECT_TRUE(ReserveOn(a, *relay).has_value());  // a renewal takes no new slot
  // The relay keeps the holders' connections through its connection manager's trims.
  EXPECT_TRUE(relay->host().IsProtected(a.host->ID(), std::string(kHeldReservationTag)));
  EXPECT_FALSE(relay->host().IsProtected(c.host->ID()));

  const RelayCounts counts = relay->service().Counts();
  EXPECT_EQ(counts.reservations, 3u);
  EXPECT_EQ(counts.reservations_refused, 1u);
  EXPECT_EQ(counts.active_reservations, 2u);
}

TEST(RelayServiceTest, ACircuitIsCutOnceItCarriedItsByteLimit) {
  auto relay = testing::TestRelay::Start({.circuit_data = 64 * 1024});
  Peer listener, dialer;
  listener.host->SetStreamHandler(kEchoProtocol, libp2p::testing::EchoHandler);
  ASSERT_TRUE(ReserveOn(listener, *relay).has_value());
  const auto deadline = After(std::chrono::seconds(10));
  ASSERT_TRUE(dialer.host->Connect(listener.host->ID(), {CircuitTo(*relay, *listener.host)},
                                   deadline)
                  .has_value());
  auto s = dialer.host->NewStream(listener.host->ID(), {kEchoProtocol}, deadline, true);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  (*s)->SetDeadline(deadline);
  // Far more than the limit: the echo stops coming back well before all of it did.
  core::Bytes data(1 << 20, 0x5a);
  (void)(*s)->Write(data);
  core::Bytes back(data.size());
  EXPECT_FALSE(ReadFull(**s, back).has_value());

  std::optional<RelayCounts> ended;
  for (int i = 0; i < 100 && !ended; ++i) {
    const RelayCounts c = relay->service().Counts();
    if (c.circuits == 1 && c.active_circuits == 0) ended = c;
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ended.has_value());
  // Each way at most the limit (the secure channel's and muxer's bytes included).
  EXPECT_LE(ended->bytes, 2u * 64 * 1024);
}

TEST(RelayServiceTest, CircuitsToOnePeerPastItsLimitAreRefused) {
  auto relay = testing::TestRelay::Start({.max_circuits_per_peer = 1});
  Peer listener, first, second;
  listener.host->SetStreamHandler(kEchoProtocol, libp2p::testing::EchoHandler);
  ASSERT_TRUE(ReserveOn(listener, *relay).has_value());
  const auto deadline = After(std::chrono::seconds(10));
  ASSERT_TRUE(first.host->Connect(listener.host->ID(), {CircuitTo(*relay, *listener.host)},
                                  deadline)
                  .has_value());
  auto st = second.host->Connect(listener.host->ID(), {CircuitTo(*relay, *listener.host)},
                                 deadline);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("RESOURCE_LIMIT_EXCEEDED"), std::string::npos)
      << st.error().Text();
  const RelayCounts counts = relay->service().Counts();
  EXPECT_EQ(counts.circuits, 1u);
  EXPECT_EQ(counts.circuits_refused, 1u);
  EXPECT_EQ(counts.active_circuits, 1u);
  EXPECT_EQ(counts.circuits_refused_by,
            (std::map<std::string, uint64_t>{{"RESOURCE_LIMIT_EXCEEDED", 1}}));
}

// Each refusal is counted under the status the dialler was answered, a failed connection under
// its cause: a peer that holds no reservation, one whose connection to the relay is gone, and
// one that no longer answers the stop protocol.
TEST(RelayServiceTest, RefusedCircuitsAreCountedByStatusAndCause) {
  auto relay = testing::TestRelay::Start();
  Peer dialer, never_reserved, gone, not_answering;
  for (Peer* p : {&gone, &not_answering}) ASSERT_TRUE(ReserveOn(*p, *relay).has_value());
  const PeerId gone_id = gone.host->ID();
  gone.host->Close();
  for (int i = 0; i < 200 && relay->host().IsConnected(gone_id); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(relay->host().IsConnected(gone_id));
  not_answering.client->Close();  // its stop handler removed

  struct Case {
    const char* name;
    Peer* dest;
    const char* status;
  } cases[] = {
      {"no reservation", &never_reserved, "NO_RESERVATION"},
      {"connection gone", &gone, "CONNECTION_FAILED"},
      {"no stop handler", &not_answering, "CONNECTION_FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = dialer.host->Connect(c.dest->host->ID(), {CircuitTo(*relay, *c.dest->host)},
                                   After(std::chrono::seconds(10)));
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().Text().find(c.status), std::string::npos) << st.error().Text();
  }
  const RelayCounts counts = relay->service().Counts();
  EXPECT_EQ(counts.circuits, 0u);
  EXPECT_EQ(counts.circuits_refused, 3u);
  EXPECT_EQ(counts.circuits_refused_by,
            (std::map<std::string, uint64_t>{{"CONNECTION_FAILED (peer not connected)", 1},
                                             {"CONNECTION_FAILED (stop stream not opened)", 1},
                                             {"NO_RESERVATION", 1}}));
}

}  // namespace
}  // namespace zelk::libp2p::relay
