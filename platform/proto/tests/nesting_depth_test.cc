// The decoders' nesting limit: a message may sit kMaxNestingDepth levels inside the outermost
// one, whether it holds itself directly, through another type, or in a sequence; one level more
// fails with ErrNestingTooDeep instead of recursing on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/proto/errors.h"
#include "platform/proto/reader.h"
#include "platform/proto/tests/nested_input.h"
#include "proto/zelk/gentest/kinds.zpb.h"

namespace zelk::proto {
namespace {

using testing::Nested;

struct DepthCase {
  std::string name;
  std::vector<std::string> cycle;
  bool (*decode)(const core::Bytes&, core::Error*);
};

template <typename T>
bool Decode(const core::Bytes& bytes, core::Error* error) {
  T m;
  auto s = m.Unmarshal(bytes);
  if (!s) *error = s.error();
  return s.has_value();
}

const std::vector<DepthCase> kDepthCases = {
    // Kinds.child (31): the message holds itself.
    {"self", {"\xfa\x01"}, &Decode<gentest::Kinds>},
    // Node.next (1), then Edge.target (1): through another type.
    {"through another type", {"\x0a", "\x0a"}, &Decode<gentest::Node>},
    // Node.branches (2), then Edge.target (1): in a sequence.
    {"in a sequence", {"\x12", "\x0a"}, &Decode<gentest::Node>},
};

TEST(NestingDepthTest, AcceptsTheLimitAndRefusesOneLevelMore) {
  for (const DepthCase& c : kDepthCases) {
    SCOPED_TRACE(c.name);
    core::Error error = core::Error::New("none");
    EXPECT_TRUE(c.decode(Nested(kMaxNestingDepth, c.cycle), &error)) << error.Text();
    ASSERT_FALSE(c.decode(Nested(kMaxNestingDepth + 1, c.cycle), &error));
    EXPECT_TRUE(error.Is(kErrNestingTooDeep));
    EXPECT_EQ(error.Text(), "proto: exceeded maximum recursion depth");
  }
}

TEST(NestingDepthTest, FarDeeperInputFailsWithoutExhaustingTheStack) {
  core::Error error = core::Error::New("none");
  ASSERT_FALSE(Decode<gentest::Node>(Nested(200000, {"\x0a", "\x0a"}), &error));
  EXPECT_TRUE(error.Is(kErrNestingTooDeep));
}

TEST(NestingDepthTest, TheLimitCountsFromEachOutermostDecode) {
  // Two chains at the limit side by side in one sequence: depth is per path, not a total.
  core::Bytes bytes = Nested(kMaxNestingDepth, {"\x12", "\x0a"});
  const core::Bytes twice = [&] {
    core::Bytes b = bytes;
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
  }();
  gentest::Node node;
  ASSERT_TRUE(node.Unmarshal(twice).has_value());
  EXPECT_EQ(node.Branches.size(), 2u);
}

}  // namespace
}  // namespace zelk::proto
