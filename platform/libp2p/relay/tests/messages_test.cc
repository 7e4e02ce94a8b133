// The relay messages' bytes: the type field is written even when zero, and each message reads
// back as it was written; bytes that are not a message are refused as malformed.
#include "platform/libp2p/relay/messages.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"
#include "platform/libp2p/relay/errors.h"

namespace zelk::libp2p::relay {
namespace {

TEST(RelayMessagesTest, EncodingsMatchTheProto2Bytes) {
  pb::HopMessage reserve;
  reserve.Type = pb::HopMessage_Type::RESERVE;
  pb::HopMessage connect;
  connect.Type = pb::HopMessage_Type::CONNECT;
  connect.Peer.Emplace().Id = {0xAA, 0xBB};
  pb::HopMessage status;
  status.Type = pb::HopMessage_Type::STATUS;
  status.Status = pb::Status::NO_RESERVATION;
  pb::StopMessage stop_connect;
  stop_connect.Type = pb::StopMessage_Type::CONNECT;
  stop_connect.Peer.Emplace().Id = {0x01};
  pb::StopMessage stop_ok;
  stop_ok.Type = pb::StopMessage_Type::STATUS;
  stop_ok.Status = pb::Status::OK;
  struct Case {
    const char* name;
    core::Bytes bytes;
    const char* hex;
  } cases[] = {
      {"hop reserve", EncodeHop(reserve), "0800"},
      {"hop connect", EncodeHop(connect), "08011204" "0a02aabb"},
      {"hop status", EncodeHop(status), "080228cc01"},
      {"stop connect", EncodeStop(stop_connect), "08001203" "0a0101"},
      {"stop ok", EncodeStop(stop_ok), "08012064"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::HexEncode(c.bytes), c.hex);
  }
}

TEST(RelayMessagesTest, ReadsBackWhatItWrites) {
  pb::HopMessage m;
  m.Type = pb::HopMessage_Type::STATUS;
  m.Status = pb::Status::OK;
  auto& r = m.Reservation.Emplace();
  r.Expire = 1700000000;
  r.Addrs = {{0x04, 127, 0, 0, 1, 0x06, 0x0f, 0xa1}};
  auto& l = m.Limit.Emplace();
  l.Duration = 120;
  l.Data = 1 << 17;
  auto back = DecodeHop(EncodeHop(m));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, m);
}

TEST(RelayMessagesTest, RefusesBytesThatAreNotAMessage) {
  const core::Bytes cases[] = {
      {0x12, 0x05, 0x0a},  // peer field longer than the bytes left
      {0x0a},              // a field number 1 of the wrong wire type, cut short
      {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::HexEncode(c));
    auto hop = DecodeHop(c);
    ASSERT_FALSE(hop.has_value());
    EXPECT_TRUE(hop.error().Is(kMalformedMessage)) << hop.error().Text();
    EXPECT_FALSE(DecodeStop(c).has_value());
  }
}

}  // namespace
}  // namespace zelk::libp2p::relay
