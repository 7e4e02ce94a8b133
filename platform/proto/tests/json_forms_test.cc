// The two JSON forms (plain and the protobuf mapping) of each field kind, and both read back,
// on the generator's test schema.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/proto/json.h"
#include "platform/core/bigint.h"
#include "proto/zelk/gentest/kinds.zpb.h"

namespace zelk::proto {
namespace {

TEST(JsonFormsTest, FieldFormsByStyle) {
  gentest::Kinds k;
  k.I64 = -5;
  k.U64 = 18446744073709551615u;
  k.Color = gentest::Color::COLOR_BLUE;
  k.Blob = {0xfb, 0xff};
  k.Amount = core::BigInt("-12");
  k.RColor = {gentest::Color::COLOR_RED, static_cast<gentest::Color>(7)};
  const Json plain = k.ToJson(JsonStyle::kPlain);
  EXPECT_EQ(plain["i64"], -5);
  EXPECT_EQ(plain["u64"], 18446744073709551615u);
  EXPECT_EQ(plain["color"], -2);
  EXPECT_EQ(plain["blob"], "+/8=");
  EXPECT_EQ(plain["amount"], "-12");
  EXPECT_FALSE(plain.contains("r_leaf"));  // a sequence of nullable records is left out when empty
  EXPECT_TRUE(plain.contains("held"));
  EXPECT_FALSE(plain.contains("maybe"));
  const Json pj = k.ToJson(JsonStyle::kProto);
  EXPECT_EQ(pj["i64"], "-5");
  EXPECT_EQ(pj["u64"], "18446744073709551615");
  EXPECT_EQ(pj["color"], "COLOR_BLUE");
  EXPECT_EQ(pj["r_color"], (Json{"COLOR_RED", 7}));
  EXPECT_FALSE(pj.contains("r_leaf"));
}

TEST(JsonFormsTest, EveryFieldWrittenInTheFullProtoForm) {
  gentest::Kinds k;
  k.Text = "t";
  const Json all = k.ToJson(JsonStyle::kProtoAll);
  // Every schema field is a key, in declaration order.
  ASSERT_EQ(all.size(), k.XXX_FieldNames().size());
  size_t i = 0;
  for (auto it = all.begin(); it != all.end(); ++it, ++i) {
    EXPECT_EQ(it.key(), k.XXX_FieldNames()[i].name);
  }
  EXPECT_EQ(all["i32"], 0);
  EXPECT_EQ(all["i64"], "0");  // still the mapping's forms
  EXPECT_EQ(all["color"], "COLOR_UNSPECIFIED");
  EXPECT_EQ(all["flag"], false);
  EXPECT_EQ(all["text"], "t");
  EXPECT_EQ(all["blob"], "");
  EXPECT_EQ(all["amount"], "0");
  EXPECT_EQ(all["r_leaf"], Json::array());
  EXPECT_EQ(all["r_amount"], Json::array());
  EXPECT_TRUE(all["maybe"].is_null());
  EXPECT_TRUE(all["held"].is_object());
  // And it reads back to the same message (an absent big integer reads back as 0, which
  // encodes the same).
  gentest::Kinds back;
  ASSERT_TRUE(back.FromJson(all).has_value());
  EXPECT_EQ(*back.Marshal(), *k.Marshal());
  EXPECT_EQ(back.ToJson(JsonStyle::kProtoAll), all);
}

TEST(JsonFormsTest, FloatsAndDoubles) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    float ratio;
    double precise;
    const char* want;
  } cases[] = {
      {0.1f, 0.1, R"("ratio":0.1,"precise":0.1)"},
      {-3.5e-7f, 1e300, R"("ratio":-3.5e-07,"precise":1e+300)"},
      {std::numeric_limits<float>::quiet_NaN(), -inf, R"("ratio":"NaN","precise":"-Infinity")"},
      {std::numeric_limits<float>::infinity(), 2.5, R"("ratio":"Infinity","precise":2.5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    gentest::Kinds k;
    k.Ratio = c.ratio;
    k.Precise = c.precise;
    for (JsonStyle style : {JsonStyle::kPlain, JsonStyle::kProto}) {
      const std::string text = k.ToJson(style).dump();
      EXPECT_NE(text.find(c.want), std::string::npos) << text;
      gentest::Kinds back;
      ASSERT_TRUE(UnmarshalJson(text, back).has_value());
      // Compared through the encoding, where a NaN equals itself.
      EXPECT_EQ(back.Marshal().value(), k.Marshal().value());
    }
  }
}

TEST(JsonFormsTest, BothFormsReadBack) {
  gentest::Kinds k;
  k.I32 = -3;
  k.S64 = -1234567890123;
  k.Flag = true;
  k.F32 = 7;
  k.Ratio = 0.5f;
  k.Text = "t\"x";
  k.Blob = {1, 2, 3};
  k.Amount = core::BigInt("123456789012345678901234567890");
  k.Held.Label = "h";
  k.Maybe.Emplace().Weight = -9;
  k.Inner.Emplace().Mode = gentest::Kinds_Mode::MODE_ON;
  k.RI32 = {1, -1};
  k.RText = {"", "a"};
  k.RBlob = {{}, {9}};
  k.RLeaf.emplace_back().Label = "l";
  k.RAmount = {core::BigInt(0), core::BigInt(-1)};
  k.Child.Emplace().U32 = 4;
  // An absent amount is written as "0" and read back as a held zero.
  k.Child->Amount = core::BigInt(0);
  k.Size_ = 11;
  for (JsonStyle style : {JsonStyle::kPlain, JsonStyle::kProto}) {
    SCOPED_TRACE(style == JsonStyle::kPlain ? "plain" : "proto");
    gentest::Kinds back;
    ASSERT_TRUE(UnmarshalJson(k.ToJson(style).dump(), back).has_value());
    EXPECT_EQ(back, k) << back.String();
  }
}

}  // namespace
}  // namespace zelk::proto
