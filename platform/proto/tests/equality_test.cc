// Message equality: values of one type compare field by field; messages seen through the base
// compare by full name and encoding.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/proto/message.h"
#include "platform/core/bigint.h"
#include "proto/zelk/gentest/kinds.zpb.h"

namespace zelk::proto {
namespace {

struct EqualityCase {
  std::string name;
  std::function<void(gentest::Kinds&)> change;
};

const std::vector<EqualityCase> kChanges = {
    {"scalar", [](gentest::Kinds& k) { k.I32 = 1; }},
    {"text", [](gentest::Kinds& k) { k.Text = "x"; }},
    {"amount", [](gentest::Kinds& k) { k.Amount = core::BigInt(5); }},
    {"held record", [](gentest::Kinds& k) { k.Held.Label = "x"; }},
    {"nullable record present", [](gentest::Kinds& k) { k.Maybe.Emplace(); }},
    {"sequence", [](gentest::Kinds& k) { k.RI32.push_back(0); }},
    {"nested self", [](gentest::Kinds& k) { k.Child.Emplace().Flag = true; }},
    {"last field", [](gentest::Kinds& k) { k.Far = 1; }},
};

TEST(EqualityTest, EveryFieldTakesPart) {
  for (const EqualityCase& c : kChanges) {
    SCOPED_TRACE(c.name);
    gentest::Kinds a;
    gentest::Kinds b;
    EXPECT_TRUE(a == b);
    c.change(b);
    EXPECT_FALSE(a == b);
    c.change(a);
    EXPECT_TRUE(a == b);
  }
}

TEST(EqualityTest, ThroughTheBaseComparesNameAndContents) {
  for (const EqualityCase& c : kChanges) {
    SCOPED_TRACE(c.name);
    gentest::Kinds a;
    gentest::Kinds b;
    c.change(b);
    const Message& ma = a;
    const Message& mb = b;
    // An empty nullable record is present and written, so every change shows in the bytes.
    EXPECT_FALSE(ma == mb);
    c.change(a);
    EXPECT_TRUE(ma == mb);
  }
}

TEST(EqualityTest, ThroughTheBaseDifferentTypesDiffer) {
  // Both encode to zero bytes.
  const gentest::Leaf leaf;
  const gentest::Node node;
  const Message& a = leaf;
  const Message& b = node;
  EXPECT_FALSE(a == b);
  const gentest::Leaf other;
  EXPECT_TRUE(a == static_cast<const Message&>(other));
}

}  // namespace
}  // namespace zelk::proto
