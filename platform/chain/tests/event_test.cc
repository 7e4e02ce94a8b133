/*
 * Checks that an event keeps its attributes as given, in order and with the index flag, which is
 * false unless passed.
 */
#include "platform/chain/event.h"

#include <gtest/gtest.h>

namespace zelk::chain {
namespace {

TEST(EventTest, AttributesKeepTheirOrderAndFlags) {
  Event e{"ostrel.storage_changed", {}};
  e.Add("operation", "autoFinalize").Add("amount", "0", true).Add(" key ", "");
  ASSERT_EQ(e.attributes.size(), 3u);
  const EventAttribute want[] = {
      {"operation", "autoFinalize", false},
      {"amount", "0", true},
      {" key ", "", false},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e.attributes[i], want[i]);
  }
  Event other{"ostrel.storage_changed", {want[0], want[1], want[2]}};
  EXPECT_EQ(e, other);
  // Changing one flag is enough to make two events unequal, so the flag counts in comparisons.
  other.attributes[1].index = false;
  EXPECT_NE(e, other);
}

}  // namespace
}  // namespace zelk::chain
