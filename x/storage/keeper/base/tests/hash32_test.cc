/*
 * Checks that an id of 32 bytes is copied unchanged and that other lengths fail with the field's
 * name in the text.
 */
#include "x/storage/keeper/base/hash32.h"

#include <vector>

#include <gtest/gtest.h>

namespace zelk::storage::keeper {
namespace {

TEST(Hash32, TakesExactlyThirtyTwoBytes) {
  core::Bytes id(32);
  // The bytes run down from 0xF0 to 0xD1 without a repeat, so a shifted or reordered copy would
  // show.
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xF0 - i);
  auto h = hash32(id, "intent_id");
  ASSERT_TRUE(h);
  EXPECT_TRUE(std::equal(h->begin(), h->end(), id.begin()));
  for (size_t n : {0u, 20u, 31u, 33u, 64u}) {
    SCOPED_TRACE(n);
    auto bad = hash32(core::Bytes(n, 1), "session_id");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), "session_id must be 32 bytes");
  }
}

}  // namespace
}  // namespace zelk::storage::keeper
