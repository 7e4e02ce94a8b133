/*
 * Exercises ZELK_CHECK both ways: a false condition kills the process with a message naming the
 * place and the condition, a true one lets Twice go on.
 */
#include "platform/core/check.h"

#include <gtest/gtest.h>

namespace zelk::core {
namespace {

int Twice(int v) {
  ZELK_CHECK(v >= 0);
  return v * 2;
}

TEST(CheckDeathTest, AFalseConditionPrintsWhereAndWhatThenAborts) {
  // The pattern fixes where the check stands in this file, so moving the check up or down breaks
  // the match.
  EXPECT_DEATH(Twice(-1), "check_test\\.cc:9: check failed: v >= 0");
}

TEST(CheckTest, ATrueConditionPasses) { EXPECT_EQ(Twice(4), 8); }

}  // namespace
}  // namespace zelk::core
