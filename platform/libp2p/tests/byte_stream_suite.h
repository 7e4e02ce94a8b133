// The conformance suite of every byte stream layer: TCP connections, Noise connections and
// yamux streams run the same cases. A test binary includes this header once and instantiates
// the suite with a factory of connected pairs:
//   INSTANTIATE_TEST_SUITE_P(Tcp, ByteStreamConformance, testing::Values(MakeTcpPair));
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/libp2p/byte_stream.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::libp2p::testing {

// Two ends of one stream; `owner` keeps whatever the ends depend on alive (listeners,
// sessions).
struct StreamPair {
  std::shared_ptr<ByteStream> a, b;
  std::shared_ptr<void> owner;
};
using PairFactory = StreamPair (*)();

inline core::Bytes Pattern(size_t size, uint8_t seed) {
  core::Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 11));
  return out;
}

class ByteStreamConformance : public ::testing::TestWithParam<PairFactory> {};

TEST_P(ByteStreamConformance, CarriesBytesBothWaysAtOnce) {
  for (size_t size : {size_t{1}, size_t{1000}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    StreamPair p = GetParam()();
    ASSERT_TRUE(p.a && p.b);
    const core::Bytes ab = Pattern(size, 1), ba = Pattern(size, 2);
    std::thread wa([&] { ASSERT_TRUE(p.a->Write(ab).has_value()); });
    std::thread wb([&] { ASSERT_TRUE(p.b->Write(ba).has_value()); });
    core::Bytes got_b(size), got_a(size);
    std::thread ra([&] { ASSERT_TRUE(ReadFull(*p.a, got_a).has_value()); });
    ASSERT_TRUE(ReadFull(*p.b, got_b).has_value());
    ra.join();
    wa.join();
    wb.join();
    EXPECT_EQ(got_b, ab);
    EXPECT_EQ(got_a, ba);
  }
}

TEST_P(ByteStreamConformance, ManySmallWritesArriveInOrder) {
  StreamPair p = GetParam()();
  std::thread writer([&] {
    for (uint32_t i = 0; i < 2000; ++i) {
      const uint8_t b[4] = {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
      ASSERT_TRUE(p.a->Write(core::ByteView(b, 4)).has_value());
    }
  });
  core::Bytes got(8000);
  ASSERT_TRUE(ReadFull(*p.b, got).has_value());
  writer.join();
  for (uint32_t i = 0; i < 2000; ++i) {
    const uint32_t v = (uint32_t{got[4 * i]} << 24) | (uint32_t{got[4 * i + 1]} << 16) |
                       (uint32_t{got[4 * i + 2]} << 8) | got[4 * i + 3];
    ASSERT_EQ(v, i);
  }
}

TEST_P(ByteStreamConformance, ReadDeadlinePasses) {
  StreamPair p = GetParam()();
  p.b->SetReadDeadline(After(std::chrono::milliseconds(50)));
  const auto start = Clock::now();
  uint8_t buf[8];
  auto got = p.b->Read(buf);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(kDeadlineExceeded)) << got.error().Text();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
  // A later deadline lets the stream work again.
  p.b->SetReadDeadline(std::nullopt);
  ASSERT_TRUE(p.a->Write(core::Bytes{7}).has_value());
  auto again = p.b->Read(buf);
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(*again, 1u);
  EXPECT_EQ(buf[0], 7);
}

TEST_P(ByteStreamConformance, RemoteCloseEndsReadingAfterTheData) {
  StreamPair p = GetParam()();
  ASSERT_TRUE(p.a->Write(core::Bytes{1, 2, 3}).has_value());
  p.a->Close();
  core::Bytes got(3);
  ASSERT_TRUE(ReadFull(*p.b, got).has_value());
  EXPECT_EQ(got, (core::Bytes{1, 2, 3}));
  p.b->SetReadDeadline(After(std::chrono::seconds(5)));
  uint8_t buf[4];
  auto end = p.b->Read(buf);
  // The remote's close is an end of stream (or, for layers that cannot tell it from an
  // abort, a reset): never data, never a deadline.
  if (end.has_value()) {
    EXPECT_EQ(*end, 0u);
  } else {
    EXPECT_FALSE(end.error().Is(kDeadlineExceeded)) << end.error().Text();
  }
}

TEST_P(ByteStreamConformance, LocalCloseWakesABlockedReader) {
  StreamPair p = GetParam()();
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p.b->Close();
  });
  p.b->SetReadDeadline(After(std::chrono::seconds(5)));
  uint8_t buf[4];
  const auto start = Clock::now();
  auto got = p.b->Read(buf);
  closer.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
  if (got.has_value()) {
    EXPECT_EQ(*got, 0u);
  } else {
    EXPECT_FALSE(got.error().Is(kDeadlineExceeded)) << got.error().Text();
  }
  EXPECT_FALSE(p.b->Write(core::Bytes{1}).has_value());
}

}  // namespace zelk::libp2p::testing
