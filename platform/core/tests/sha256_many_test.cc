#include "platform/core/sha256_many.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdint>
#include <random>
#include <vector>

namespace zelk::core {
namespace {

using internal::Sha256Way;

constexpr Sha256Way kWays[] = {Sha256Way::kOneByOne, Sha256Way::kShaPairs, Sha256Way::kAvx2Lanes,
                               Sha256Way::kAvx512Lanes};

Sha256Digest OpenSslDigest(const uint8_t* data, size_t size) {
  Sha256Digest out;
  SHA256(data, size, out.data());
  return out;
}

// The ways this processor runs; the others are skipped, and said so.
std::vector<Sha256Way> WaysHere() {
  std::vector<Sha256Way> out;
  for (Sha256Way way : kWays) {
    if (internal::Sha256WaySupported(way)) out.push_back(way);
  }
  return out;
}

// `count` random inputs of `size` bytes each, at random offsets in one buffer (so most are
// not aligned), hashed by `way` and compared lane by lane with OpenSSL.
void ExpectDigestsOfOpenSsl(Sha256Way way, size_t count, size_t size, std::mt19937_64& rng) {
  std::vector<uint8_t> buffer(count * (size + 64) + 64);
  for (uint8_t& b : buffer) b = static_cast<uint8_t>(rng());
  std::vector<const uint8_t*> inputs(count);
  for (size_t i = 0; i < count; ++i) inputs[i] = buffer.data() + i * (size + 64) + rng() % 64;
  std::vector<Sha256Digest> got(count);
  internal::Sha256ManyIntoBy(way, inputs, size, got);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE("input " + std::to_string(i) + " of " + std::to_string(count));
    EXPECT_EQ(got[i], OpenSslDigest(inputs[i], size));
  }
}

// Every length whose padding takes one block or two and the block boundaries, leaf and
// parent-text sizes, and counts below, at and above every lane width.
TEST(Sha256ManyTest, EveryWayGivesOpenSslsDigestsInEveryLane) {
  std::mt19937_64 rng(91);
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 200; ++n) sizes.push_back(n);
  for (size_t n : {255, 256, 257, 1000, 1024, 4095, 4096, 4097, 65536 + 55}) sizes.push_back(n);
  for (Sha256Way way : WaysHere()) {
    SCOPED_TRACE(std::string(internal::Sha256WayName(way)));
    for (size_t size : sizes) {
      SCOPED_TRACE("size " + std::to_string(size));
      for (size_t count : {1, 2, 7, 16, 17}) ExpectDigestsOfOpenSsl(way, count, size, rng);
    }
    for (size_t count = 0; count <= 40; ++count) ExpectDigestsOfOpenSsl(way, count, 128, rng);
    ExpectDigestsOfOpenSsl(way, 16, (size_t{1} << 20) + 13, rng);
  }
}

// A lane's digest depends on its own input alone: one changed byte in one input changes that
// lane's digest and no other.
TEST(Sha256ManyTest, LanesDoNotMix) {
  std::mt19937_64 rng(7);
  constexpr size_t kCount = 16, kSize = 4096;
  std::vector<uint8_t> buffer(kCount * kSize);
  for (uint8_t& b : buffer) b = static_cast<uint8_t>(rng());
  std::vector<const uint8_t*> inputs(kCount);
  for (size_t i = 0; i < kCount; ++i) inputs[i] = buffer.data() + i * kSize;
  for (Sha256Way way : WaysHere()) {
    SCOPED_TRACE(std::string(internal::Sha256WayName(way)));
    std::vector<Sha256Digest> before(kCount), after(kCount);
    internal::Sha256ManyIntoBy(way, inputs, kSize, before);
    for (size_t changed = 0; changed < kCount; ++changed) {
      const size_t at = changed * kSize + rng() % kSize;
      buffer[at] ^= 0x01;
      internal::Sha256ManyIntoBy(way, inputs, kSize, after);
      buffer[at] ^= 0x01;
      for (size_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE("changed " + std::to_string(changed) + ", lane " + std::to_string(i));
        EXPECT_EQ(after[i] != before[i], i == changed);
      }
    }
  }
}

TEST(Sha256ManyTest, RepeatedAndNullEmptyInputs) {
  const uint8_t* none[3] = {nullptr, nullptr, nullptr};
  const std::vector<uint8_t> data(300, 0xab);
  const uint8_t* same[5] = {data.data(), data.data(), data.data(), data.data(), data.data()};
  for (Sha256Way way : WaysHere()) {
    SCOPED_TRACE(std::string(internal::Sha256WayName(way)));
    std::vector<Sha256Digest> empty(3), repeated(5);
    internal::Sha256ManyIntoBy(way, none, 0, empty);
    for (const Sha256Digest& d : empty) EXPECT_EQ(d, OpenSslDigest(nullptr, 0));
    internal::Sha256ManyIntoBy(way, same, data.size(), repeated);
    for (const Sha256Digest& d : repeated) EXPECT_EQ(d, OpenSslDigest(data.data(), data.size()));
  }
}

// The way taken by default is one this processor runs, and its lane count says how many
// inputs it takes at once.
TEST(Sha256ManyTest, TheChosenWayRunsHere) {
  const Sha256Way way = internal::Sha256ChosenWay();
  EXPECT_TRUE(internal::Sha256WaySupported(way));
  const size_t lanes = Sha256ManyLanes();
  EXPECT_TRUE(lanes == 1 || lanes == 2 || lanes == 8 || lanes == 16);
  for (Sha256Way other : kWays) {
    if (!internal::Sha256WaySupported(other)) {
      std::cout << "not run here: " << internal::Sha256WayName(other) << "\n";
    }
  }
  std::cout << "chosen: " << internal::Sha256WayName(way) << "\n";
}

}  // namespace
}  // namespace zelk::core
