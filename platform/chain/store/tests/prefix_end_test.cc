/*
 * Checks PrefixEnd, which gives the smallest key above every key with a given prefix, for use as
 * the excluded end of a range, or no value when there is no such key.
 */
#include "platform/chain/store/prefix_end.h"

#include <gtest/gtest.h>

namespace zelk::chain {
namespace {

TEST(PrefixEndTest, IncrementsTheLastByteCarryingOverFF) {
  struct Case {
    const char* name;
    core::Bytes prefix;
    std::optional<core::Bytes> end;
  };
  // For 01 80 FF FF the trailing FF bytes are dropped and 80 goes up to 81, giving 01 81. With
  // only FF bytes, or none at all, there is nothing to raise.
  const Case cases[] = {
      {"one byte", {0x01}, core::Bytes{0x02}},
      {"last byte", {0x01, 0x02}, core::Bytes{0x01, 0x03}},
      {"high byte", {0x7F}, core::Bytes{0x80}},
      {"FE", {0x00, 0xFE}, core::Bytes{0x00, 0xFF}},
      {"trailing FF", {0x01, 0xFF}, core::Bytes{0x02}},
      {"trailing FF FF", {0x01, 0x80, 0xFF, 0xFF}, core::Bytes{0x01, 0x81}},
      {"all FF", {0xFF, 0xFF}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrefixEnd(c.prefix), c.end);
  }
}

}  // namespace
}  // namespace zelk::chain
