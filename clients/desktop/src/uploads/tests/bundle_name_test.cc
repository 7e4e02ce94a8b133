// Bundle file names: the cleaning of the caller's name, and the whole "<seconds>-<random>-"
// name.
#include "clients/desktop/src/uploads/bundle_name.h"

#include <gtest/gtest.h>

namespace zelk::desktop::uploads {
namespace {

// Runs CleanBundleFileName over a table of inputs and BundleFileName over two fixed ones,
// comparing whole strings. The time and the random bytes are passed in as arguments, which keeps
// every expected name constant.
TEST(BundleNameTest, CleansTheCallersName) {
  struct Case {
    const char* name;
    std::string input;
    std::string clean;
  } cases[] = {
      {"kept characters", "Report-2024_v1.tar.gz", "Report-2024_v1.tar.gz"},
      {"each non-ASCII character is one _", "报告 2024.pdf", "___2024.pdf"},
      {"path separators", "///", "___"},
      {"backslashes and parents", "..\\..\\etc/passwd", ".._.._etc_passwd"},
      {"empty", "", "upload.bin"},
      {"first 120 characters", std::string(200, 'a'), std::string(120, 'a')},
      {"120 characters counted, not bytes", std::string(130, 'x').replace(0, 0, "é"),
       "_" + std::string(119, 'x')},
      {"a stray byte is one character",
       "a\xff"
       "b",
       "a_b"},
      {"control characters", std::string("a\0b\n", 4), "a_b_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanBundleFileName(c.input), c.clean);
  }
}

TEST(BundleNameTest, PutsTheTimeAndTwelveHexDigitsFirst) {
  const std::array<uint8_t, 6> random = {0x00, 0x1a, 0xff, 0x42, 0x9c, 0x07};
  // Each byte becomes two lower-case hex digits with its leading zero kept, so 0x00, 0x1a, 0xff
  // give 001aff. The caller's name passes through the same cleaning: the space turns into _, and
  // an empty name into upload.bin.
  EXPECT_EQ(BundleFileName(1700000000, random, "a b.zip"), "1700000000-001aff429c07-a_b.zip");
  EXPECT_EQ(BundleFileName(0, random, ""), "0-001aff429c07-upload.bin");
}

}  // namespace
}  // namespace zelk::desktop::uploads
