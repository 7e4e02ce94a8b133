/*
 * Checks that an EventManager keeps events in the order they arrive, whether emitted singly or
 * appended as a batch taken from another manager.
 */
#include "platform/chain/event_manager.h"

#include <gtest/gtest.h>

namespace zelk::chain {
namespace {

TEST(EventManagerTest, KeepsEmitAndAppendOrder) {
  EventManager m;
  m.Emit(Event{"a", {}});
  Event b{"b", {}};
  b.Add("k1", "v1").Add("k0", "v0", true);
  m.Emit(b);
  EventManager branch;
  branch.Emit(Event{"c", {}});
  branch.Emit(Event{"d", {}});
  // Take empties the branch as it hands the events over, so the same events cannot be appended
  // twice.
  m.Append(branch.Take());
  EXPECT_TRUE(branch.Events().empty());
  ASSERT_EQ(m.Events().size(), 4u);
  const char* want[] = {"a", "b", "c", "d"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.Events()[i].type, want[i]);
  }
  EXPECT_EQ(m.Events()[1], b);  // attributes in their order, with their flags
  EventManager empty;
  empty.Append(m.Take());
  EXPECT_EQ(empty.Events().size(), 4u);
}

}  // namespace
}  // namespace zelk::chain
