// multistream-select: the wire bytes, both roles against each other, "na" fallbacks and the
// message errors.
#include "platform/libp2p/multistream/multistream.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/core/hex.h"
#include "platform/libp2p/tests/pipe_stream.h"

namespace zelk::libp2p::multistream {
namespace {

using testing::PipeStream;

TEST(MultistreamTest, MessageBytes) {
  // 0x13 = 19 = len("/multistream/1.0.0\n").
  EXPECT_EQ(core::HexEncode(EncodeMessage(kProtocolId)),
            "132f6d756c746973747265616d2f312e302e300a");
  // The prefix 03 counts the line feed as well as the two letters.
  EXPECT_EQ(core::HexEncode(EncodeMessage("na")), "036e610a");
}

TEST(MultistreamTest, InitiatorFallsBackUntilTheResponderAgrees) {
  struct Case {
    const char* name;
    std::vector<std::string> proposals;
    std::vector<std::string> supported;
    std::string chosen;  // empty: not supported
  };
  const Case table[] = {
      {"first", {"/yamux/1.0.0"}, {"/yamux/1.0.0"}, "/yamux/1.0.0"},
      {"second", {"/mplex/6.7.0", "/yamux/1.0.0"}, {"/yamux/1.0.0"}, "/yamux/1.0.0"},
      {"none", {"/a", "/b"}, {"/c"}, ""},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto [x, y] = PipeStream::Pair();
    core::Result<std::string> responder = std::string();
    // The responder needs its own thread because both roles block while reading each other's
    // messages.
    std::thread t([&, y = y] {
      responder = NegotiateAmong(*y, c.supported);
      // Closing on failure keeps the initiator from waiting for an answer that will not come.
      if (!responder) y->Close();
    });
    auto got = SelectOneOf(*x, c.proposals);
    if (c.chosen.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Is(kNotSupported));
      // After its last "na" the responder is back in ReadMessage, waiting for another proposal.
      // Closing this end makes that read fail, and without it the join below would hang.
      x->Close();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.chosen);
    }
    // `responder` is written by the thread, so it may be read only after the join.
    t.join();
    if (!c.chosen.empty()) {
      ASSERT_TRUE(responder.has_value());
      EXPECT_EQ(*responder, c.chosen);
    }
  }
}

TEST(MultistreamTest, ResponderReadsProposalsSentAheadOfItsHeader) {
  // A lazy initiator writes its header, its proposal and its first data at once.
  auto [x, y] = PipeStream::Pair();
  core::Bytes burst = EncodeMessage(kProtocolId);
  const core::Bytes p = EncodeMessage("/ipfs/ping/1.0.0");
  burst.insert(burst.end(), p.begin(), p.end());
  // This byte belongs to the next protocol. Negotiate must leave it in the stream, so a reader
  // that buffered past the proposal's line feed would fail the read below.
  burst.push_back(0xAB);
  ASSERT_TRUE(x->Write(burst).has_value());
  auto got = Negotiate(*y, [](std::string_view id) { return id == "/ipfs/ping/1.0.0"; });
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  uint8_t data = 0;
  ASSERT_EQ(y->Read(std::span<uint8_t>(&data, 1)).value(), 1u);
  EXPECT_EQ(data, 0xAB);
}

TEST(MultistreamTest, MessageErrors) {
  struct Case {
    const char* name;
    std::string hex;
    std::string text;
  };
  // In "too large", 81 08 decodes as 1 + (8 << 7) = 1025, one over the limit, and the size alone
  // is refused as no body follows. In "truncated", the prefix promises 5 bytes and only 2 arrive.
  const Case table[] = {
      {"no newline", "026e61", "message did not have trailing newline"},
      {"empty", "00", "message is empty"},
      {"too large", "8108", "message size 1025 exceeds the maximum of 1024"},
      {"truncated", "056e61", "unexpected EOF"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto [x, y] = PipeStream::Pair();
    ASSERT_TRUE(x->Write(core::HexDecode(c.hex).value()).has_value());
    // Ends the input, so the truncated case reports an EOF instead of waiting for its remaining
    // bytes.
    x->Close();
    auto got = ReadMessage(*y);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

// The header is compared as a whole, so another version is a mismatch. No proposal is sent because
// the responder fails before it would read one.
TEST(MultistreamTest, WrongHeaderIsRefused) {
  auto [x, y] = PipeStream::Pair();
  ASSERT_TRUE(x->Write(EncodeMessage("/multistream/2.0.0")).has_value());
  auto got = NegotiateAmong(*y, std::vector<std::string>{"/a"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "received mismatch in protocol id");
}

}  // namespace
}  // namespace zelk::libp2p::multistream
