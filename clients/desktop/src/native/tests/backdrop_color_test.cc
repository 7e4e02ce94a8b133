/*
 * Runs ParseBackdropColor over a table of texts, covering trimming, repeated '#', alpha,
 * unreadable pairs and wrong lengths.
 */
#include "clients/desktop/src/native/backdrop_color.h"

#include <gtest/gtest.h>

namespace zelk::desktop {
namespace {

TEST(BackdropColorTest, ColourTexts) {
  struct Case {
    const char* text;
    std::optional<Rgba> want;
  };
  // In the last case the blank behind '#' stays, because trimming is over by then; that leaves 7
  // characters, which is refused.
  const Case cases[] = {
      {"#1a2b3c", Rgba{26, 43, 60, 255}},
      {"  ##1A2B3C80  ", Rgba{26, 43, 60, 128}},
      {"1a2b3c", Rgba{26, 43, 60, 255}},
      {"#zz0000", Rgba{0, 0, 0, 255}},
      {"#+f0000", Rgba{15, 0, 0, 255}},
      {"#fff", std::nullopt},
      {"", std::nullopt},
      {"#1a2b3c4", std::nullopt},
      {"#1a2b3c4d5e", std::nullopt},
      {" # 1a2b3c", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseBackdropColor(c.text), c.want);
  }
}

}  // namespace
}  // namespace zelk::desktop
