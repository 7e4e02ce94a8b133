// The compact text form (String()): fields in declaration order, zero values left out, nested
// messages inline.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/hex.h"
#include "proto/zelk/gentest/kinds.zpb.h"

namespace zelk::proto {
namespace {

TEST(TextFormTest, FollowsDeclarationOrderWhileTheBinaryFormFollowsNumbers) {
  gentest::Shuffled m;
  m.Late = "x";
  m.Early = 3;
  m.Middle.Emplace().Label = "a";
  EXPECT_EQ(m.String(), "late:\"x\" early:3 middle:<label:\"a\">");
  EXPECT_EQ(core::HexEncode(m.Marshal().value()), "08032a030a01614a0178");
}

}  // namespace
}  // namespace zelk::proto
