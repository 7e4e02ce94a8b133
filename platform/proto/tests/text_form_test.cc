// The compact text form (String()): fields in declaration order, zero values left out, nested
// messages inline.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/hex.h"
#include "platform/core/bigint.h"
#include "proto/zelk/gentest/kinds.zpb.h"

namespace zelk::proto {
namespace {

// Only Late, Early and Middle are set; Shuffled declares them in that order, while their field
// numbers run the other way round for Late and Early.
TEST(TextFormTest, FollowsDeclarationOrderWhileTheBinaryFormFollowsNumbers) {
  gentest::Shuffled m;
  m.Late = "x";
  m.Early = 3;
  m.Middle.Emplace().Label = "a";
  EXPECT_EQ(m.String(), "late:\"x\" early:3 middle:<label:\"a\">");
  // Tags 08, 2a and 4a carry fields 1, 5 and 9, so Early leads and Late ends the bytes.
  EXPECT_EQ(core::HexEncode(m.Marshal().value()), "08032a030a01614a0178");
}

TEST(TextFormTest, ShowsSetFieldsAndAlwaysTheAmountAndHeldRecord) {
  EXPECT_EQ(gentest::Kinds().String(), "amount:\"0\" held:<>");
  EXPECT_EQ(gentest::Leaf().String(), "");
  gentest::Kinds k;
  k.I32 = -3;
  k.Flag = true;
  k.Color = gentest::Color::COLOR_BLUE;
  k.Precise = 0.5;
  k.Text = "a\"b\\c\n";
  // Bytes outside printable ASCII become three octal digits, so 0x00 gives \000 and 0xff gives
  // \377.
  k.Blob = {0x00, 'A', 0xff};
  k.Amount = core::BigInt(-12);
  k.Held.Weight = 1;
  k.RI32 = {1, 2};
  k.RText = {"x", ""};
  // The child prints its own amount and held record too, ahead of far.
  k.Child.Emplace().Far = 1;
  EXPECT_EQ(k.String(),
            "i32:-3 flag:true color:-2 precise:0.5 text:\"a\\\"b\\\\c\\n\" blob:\"\\000A\\377\" "
            "amount:\"-12\" held:<weight:1> r_i32:1 r_i32:2 r_text:\"x\" r_text:\"\" "
            "child:<amount:\"0\" held:<> far:1>");
}

}  // namespace
}  // namespace zelk::proto
