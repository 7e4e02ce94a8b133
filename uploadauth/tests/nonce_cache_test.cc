#include "uploadauth/nonce_cache.h"

#include <gtest/gtest.h>

namespace zelk::uploadauth {
namespace {

using Outcome = NonceCache::Outcome;

eth::Address Signer(uint8_t b) {
  eth::Address a{};
  a[19] = b;
  return a;
}

TEST(NonceCacheTest, PairIsSingleUsePerSigner) {
  NonceCache cache(10);
  EXPECT_EQ(cache.Accept(Signer(1), 5, 200, 100), Outcome::kAccepted);
  EXPECT_EQ(cache.Accept(Signer(1), 5, 200, 101), Outcome::kReplayed);
  EXPECT_EQ(cache.Accept(Signer(2), 5, 200, 101), Outcome::kAccepted);
  EXPECT_EQ(cache.Accept(Signer(1), 6, 200, 101), Outcome::kAccepted);
  EXPECT_EQ(cache.Size(), 3u);
}

TEST(NonceCacheTest, FullCacheIsBusyNotReplayAndFreesOnExpiry) {
  NonceCache cache(2);
  ASSERT_EQ(cache.Accept(Signer(1), 1, 200, 100), Outcome::kAccepted);
  ASSERT_EQ(cache.Accept(Signer(1), 2, 300, 100), Outcome::kAccepted);
  EXPECT_EQ(cache.Accept(Signer(1), 3, 300, 100), Outcome::kFull);
  EXPECT_EQ(cache.Accept(Signer(1), 1, 300, 100), Outcome::kReplayed);
  // At 200 the first pair's expiry is reached: it goes and makes room.
  EXPECT_EQ(cache.Accept(Signer(1), 3, 300, 200), Outcome::kAccepted);
  EXPECT_EQ(cache.Accept(Signer(1), 1, 300, 200), Outcome::kFull);
}

// An expired pair that was recorded before a longer-lived one still goes at once.
TEST(NonceCacheTest, ExpiredEntriesGoWhereverTheySit) {
  NonceCache cache(2);
  ASSERT_EQ(cache.Accept(Signer(1), 1, 100 + 600, 100), Outcome::kAccepted);  // A: 10 minutes
  ASSERT_EQ(cache.Accept(Signer(1), 2, 101, 100), Outcome::kAccepted);        // B: 1 second
  EXPECT_EQ(cache.Accept(Signer(1), 3, 400, 102), Outcome::kAccepted);
  EXPECT_EQ(cache.Size(), 2u);
  // B expired and was dropped: its nonce is new again.
  EXPECT_EQ(cache.Accept(Signer(1), 2, 400, 102), Outcome::kFull);
}

}  // namespace
}  // namespace zelk::uploadauth
