// The plugin takes no parameters: each one given is refused by name.
#include "platform/proto/gen/parameters.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::protogen {
namespace {

// The lone comma yields an empty item, which is skipped, and then nothing is left. The last check
// shows that success leaves `error` untouched.
TEST(ParametersTest, NoneAccepted) {
  std::string error;
  EXPECT_TRUE(CheckParameters("", &error));
  EXPECT_TRUE(CheckParameters(",", &error));
  EXPECT_EQ(error, "");
}

// "a=1,b" names only a, because the check ends at the first item refused; ",b=2" shows that an
// empty item before it does not count.
TEST(ParametersTest, EachRefusedByName) {
  struct Case {
    const char* parameter;
    const char* error;
  };
  const Case cases[] = {
      {"lite", "unknown parameter \"lite\""},
      {"dllexport_decl=FOO", "unknown parameter \"dllexport_decl\""},
      {"a=1,b", "unknown parameter \"a\""},
      {",b=2", "unknown parameter \"b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    std::string error;
    EXPECT_FALSE(CheckParameters(c.parameter, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace zelk::protogen
