// A schema file whose enum name is taken registers nothing: its enums come first, and the
// refusal stops the types and the file. In its own program, as the registry is process-wide.
#include <gtest/gtest.h>

#include "platform/proto/registry.h"
#include "proto/zelk/gentest/kinds.zpb.h"

namespace zelk::proto {
namespace {

TEST(EnumConflictTest, ATakenEnumNameStopsTheFileBeforeItsTypes) {
  const EnumType taken{[](int32_t) { return std::string_view("TAKEN"); },
                       [](std::string_view) { return std::optional<int32_t>(); },
                       [] { return DescriptorRef{}; }};
  ASSERT_TRUE(RegisterEnum("zelk.gentest.Color", taken).has_value());
  auto s = gentest::RegisterKindsProtoFile();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "proto: duplicate enum registered: zelk.gentest.Color");
  EXPECT_EQ(RegisteredEnums(), std::vector<std::string>{"zelk.gentest.Color"});
  EXPECT_EQ(FindEnum("zelk.gentest.Color")->name(0), "TAKEN");
  EXPECT_TRUE(RegisteredTypes().empty());
  EXPECT_TRUE(RegisteredFiles().empty());
}

}  // namespace
}  // namespace zelk::proto
